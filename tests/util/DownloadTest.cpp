/*
 * Runs HttpFileMac::downloadFile against a local HTTPS server in a child process and checks what
 * reaches a stream or a destination file; a last test checks computeDownloadLink without any
 * server. The suite starts the server once on a folder of known files, and the tests reach it
 * through url() and ca(). Each test has its own TMPDIR, so counting its entries afterwards shows
 * whether a download left temporary files behind. The tests with a destination file first give it
 * old content where they check that a failure keeps it.
 */
#include "util/Download.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestUtil.h"
#include "crypt/AesCryptStream.h"
#include "tools/HttpsTestServer.h"
#include "util/OptionsStore.h"

namespace {

using kvx::test::HttpsTestServer;
using kvx::test::LogCapture;
using kvx::test::TempDir;

// A limit no test body reaches.
const uint64_t kLimit = 64 << 20;
const uint64_t kBig = 1 << 20;  // the size of big.bin

// A file that cannot be opened reads as an empty string, so a missing destination fails a
// comparison with expected text instead of throwing.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces any earlier content. The stream is closed on return, so the server or a forked child
// then sees the whole text.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Counts files and folders directly in the folder, without descending; a leftover temporary folder
// counts as one whatever it holds.
size_t entriesIn(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

std::string urlEncode(const std::string& text) {
    // The returned buffer belongs to curl: it is copied into a string and then released with
    // curl_free.
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// One server for the whole suite; each test gets its own TMPDIR.
class DownloadTest : public ::testing::Test {
protected:
    // The files are written before the server starts, and big.bin is also kept in memory so that
    // tests can compare bodies with it. The server's state goes into the folder above root.
    static void SetUpTestSuite() {
        serverDir = new TempDir();
        std::string root = serverDir->file("root");
        mkdir(root.c_str(), 0755);
        writeFile(root + "/small.txt", "hello world\n");
        writeFile(root + "/five.txt", "12345");
        // The fixed seed gives the same bytes in each run.
        std::mt19937 gen(7);
        // This size must stay equal to kBig, because the limit tests expect success at kBig and
        // refusal at kBig - 1.
        std::string big(1 << 20, '\0');
        for (char& c : big) c = static_cast<char>(gen());
        writeFile(root + "/big.bin", big);
        bigContent = new std::string(big);
        server = new HttpsTestServer(serverDir->path(), root);
    }
    static void TearDownTestSuite() {
        // The server goes first: its child process works on the folder that serverDir removes.
        delete server;
        delete serverDir;
        delete bigContent;
    }
    void SetUp() override {
        if (const char* old = getenv("TMPDIR")) oldTmpdir = old;
        setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    void TearDown() override {
        // An empty oldTmpdir means there was nothing to restore, so the variable is removed rather
        // than set to an empty path.
        if (oldTmpdir.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", oldTmpdir.c_str(), 1);
        }
    }
    static std::string url(const std::string& path) { return server->url(path); }
    static std::string ca() { return server->caFile(); }

    // The body receives whatever was written to the stream, also when the download fails, so
    // callers can check that nothing arrived.
    bool fetch(const std::string& path, std::string& body, const std::string& caFile) {
        std::ostringstream out;
        bool ok = HttpFileMac::downloadFile(url(path), out, 30, kLimit, caFile);
        body = out.str();
        return ok;
    }

    // These exist only between SetUpTestSuite and TearDownTestSuite; url() and ca() dereference
    // server and must not be called outside that span, such as in a static initializer.
    static TempDir* serverDir;
    static HttpsTestServer* server;
    static std::string* bigContent;
    TempDir tmp;    // TMPDIR of the test
    TempDir files;  // destinations
    std::string oldTmpdir;
};

TempDir* DownloadTest::serverDir = nullptr;
HttpsTestServer* DownloadTest::server = nullptr;
std::string* DownloadTest::bigContent = nullptr;

// Redirects nested `levels` deep around `target`.
std::string redirectChain(int levels, const std::string& target) {
    std::string path = target;
    // Each level escapes the whole path so far, so that one decoding per hop uncovers the next
    // redirect. Two levels around /files/small.txt give
    // /redirect/302?to=%2Fredirect%2F302%3Fto%3D%252Ffiles%252Fsmall.txt; the inner percent signs
    // are escaped again as %25.
    for (int i = 0; i < levels; ++i) path = "/redirect/302?to=" + urlEncode(path);
    return path;
}

TEST_F(DownloadTest, IntoAStream) {
    struct Case {
        const char* name;
        std::string path;
        bool ok;
        std::string body;  // checked when ok
    };
    // Built inside the test because bigContent is only set once the suite has been set up. The two
    // redirect chains fix the limit from both sides: four hops pass, five fail.
    const std::vector<Case> cases = {
        {"plain file", "/files/small.txt", true, "hello world\n"},
        {"HTTP 404", "/files/missing.txt", false, ""},
        {"HTTP 500", "/status/500", false, ""},
        {"any 2xx status is success", "/status/203", true, "status 203\n"},
        {"relative redirect", "/redirect/302?to=/files/small.txt", true, "hello world\n"},
        {"four redirects", redirectChain(4, "/files/small.txt"), true, "hello world\n"},
        {"five redirects are too many", redirectChain(5, "/files/small.txt"), false, ""},
        {"no redirect to http", "/redirect/301?to=" + urlEncode("http://127.0.0.1:9/files/small.txt"), false, ""},
        {"truncated body", "/truncate/100/big.bin", false, ""},
        {"large body", "/files/big.bin", true, *bigContent},
    };
    for (const Case& c : cases) {
        std::string body;
        EXPECT_EQ(fetch(c.path, body, ca()), c.ok) << c.name;
        if (c.ok) {
            // Comparing inside EXPECT_TRUE keeps a mismatch in the 1 MiB body from being printed
            // in full.
            EXPECT_TRUE(body == c.body) << c.name;
        }
    }
}

// A body is taken up to the limit: one announced larger is refused before it
// comes, one that is not announced is cut at the chunk that passes the limit.
TEST_F(DownloadTest, BodyPastTheLimitIsRefused) {
    struct Case {
        const char* name;
        std::string path;
        uint64_t maxBytes;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"announced, at the limit", "/files/big.bin", kBig, true},
        {"announced, one byte more", "/files/big.bin", kBig - 1, false},
        {"unannounced, at the limit", "/unsized/big.bin", kBig, true},
        {"unannounced, one byte more", "/unsized/big.bin", kBig - 1, false},
        {"unannounced, far more", "/unsized/big.bin", 4096, false},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a refusal logged by an earlier case cannot satisfy the
        // check below.
        LogCapture log;
        std::ostringstream out;
        EXPECT_EQ(HttpFileMac::downloadFile(url(c.path), out, 30, c.maxBytes, ca()), c.ok) << c.name;
        // Holds for refused bodies too: part of an unannounced body may already be in the stream,
        // but never more than the limit.
        EXPECT_LE(out.str().size(), c.maxBytes) << c.name;
        if (c.ok) {
            EXPECT_TRUE(out.str() == *bigContent) << c.name;
        } else {
            EXPECT_TRUE(log.has("refused: larger than " + std::to_string(c.maxBytes) + " bytes")) << c.name;
        }
    }
}

// Only https links are fetched: a plain one is refused before any request,
// even where a plain HTTP server would serve it.
TEST_F(DownloadTest, PlainHttpLinksAreRefused) {
    // A state folder of its own is needed, since starting a server deletes the port file in its
    // state folder. It is declared before the server so that it is removed after the server has
    // stopped.
    TempDir plainState;
    HttpsTestServer plain(plainState.path(), serverDir->file("root"),
                          std::string(KVX_SOURCE_DIR) + "/tests/tools/https_test_server.py", {"--plain"});
    const std::string address = "127.0.0.1:" + std::to_string(plain.port()) + "/files/small.txt";
    // The upper-case scheme must be recognized as plain http as well.
    for (const std::string& link : {"http://" + address, "HTTP://" + address}) {
        LogCapture log;
        std::ostringstream out;
        EXPECT_FALSE(HttpFileMac::downloadFile(link, out, 30, kLimit, ca())) << link;
        EXPECT_EQ(out.str(), "") << link;
        EXPECT_TRUE(log.has("Download refused: not an https link")) << link;
    }
    // The same file through a file destination.
    const std::string dest = files.file("plain.txt");
    EXPECT_FALSE(HttpFileMac::downloadFile("http://" + address, dest, 30, false, kLimit, ca()));
    EXPECT_FALSE(kvx::test::exists(dest));
}

TEST_F(DownloadTest, ServerMustBeTrusted) {
    std::string body;
    EXPECT_FALSE(fetch("/files/small.txt", body, "")) << "the test CA is not in the system store";
    EXPECT_EQ(body, "");
    // A CA file that does not exist must fail the download, not turn verification off.
    EXPECT_FALSE(fetch("/files/small.txt", body, tmp.file("missing-ca.pem")));
    // The host name is checked as well: the certificate names 127.0.0.1 and
    // localhost only.
    std::ostringstream out;
    EXPECT_TRUE(HttpFileMac::downloadFile("https://localhost:" + std::to_string(server->port()) + "/files/small.txt",
                                          out, 30, kLimit, ca()));
}

TEST_F(DownloadTest, StreamThatFailsEndsTheTransfer) {
    std::ostringstream out;
    // The stream refuses writes from the start, so the download must report failure although the
    // server can deliver the whole body.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(HttpFileMac::downloadFile(url("/files/big.bin"), out, 30, kLimit, ca()));
}

TEST_F(DownloadTest, IntoAFileReplacesTheDestinationOnlyWhenComplete) {
    const std::string dest = files.file("list.txt");
    struct Case {
        const char* name;
        std::string path;
        bool ok;
        // small.txt has 12 bytes, so the cases with a limit of 11 exceed it by one.
        uint64_t maxBytes = kLimit;
    };
    const std::vector<Case> cases = {
        {"HTTP 404", "/files/missing.txt", false},
        {"truncated body", "/truncate/10/small.txt", false},
        {"untrusted redirect", "/redirect/302?to=" + urlEncode("http://127.0.0.1:9/x"), false},
        {"announced past the limit", "/files/small.txt", false, 11},
        {"unannounced past the limit", "/unsized/small.txt", false, 11},
        {"success", "/files/small.txt", true},
    };
    for (const Case& c : cases) {
        // Written again for each case, so that no result depends on what the case before left
        // there.
        writeFile(dest, "good old content");
        EXPECT_EQ(HttpFileMac::downloadFile(url(c.path), dest, 30, false, c.maxBytes, ca()), c.ok) << c.name;
        EXPECT_EQ(readAll(dest), c.ok ? "hello world\n" : "good old content") << c.name;
        EXPECT_EQ(entriesIn(tmp.path()), 0u) << c.name << ": temporary folder left behind";
        // Only the destination itself may be there; a partial file beside it would make the count
        // 2.
        EXPECT_EQ(entriesIn(files.path()), 1u) << c.name;
    }
    // Without a destination folder nothing is written anywhere.
    EXPECT_FALSE(HttpFileMac::downloadFile(url("/files/small.txt"), files.file("no/such/x"), 30, false, kLimit, ca()));
    EXPECT_EQ(entriesIn(tmp.path()), 0u);
}

TEST_F(DownloadTest, EncryptedDownloadDecryptsToTheBody) {
    const std::string dest = files.file("dict.db");
    ASSERT_TRUE(HttpFileMac::downloadFile(url("/files/five.txt"), dest, 30, true, kLimit, ca()));
    // The five bytes are padded to one 16-byte AES block, and nothing else is stored with them.
    EXPECT_EQ(std::filesystem::file_size(dest), 16u);
    std::ifstream in(dest, std::ios::binary);
    kvx::DefaultKvxEncryptedStream reader(in);
    std::stringstream plain;
    plain << reader.rdbuf();
    EXPECT_EQ(plain.str(), "12345");
    EXPECT_EQ(entriesIn(tmp.path()), 0u);
}

// A full disk, simulated with a file size limit in a child process: the
// download fails and the destination keeps its content.
TEST_F(DownloadTest, FullDiskFailsTheDownload) {
    const std::string dest = files.file("big.bin");
    for (bool encrypt : {false, true}) {
        writeFile(dest, "good old content");
        // The limit is set in a child because it applies to the whole process and, with the hard
        // limit lowered too, could not normally be raised again for later tests.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // By default this signal kills the process at the limit; ignored, the write fails with
            // an error that the download has to notice.
            signal(SIGXFSZ, SIG_IGN);
            // 64 KiB is far below the 1 MiB of big.bin, so writing fails partway through.
            struct rlimit limit = {64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            bool ok = HttpFileMac::downloadFile(url("/files/big.bin"), dest, 30, encrypt, kLimit, ca());
            // The status is inverted: 0 means the download failed as expected. _exit skips
            // destructors, so the child does not remove the folders or stop the server that the
            // parent still uses.
            _exit(ok ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << encrypt;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "reported success; encrypt " << encrypt;
        EXPECT_EQ(readAll(dest), "good old content") << encrypt;
        EXPECT_EQ(entriesIn(tmp.path()), 0u) << encrypt;
    }
}

// With the temporary folder on another file system the file is copied next
// to the destination and renamed into place.
TEST_F(DownloadTest, TemporaryFolderOnAnotherFileSystem) {
    // An array, not a pointer to a literal, because mkdtemp writes the generated name into it.
    char shm[] = "/dev/shm/kvxtest.XXXXXX";
    if (!mkdtemp(shm)) GTEST_SKIP() << "no /dev/shm";
    struct stat a, b;
    stat(shm, &a);
    stat(files.path().c_str(), &b);
    // Equal device numbers mean a plain rename would work and the copying path would not be
    // exercised, so the test skips.
    if (a.st_dev == b.st_dev) {
        rmdir(shm);
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    // Replaces the value from SetUp; TearDown restores the one from before the test.
    setenv("TMPDIR", shm, 1);
    const std::string dest = files.file("moved.txt");
    writeFile(dest, "old");
    EXPECT_TRUE(HttpFileMac::downloadFile(url("/files/small.txt"), dest, 30, false, kLimit, ca()));
    EXPECT_EQ(readAll(dest), "hello world\n");
    EXPECT_EQ(entriesIn(files.path()), 1u);
    EXPECT_EQ(entriesIn(shm), 0u);
    rmdir(shm);
}

TEST(DownloadLinkTest, ServerRelativeLinks) {
    TempDir dir;
    OptionsStore options(dir.path(), dir.path());
    struct Case {
        const char* server;  // nullptr: option absent
        const char* link;
        const char* result;
    };
    // Only a link without a scheme is completed, with a single slash between server and path
    // whether or not the link starts with one. Full links stay as they are, even http ones, which
    // downloadFile refuses later. An empty or absent server leaves the link unchanged.
    const std::vector<Case> cases = {
        {"srv:8443", "files/list.txt", "https://srv:8443/files/list.txt"},
        {"srv:8443", "/files/list.txt", "https://srv:8443/files/list.txt"},
        {"srv", "https://other/x", "https://other/x"},
        {"srv", "http://other/x", "http://other/x"},
        {"", "files/list.txt", "files/list.txt"},
        {nullptr, "files/list.txt", "files/list.txt"},
    };
    for (const Case& c : cases) {
        if (c.server) {
            options.setOptionString("ws_server", c.server, false);
        } else {
            // The options object is shared by the cases, so an absent option has to be removed
            // explicitly.
            options.removeOption("ws_server", false);
        }
        // Set in each case but expected in no result: the port in a completed link comes from
        // ws_server, as 8443 does in srv:8443.
        options.setOptionString("ws_port", "9999", false);
        std::string link = c.link;
        computeDownloadLink(options, link);
        EXPECT_EQ(link, c.result) << c.link;
    }
}

}  // namespace
