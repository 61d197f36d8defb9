#pragma once
// Starting other programs and looking at running processes through procfs.
//
// Programs always run by their path from an argument vector (entry 0 is the
// program and its first argument, the vector ends with nullptr); no shell
// and no PATH search take place. Argument vectors are copied before fork, so
// the children allocate nothing between fork and exec. Everything here is
// stateless and may run on any thread.

#include <sys/types.h>

#include <string>
#include <vector>

namespace Process {

// (process id, executable path valid during the call, context) -> go on?
typedef bool (*ProcessCallback)(int pid, const char* exePath, void* context);

// The argument vector of `args` for the calls below: pointers into `args`
// (valid while it lives unchanged), then nullptr.
std::vector<char*> argvOf(const std::vector<std::string>& args);

// Starts the program detached (double fork, new session, SIGHUP ignored, not
// a child of the caller). `closeFds` closes every inherited descriptor above
// 2; `openFilesLimit` > 0 sets both limits of open files; `logFile`, when
// given and already present, receives the program's output and errors.
// True once the program was executed; false when a pipe, a fork or the exec
// failed.
bool startDetachedProcess(char* const argv[], bool closeFds, int openFilesLimit, const char* logFile);

// Starts the program as a child (the caller reaps it). `logFile`, when
// given, is created (0644) and appended to with the output and errors. The
// child's pid, or -1 when fork failed; a failed exec exits with status 255.
pid_t startChildProcess(char* const argv[], const char* logFile);

// Calls `callback` for every process whose "/proc/<pid>/exe" can be read,
// until it returns false. False only when "/proc" cannot be opened.
bool forEachProcessExe(ProcessCallback callback, void* context);

// The parent pid of `pid` from "/proc/<pid>/stat", or 0.
int readProcStat(int pid);

// True when `pid` is a child of this process (of any of its threads),
// running or not yet reaped; one system call, and the child is not reaped.
bool isOwnChild(int pid);

// Folder of the running executable with a trailing '/', or "".
std::string selfExeDir();

// A newly allocated copy of the vector and its strings (nullptr when empty);
// release it with freeArgv.
char** copyArgv(char* const argv[]);
void freeArgv(char** argv);

// Runs argv (by its path) with its standard output on a pipe, reads that
// output to its end and waits for the program. `output`, when given, gets at
// most `maxOutput` bytes of it (the rest is read and dropped). Returns the
// raw wait status (0 on success; exit code 127 when the program could not be
// executed), or -1 when the pipe or fork failed (errno tells why).
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr, size_t maxOutput = 65536);

// Context of findRootProcessCallback: fill in exePath and baseName.
struct FindRootContext {
    std::string exePath;    // full path of the wanted program
    std::string baseName;   // its file name
    std::vector<int> pids;  // every running process of that program, filled by the walk
    int rootPid = 0;        // one whose parent is not itself a process of the program
};

// Process callback collecting the processes of one program in this process's
// mount namespace (the same path elsewhere may be another file, or another
// container's copy); never stops the walk. `context` is a FindRootContext.
bool findRootProcessCallback(int pid, const char* exePath, void* context);

}  // namespace Process

// Runs a fixed command line synchronously and waits for it. The line is split
// at blanks and tabs into an argument vector and run without a shell: words
// are passed literally (no quoting, expansion, redirection or pipes), so text
// spliced into a command stays one or more plain arguments. A program given
// without a path is looked up in /usr/local/sbin, /usr/local/bin, /usr/sbin,
// /usr/bin, /sbin and /bin (never in $PATH). The command's output is read to
// its end and dropped; its standard error goes where the caller's does.
// Returns 0, the raw wait status (logged with its exit code; exit code 127
// when the program is missing), or -1 when it could not be started.
int runSynchronousShellCommand(const char* command);
