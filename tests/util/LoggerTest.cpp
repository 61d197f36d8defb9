#include "util/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "TestUtil.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

class LoggerTest : public ::testing::Test {
protected:
    kvx::test::TempDir dir;
    std::string appendPath() const { return dir.path() + "/append.log"; }
    std::string truncPath() const { return dir.path() + "/trunc.log"; }
};

TEST_F(LoggerTest, NoFilesMeansNoOutput) {
    Logger logger(appendPath(), truncPath());
    EXPECT_EQ(logger.stream(), nullptr);
    logger.writeLinef(LOG_LEVEL_INFO, "a.cpp", 1, "f", "hello %d", 1);  // must not crash
    EXPECT_FALSE(kvx::test::exists(appendPath()));
    EXPECT_FALSE(kvx::test::exists(truncPath()));
}

TEST_F(LoggerTest, AppendFileKeepsEarlierContent) {
    writeFile(appendPath(), "earlier\n");
    writeFile(truncPath(), "other\n");
    {
        Logger logger(appendPath(), truncPath());
        logger.writeLinef(LOG_LEVEL_WARN, "x/y/z.cpp", 7, "fn", "value %s", "v");
    }
    std::string text = readAll(appendPath());
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    EXPECT_NE(text.find("WARN  value v [y/z.cpp:7 fn]\n"), std::string::npos);
    EXPECT_EQ(readAll(truncPath()), "other\n");
}

TEST_F(LoggerTest, SecondFileIsTruncatedAtOpen) {
    writeFile(truncPath(), "old content\n");
    {
        Logger logger(appendPath(), truncPath());
        logger.writeLinef(LOG_LEVEL_ERROR, "f.cpp", 3, "g", "new");
    }
    std::string text = readAll(truncPath());
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_NE(text.find("ERROR new [f.cpp:3 g]\n"), std::string::npos);
}

TEST_F(LoggerTest, LineFormatMatchesWorkedExample) {
    writeFile(appendPath(), "");
    {
        Logger logger(appendPath(), truncPath());
        logger.writeLinef(LOG_LEVEL_INFO, "Daemon.cpp", 319, "runKvx", "daemon started");
    }
    std::string text = readAll(appendPath());
    std::regex re(R"(^\d\d:\d\d:\d\d\.\d\d\d [0-9a-f]{5,8} INFO  daemon started \[Daemon\.cpp:319 runKvx\]\n$)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(LoggerTest, LevelNames) {
    const struct {
        uint32_t level;
        const char* name;
    } cases[] = {{0, "NONE  "}, {1, "DEBUG "}, {2, "INFO  "}, {3, "WARN  "}, {4, "ERROR "}};
    for (const auto& c : cases) EXPECT_STREQ(Logger::levelName(c.level), c.name);
}

TEST_F(LoggerTest, ShortenPath) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Application.cpp", "Application.cpp"},
        {"base/State.cpp", "base/State.cpp"},
        {"../../../../src/base/StateMachine.cpp", "base/StateMachine.cpp"},
        {"/abs/dir/file.cpp", "dir/file.cpp"},
    };
    for (const auto& c : cases) EXPECT_STREQ(Logger::shortenPath(c.in), c.out) << c.in;
}

TEST_F(LoggerTest, MessageEndingInNewlinePutsSuffixOnOwnLine) {
    writeFile(appendPath(), "");
    {
        Logger logger(appendPath(), truncPath());
        logger.writeLinef(LOG_LEVEL_DEBUG, "a.cpp", 2, "h", "text\n");
    }
    std::string text = readAll(appendPath());
    EXPECT_NE(text.find("DEBUG text\n [a.cpp:2 h]\n"), std::string::npos) << text;
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleave) {
    writeFile(appendPath(), "");
    {
        Logger logger(appendPath(), truncPath());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&logger, t] {
                std::string payload(200, static_cast<char>('a' + t));
                for (int i = 0; i < 200; ++i) logger.writeLinef(LOG_LEVEL_INFO, "c.cpp", 1, "w", "%s", payload.c_str());
            });
        }
        for (auto& th : threads) th.join();
    }
    std::istringstream in(readAll(appendPath()));
    std::string line;
    int count = 0;
    std::regex re(R"(^\d\d:\d\d:\d\d\.\d\d\d [0-9a-f]+ INFO  ([a-h])\1{199} \[c\.cpp:1 w\]$)");
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(std::regex_match(line, re)) << line;
    }
    EXPECT_EQ(count, 8 * 200);
}

// As root, access() grants everything, so the permission fallback is checked
// in a child that drops to an unprivileged uid.
TEST_F(LoggerTest, PermissionFailureFallsBackToStdout) {
    writeFile(appendPath(), "");
    writeFile(truncPath(), "");
    chmod(appendPath().c_str(), 0600);
    chmod(truncPath().c_str(), 0600);
    chmod(dir.path().c_str(), 0755);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        dup2(pipefd[1], STDERR_FILENO);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        Logger logger(appendPath(), truncPath());
        if (logger.stream() != stdout) _exit(2);
        logger.writeLinef(LOG_LEVEL_INFO, "p.cpp", 9, "child", "to stdout");
        fflush(stdout);
        _exit(0);
    }
    close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("error opening log file, error is: 13, Permission denied\n"), std::string::npos) << out;
    EXPECT_NE(out.find("INFO  to stdout [p.cpp:9 child]\n"), std::string::npos) << out;
}

// Each file (the append file and the one truncated at open) holds at most
// its cap and a line; the full one goes to ".1", replacing the last copy, and
// a new file of the same mode is begun. No line is cut or lost at a turn.
TEST_F(LoggerTest, FullFileTurnsIntoItsRotatedCopy) {
    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "append file" : "truncated file");
        kvx::test::TempDir folder;
        const std::string path = folder.file(append ? "append.log" : "trunc.log");
        writeFile(path, "");
        chmod(path.c_str(), 0640);
        writeFile(path + ".1", "an old copy\n");
        const uint64_t cap = 1000;
        {
            Logger logger(folder.file("append.log"), folder.file("trunc.log"), cap);
            for (int i = 0; i < 50; ++i) logger.writeLinef(LOG_LEVEL_INFO, "a/b.cpp", 1, "f", "line %03d", i);
        }
        const std::string current = readAll(path), copy = readAll(path + ".1");
        EXPECT_LT(current.size(), cap + 100);
        EXPECT_GE(copy.size(), cap);
        EXPECT_LT(copy.size(), cap + 100);
        EXPECT_EQ(copy.find("an old copy"), std::string::npos);
        // The newest lines are in the file, those just before in the copy,
        // every one whole.
        EXPECT_NE(current.find("line 049 [a/b.cpp:1 f]\n"), std::string::npos);
        const std::string both = copy + current;
        const size_t firstKept = both.find("line ");
        ASSERT_NE(firstKept, std::string::npos);
        const int first = std::stoi(both.substr(firstKept + 5, 3));
        for (int i = first; i < 50; ++i) {
            char text[32];
            snprintf(text, sizeof(text), "line %03d [", i);
            EXPECT_NE(both.find(text), std::string::npos) << text;
        }
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

// A thread that must never open a file (the fanotify reader) writes on into
// the full file; the next line of another thread begins the new one.
TEST_F(LoggerTest, AThreadKeptFromRotatingLeavesTheNewFileToAnother) {
    writeFile(appendPath(), "");
    const uint64_t cap = 100;
    {
        Logger logger(appendPath(), truncPath(), cap);
        std::thread reader([&logger] {
            Logger::setRotationOnThisThread(false);
            for (int i = 0; i < 10; ++i) logger.writeLinef(LOG_LEVEL_WARN, "r.cpp", 1, "reader", "kept %d", i);
        });
        reader.join();
        EXPECT_FALSE(std::ifstream(appendPath() + ".1").good()) << "the reader began a new file";
        EXPECT_GT(readAll(appendPath()).size(), 2 * cap);
        logger.writeLinef(LOG_LEVEL_INFO, "o.cpp", 1, "other", "next");
        logger.writeLinef(LOG_LEVEL_INFO, "o.cpp", 1, "other", "after");
    }
    const std::string copy = readAll(appendPath() + ".1");
    EXPECT_NE(copy.find("kept 9 [r.cpp:1 reader]\n"), std::string::npos) << copy;
    EXPECT_NE(copy.find("next [o.cpp:1 other]\n"), std::string::npos) << copy;
    EXPECT_EQ(readAll(appendPath()).find("kept"), std::string::npos);
    EXPECT_NE(readAll(appendPath()).find("after [o.cpp:1 other]\n"), std::string::npos);
}

TEST_F(LoggerTest, ReopenedInstanceReceivesLogCalls) {
    writeFile(appendPath(), "");
    Logger::reopenInstance(appendPath(), truncPath());
    KVX_LOG_WARN("captured %d", 42);
    LogLocation none{"z.cpp", "f", 1, 0};
    Logger::log(none, "never");
    Logger::reopenDefaultInstance();
    std::string text = readAll(appendPath());
    EXPECT_NE(text.find("WARN  captured 42 [util/LoggerTest.cpp:"), std::string::npos) << text;
    EXPECT_EQ(text.find("never"), std::string::npos);
}

// A test's log capture is never rotated: a line a test waits for stays in
// it, however many lines other threads write after it.
TEST(LogCaptureTest, KeepsEveryLinePastTheFileCap) {
    kvx::test::LogCapture log;
    KVX_LOG_INFO("the first line");
    const std::string filler(4096, 'x');
    for (uint64_t written = 0; written <= Logger::kMaxFileBytes; written += filler.size())
        KVX_LOG_INFO("%s", filler.c_str());
    KVX_LOG_INFO("the last line");
    EXPECT_TRUE(log.has("the first line"));
    EXPECT_TRUE(log.has("the last line"));
}

TEST(LoggerLevels, LevelZeroWritesNothing) {
    LogLocation loc{"z.cpp", "f", 1, 0};
    Logger::log(loc, "never %d", 1);  // returns before touching the instance
    SUCCEED();
}

}  // namespace
