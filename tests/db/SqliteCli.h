#pragma once
// Runs the sqlite3 command-line tool on a database file, so tests inspect and
// prepare files with a second, independent SQLite client.

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kvx::test {

// Output of `sqlite3 -batch <db> <sql>` (rows "|"-separated, one a line);
// throws when the tool cannot run or exits non-zero.
inline std::string sqliteCli(const std::string& db, const std::string& sql) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("sqlite3", "sqlite3", "-batch", db.c_str(), sql.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed: " + sql);
    return text;
}

}  // namespace kvx::test
