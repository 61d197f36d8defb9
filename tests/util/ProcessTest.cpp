#include "util/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"

namespace {

using kvx::test::eventually;
using kvx::test::ExecStrings;
using kvx::test::TempDir;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), mode);
}

int waitStatus(pid_t pid) {
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

TEST(ProcessArgvTest, CopyIsDeepAndEmptyGivesNull) {
    ExecStrings args({"/bin/echo", "a", "b"});
    char** copy = Process::copyArgv(args.get());
    ASSERT_NE(copy, nullptr);
    args.get()[1][0] = 'z';
    EXPECT_STREQ(copy[0], "/bin/echo");
    EXPECT_STREQ(copy[1], "a");
    EXPECT_STREQ(copy[2], "b");
    EXPECT_EQ(copy[3], nullptr);
    Process::freeArgv(copy);
    char* empty[] = {nullptr};
    EXPECT_EQ(Process::copyArgv(empty), nullptr);
    EXPECT_EQ(Process::copyArgv(nullptr), nullptr);
    Process::freeArgv(nullptr);
}

TEST(ProcessDetachedTest, ReportsWhetherTheProgramWasExecuted) {
    TempDir dir;
    ExecStrings missing({dir.file("no-such-program")});
    EXPECT_FALSE(Process::startDetachedProcess(missing.get(), false, 0, nullptr));
    ExecStrings quick({"/bin/true"});
    EXPECT_TRUE(Process::startDetachedProcess(quick.get(), false, 0, nullptr));
    char* empty[] = {nullptr};
    EXPECT_FALSE(Process::startDetachedProcess(empty, false, 0, nullptr));
}

TEST(ProcessDetachedTest, OutputGoesToAnExistingLogFileOnly) {
    TempDir dir;
    std::string log = dir.file("out.log");
    writeFile(log, "old content that is truncated\n");
    ExecStrings echo({"/bin/sh", "-c", "echo detached; echo err >&2"});
    ASSERT_TRUE(Process::startDetachedProcess(echo.get(), true, 0, log.c_str()));
    EXPECT_TRUE(eventually([&] { return readAll(log) == "detached\nerr\n"; })) << readAll(log);

    // A missing log file is not created; the program still runs.
    std::string marker = dir.file("ran");
    std::string missing = dir.file("missing.log");
    ExecStrings touch({"/usr/bin/touch", marker});
    ASSERT_TRUE(Process::startDetachedProcess(touch.get(), true, 0, missing.c_str()));
    EXPECT_TRUE(eventually([&] { return kvx::test::exists(marker); }));
    EXPECT_FALSE(kvx::test::exists(missing));
}

TEST(ProcessDetachedTest, ClosesInheritedDescriptorsAndSetsTheLimit) {
    TempDir dir;
    int inherited = fcntl(STDIN_FILENO, F_DUPFD, 60);  // not close-on-exec
    ASSERT_GE(inherited, 60);
    const std::string fdName = std::to_string(inherited);
    // Lists the program's own descriptors (the listing's folder is one more)
    // and its open-files limit; runs detached, so its parent is init.
    ExecStrings probe({"/bin/sh", "-c", "ls /proc/$$/fd | tr '\\n' ' '; ulimit -n"});
    for (bool closeFds : {false, true}) {
        std::string log = dir.file(closeFds ? "closed.log" : "open.log");
        writeFile(log, "");
        ASSERT_TRUE(Process::startDetachedProcess(probe.get(), closeFds, closeFds ? 200 : 0, log.c_str()));
        ASSERT_TRUE(eventually([&] {
            std::string t = readAll(log);
            return !t.empty() && t.back() == '\n';
        }));
        std::istringstream words(readAll(log));
        std::set<std::string> fds;
        std::string w, last;
        while (words >> w) fds.insert(last = w);
        fds.erase(last);
        EXPECT_EQ(fds.count(fdName), closeFds ? 0u : 1u) << readAll(log);
        if (closeFds) {
            EXPECT_EQ(last, "200");
            for (const std::string& fd : fds) EXPECT_LE(std::stoi(fd), 3) << readAll(log);
        }
    }
    close(inherited);
}

TEST(ProcessChildTest, ExitStatusAndAppendedLog) {
    TempDir dir;
    std::string log = dir.file("child.log");
    ExecStrings echo({"/bin/sh", "-c", "echo line"});
    for (int i = 0; i < 2; ++i) {
        pid_t pid = Process::startChildProcess(echo.get(), log.c_str());
        ASSERT_GT(pid, 0);
        int status = waitStatus(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(readAll(log), "line\nline\n");

    ExecStrings missing({dir.file("no-such-program")});
    pid_t pid = Process::startChildProcess(missing.get(), nullptr);
    ASSERT_GT(pid, 0);
    int status = waitStatus(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST(ProcessProcfsTest, ReadProcStat) {
    EXPECT_EQ(Process::readProcStat(getpid()), getppid());
    EXPECT_EQ(Process::readProcStat(0x7ffffff0), 0);

    // A command name holding ") S 1 (" must not be read as the fields.
    TempDir dir;
    std::string program = dir.file("x) S 1 (y");
    std::filesystem::copy_file("/bin/sleep", program);
    chmod(program.c_str(), 0755);
    ExecStrings sleeper({program, "30"});
    pid_t pid = Process::startChildProcess(sleeper.get(), nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return readAll("/proc/" + std::to_string(pid) + "/comm") == "x) S 1 (y\n"; }));
    EXPECT_EQ(Process::readProcStat(pid), getpid());
    kill(pid, SIGKILL);
    waitStatus(pid);
}

// Children of any thread count, running or exited and not yet reaped; the
// check reaps nothing.
TEST(ProcessProcfsTest, IsOwnChild) {
    int grandchildPipe[2];
    ASSERT_EQ(pipe2(grandchildPipe, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            pause();
            _exit(0);
        }
        if (write(grandchildPipe[1], &grandchild, sizeof(grandchild)) != sizeof(grandchild)) _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(grandchildPipe[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(read(grandchildPipe[0], &grandchild, sizeof(grandchild)), static_cast<ssize_t>(sizeof(grandchild)));
    close(grandchildPipe[0]);

    pid_t threadsChild = -1;
    std::thread([&] {
        threadsChild = fork();
        if (threadsChild == 0) {
            pause();
            _exit(0);
        }
    }).join();
    ASSERT_GT(threadsChild, 0);

    const pid_t exited = fork();
    if (exited == 0) _exit(7);
    ASSERT_GT(exited, 0);
    ASSERT_TRUE(eventually(
        [&] { return readAll("/proc/" + std::to_string(exited) + "/stat").find(") Z ") != std::string::npos; }));

    struct Case {
        const char* name;
        pid_t pid;
        bool child;
    } cases[] = {{"running child", child, true},
                 {"child of another thread", threadsChild, true},
                 {"exited child not yet reaped", exited, true},
                 {"grandchild", grandchild, false},
                 {"this process", getpid(), false},
                 {"the parent", getppid(), false},
                 {"init", 1, false},
                 {"no such process", 0x7ffffff0, false},
                 {"zero", 0, false},
                 {"negative", -1, false}};
    for (const Case& c : cases) EXPECT_EQ(Process::isOwnChild(c.pid), c.child) << c.name;

    const int status = waitStatus(exited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the exited child is still there to reap";
    EXPECT_FALSE(Process::isOwnChild(exited)) << "reaped";
    kill(grandchild, SIGKILL);
    for (pid_t pid : {child, threadsChild}) {
        kill(pid, SIGKILL);
        waitStatus(pid);
    }
    EXPECT_FALSE(Process::isOwnChild(child));
}

struct Visit {
    int calls = 0;
    int stopAfter = 0;
    std::string selfExe;
    bool sawSelf = false;
};

bool visitProcess(int pid, const char* exe, void* context) {
    Visit* v = static_cast<Visit*>(context);
    ++v->calls;
    if (pid == getpid()) v->sawSelf = v->selfExe == exe;
    return v->stopAfter == 0 || v->calls < v->stopAfter;
}

TEST(ProcessProcfsTest, ForEachProcessExe) {
    Visit all;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    ASSERT_GT(n, 0);
    all.selfExe.assign(buf, static_cast<size_t>(n));
    ASSERT_TRUE(Process::forEachProcessExe(&visitProcess, &all));
    EXPECT_TRUE(all.sawSelf);
    EXPECT_GE(all.calls, 1);

    Visit first;
    first.stopAfter = 1;
    ASSERT_TRUE(Process::forEachProcessExe(&visitProcess, &first));
    EXPECT_EQ(first.calls, 1);
}

// Collects the sleep processes whose parent is in `parents`.
struct SleepSearch {
    const std::vector<int>* parents;
    std::vector<int> pids;
};

bool collectSleeps(int pid, const char* exe, void* context) {
    SleepSearch* search = static_cast<SleepSearch*>(context);
    const char* base = strrchr(exe, '/');
    int parent = Process::readProcStat(pid);
    if (base && strcmp(base, "/sleep") == 0 &&
        std::find(search->parents->begin(), search->parents->end(), parent) != search->parents->end()) {
        search->pids.push_back(pid);
    }
    return true;
}

TEST(ProcessProcfsTest, FindRootProcessOfAProgram) {
    TempDir dir;
    std::string program = dir.file("fakeproxy");
    std::filesystem::copy_file("/bin/dash", program);
    chmod(program.c_str(), 0755);
    // The program starts a second instance of itself; each waits in a sleep.
    // Killing the sleeps lets both shells end and be reaped in order.
    ExecStrings tree({program, "-c", "\"$0\" -c 'sleep 30; exit 0' & sleep 30; wait", program});
    pid_t root = Process::startChildProcess(tree.get(), nullptr);
    ASSERT_GT(root, 0);
    Process::FindRootContext ctx;
    SleepSearch sleeps;
    bool started = eventually([&] {
        ctx = Process::FindRootContext();
        ctx.exePath = program;
        ctx.baseName = "fakeproxy";
        Process::forEachProcessExe(&Process::findRootProcessCallback, &ctx);
        sleeps = SleepSearch{&ctx.pids, {}};
        Process::forEachProcessExe(&collectSleeps, &sleeps);
        return ctx.pids.size() == 2 && sleeps.pids.size() == 2;
    });
    EXPECT_TRUE(started);
    EXPECT_EQ(ctx.rootPid, root);
    EXPECT_NE(std::find(ctx.pids.begin(), ctx.pids.end(), root), ctx.pids.end());
    for (int pid : sleeps.pids) kill(pid, SIGKILL);
    if (!started) kill(root, SIGKILL);
    waitStatus(root);

    // The same program in another mount namespace is not counted.
    if (geteuid() == 0) {
        ExecStrings isolated({"/usr/bin/unshare", "-m", program, "-c", "sleep 30"});
        pid_t outside = Process::startChildProcess(isolated.get(), nullptr);
        ASSERT_GT(outside, 0);
        std::vector<int> parents = {outside};
        SleepSearch waiting{&parents, {}};
        EXPECT_TRUE(eventually([&] {
            waiting.pids.clear();
            Process::forEachProcessExe(&collectSleeps, &waiting);
            return waiting.pids.size() == 1;
        }));
        Process::FindRootContext elsewhere;
        elsewhere.exePath = program;
        elsewhere.baseName = "fakeproxy";
        Process::forEachProcessExe(&Process::findRootProcessCallback, &elsewhere);
        EXPECT_TRUE(elsewhere.pids.empty());
        for (int pid : waiting.pids) kill(pid, SIGKILL);
        if (waiting.pids.empty()) kill(outside, SIGKILL);
        waitStatus(outside);
    }

    // A program of the same base name elsewhere is not counted.
    Process::FindRootContext other;
    other.exePath = dir.file("elsewhere/fakeproxy");
    other.baseName = "fakeproxy";
    EXPECT_TRUE(Process::findRootProcessCallback(1234, program.c_str(), &other));
    EXPECT_TRUE(other.pids.empty());
    EXPECT_TRUE(Process::findRootProcessCallback(1234, "no-slash", &other));
    EXPECT_EQ(other.rootPid, 0);
}

TEST(ProcessSelfTest, SelfExeDir) {
    std::string dirName = Process::selfExeDir();
    ASSERT_FALSE(dirName.empty());
    EXPECT_EQ(dirName.back(), '/');
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    ASSERT_GT(n, 0);
    std::string exe(buf, static_cast<size_t>(n));
    EXPECT_EQ(exe.rfind(dirName, 0), 0u);
    EXPECT_EQ(exe.find('/', dirName.size()), std::string::npos);
}

TEST(ProcessRunCommandTest, CapturesOutputAndStatus) {
    std::string out;
    EXPECT_EQ(Process::runCommand({"/bin/echo", "a  b", "$HOME"}, &out), 0);
    EXPECT_EQ(out, "a  b $HOME\n");
    EXPECT_EQ(Process::runCommand({"/bin/sh", "-c", "printf 1234567890; exit 4"}, &out, 4), 4 << 8);
    EXPECT_EQ(out, "1234");
    EXPECT_EQ(Process::runCommand({"/nonexistent/program"}, &out), 127 << 8);
    EXPECT_EQ(Process::runCommand({}, &out), -1);
}

}  // namespace
