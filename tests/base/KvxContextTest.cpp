#include "base/KvxContext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <fstream>
#include <memory>
#include <sstream>

#include "IpcTestSupport.h"
#include "TestUtil.h"
#include "db/DbConnection.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/scanner/Scanner.h"
#include "base/soap/SavedReplies.h"
#include "linux/KvxDlpAppServices.h"

using kvx::test::FakeConsoleUser;
using kvx::test::ServerRunner;
using kvx::test::TempDir;

namespace {

// A context on private folders; notifier messages go to a private path.
class KvxContextTest : public ::testing::Test {
protected:
    void SetUp() override { IpcServer::setSocketPathRoot(dir.path()); }
    void TearDown() override { IpcServer::setSocketPathRoot(""); }

    std::string settings() const { return dir.file("settings"); }
    std::string data() const { return dir.file("data"); }
    std::unique_ptr<KvxContext> makeContext() {
        return std::unique_ptr<KvxContext>(new KvxContext(settings(), data()));
    }

    void writeOptions(const std::string& text) {
        mkdir(settings().c_str(), 0700);
        std::ofstream(settings() + "/options.ini") << text;
    }
    std::string optionsText() {
        std::ifstream in(settings() + "/options.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int eventCount(int type) {
        DbConnection db(data() + "/rights.s3db");
        DbStatement statement = db.createStatement("SELECT count(*) FROM events_log WHERE event_type = ?");
        statement.bindInt(1, type);
        return statement.firstRow().getInt(0);
    }

    TempDir dir;
    FakeConsoleUser noUser{false};
};

}  // namespace

TEST_F(KvxContextTest, FreshStartCreatesFoldersAndCommitsTheUncleanMarker) {
    auto context = makeContext();
    ASSERT_TRUE(context->initialize());
    struct stat st;
    ASSERT_EQ(stat(settings().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // On disk right away: a crash from here on is seen by the next start.
    EXPECT_NE(optionsText().find("kvx_stopped_correctly=0\n"), std::string::npos);
    EXPECT_EQ(eventCount(52), 0);

    context.reset();
    EXPECT_NE(optionsText().find("kvx_stopped_correctly=1\n"), std::string::npos);
}

// A daemon started without the package: the folders' parents are missing.
TEST_F(KvxContextTest, MissingParentsAreMadeAndOptionsKept) {
    const std::string settings = dir.file("opt/share/apps/settings");
    const std::string data = dir.file("var/opt/data");
    {
        KvxContext context(settings, data);
        ASSERT_TRUE(context.initialize());
    }
    struct stat st;
    for (const std::string& parent : {dir.file("opt"), dir.file("opt/share/apps"), dir.file("var/opt")}) {
        ASSERT_EQ(stat(parent.c_str(), &st), 0) << parent;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << parent;
    }
    for (const std::string& folder : {settings, data}) {
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    std::ifstream in(settings + "/options.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("kvx_stopped_correctly=1\n"), std::string::npos);
}

// Without a settings folder nothing would be kept: the start fails.
TEST_F(KvxContextTest, SettingsFolderThatCannotBeMadeFailsInitialisation) {
    struct Case {
        const char* name;
        const char* blocker;  // a file, or a link to a writable folder
        bool link;
    } cases[] = {{"file in the way", "opt", false}, {"link in the way", "opt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const std::string blocker = root.file(c.blocker);
        if (c.link) {
            mkdir(root.file("elsewhere").c_str(), 0755);
            ASSERT_EQ(symlink("elsewhere", blocker.c_str()), 0);
        } else {
            std::ofstream(blocker) << "x";
        }
        KvxContext context(blocker + "/apps/settings", root.file("data"));
        EXPECT_FALSE(context.initialize());
        EXPECT_FALSE(kvx::test::exists(root.file("elsewhere/apps")));
    }
}

TEST_F(KvxContextTest, UncleanStopAddsEvent52Once) {
    struct Case {
        const char* options;
        int events;
    } cases[] = {
        {"filter_ql=52\nkvx_stopped_correctly=0\n", 1},
        {"filter_ql=52\nkvx_stopped_correctly=1\n", 0},
        {"filter_ql=52\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        writeOptions(c.options);
        auto context = makeContext();
        ASSERT_TRUE(context->initialize());
        EXPECT_EQ(eventCount(52), c.events);
        context.reset();
        // The next start after this orderly stop adds nothing.
        context = makeContext();
        ASSERT_TRUE(context->initialize());
        context.reset();
        EXPECT_EQ(eventCount(52), c.events);
        ::unlink((data() + "/rights.s3db").c_str());
    }
}

TEST_F(KvxContextTest, ServerClientDefaults) {
    writeOptions("ws_server=mgmt.example\n");
    auto context = makeContext();
    ASSERT_TRUE(context->initialize());
    ASSERT_TRUE(context->serverClient);
    EXPECT_EQ(context->serverClient->url(), "https://mgmt.example/ws/webservice.php");
    EXPECT_EQ(context->serverClient->port(), 443);
    EXPECT_FALSE(context->serverClient->hasCertificate());
    EXPECT_FALSE(context->logsUpload.renewClient.load());
}

TEST_F(KvxContextTest, UnopenableDatabaseFailsInitialisation) {
    mkdir(data().c_str(), 0700);
    writeOptions("db_path=" + data() + "\n");  // a folder, not a database
    auto context = makeContext();
    EXPECT_FALSE(context->initialize());
    EXPECT_FALSE(context->serverClient);
    EXPECT_FALSE(context->communicationMonitor);
}

TEST_F(KvxContextTest, ScanJobManagerIsMadeOnlyWhenAsked) {
    auto context = makeContext();
    ASSERT_TRUE(context->initialize());
    context->updateScanJobManager(settings() + "/", "hash", nullptr, false, true, true);
    EXPECT_FALSE(context->scanJobManager);
    context->updateScanJobManager(settings() + "/", "hash", nullptr, false, true, false);
    EXPECT_TRUE(context->scanJobManager);
}

// A job thread that is still reporting findings when the context ends is
// joined before the events worker it reports to goes.
TEST_F(KvxContextTest, ContextEndsWhileAScanJobReports) {
    const std::string tree = dir.file("tree");
    mkdir(tree.c_str(), 0755);
    // Long files with the finding at their end: the context ends while a
    // file is being scanned and its finding is reported after that.
    const std::string filler(4 << 20, 'a');
    for (int i = 0; i < 8; ++i)
        std::ofstream(tree + "/f" + std::to_string(i) + ".txt") << filler << "\nssn 015-29-6379\n";
    writeOptions("filter_ql=31\n");
    using reply::map;
    using reply::text;
    const reply::Node items =
        map({{"sdr_action", text("1")},
             {"sdr_scan_locations", reply::list(std::vector<std::string>{tree})},
             {"Dar", reply::policy({{"policy-action", text("2")}, {"content", map({{"ssn", map({{"us", text("2")}})}})}})}});
    ASSERT_TRUE(SavedReplies::writeEncrypted(settings() + "/sdr.db",
                                             reply::document(map({{"DataRestResponse", items}}))));
    FileMagic magic("/usr/lib/file/magic.mgc", dir.file("no-fingerprints"));
    cf::setScannerFileMagic(&magic);
    auto context = makeContext();
    ASSERT_TRUE(context->initialize());
    g_kvxContext = context.get();
    context->updateScanJobManager(settings(), "H", capScanResultCallback, false, false, false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (eventCount(31) < 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(eventCount(31), 1);
    double progress = 0;
    ASSERT_TRUE(context->scanJobProgress(progress));
    EXPECT_LT(progress, 100.0) << "the pass is still under way";
    context.reset();
    g_kvxContext = nullptr;
    cf::setScannerFileMagic(nullptr);
    DbConnection jobs(settings() + "/scan_jobs.db");
    EXPECT_EQ(jobs.createStatement("select status from scan_job").firstRow().getInt(0), 2);
}

TEST_F(KvxContextTest, ScanCacheReachesTheNotifierUntilTheContextEnds) {
    mkdir(dir.file("tmp").c_str(), 0700);
    ServerRunner notifier(dir.file("tmp/kvx_client_local_server_" + std::to_string(getuid())));
    ASSERT_TRUE(notifier.startAndWait());
    FakeConsoleUser user(true, getuid(), getgid());
    const cf::ScanContext image("/home/u/a\tb.png", PolicyList(), 3);
    const std::string expected = "OCR_in_progress\t/home/u/a?b.png";
    auto sent = [&] { return std::count(notifier.served.requests.begin(), notifier.served.requests.end(), expected); };
    {
        auto context = makeContext();
        ASSERT_TRUE(context->initialize());
        scan_persist::PersistentScanCache::instance()->notifyOcrInProgress(image);
        EXPECT_TRUE(notifier.served.waitFor([&] { return sent() == 1; }));
    }
    // The context's end stops the cache and unhooks it from the agent.
    const size_t before = notifier.served.count();
    scan_persist::PersistentScanCache::instance()->notifyOcrInProgress(image);
    EXPECT_FALSE(scan_persist::PersistentScanCache::instance()->isStarted());
    EXPECT_FALSE(scan_persist::PersistentScanCache::instance()->pushScanJob("/home/u/a", nullptr, nullptr, 1));
    EXPECT_EQ(notifier.served.count(), before);
}

// A stop that unsets the on-access scanner (and then deletes it) returns
// only once a policy load using it on another thread is done with it; a
// later use finds none.
TEST_F(KvxContextTest, UnsettingTheScannerWaitsForItsUser) {
    auto context = makeContext();
    // Only its address is used: the scanner is never called here.
    alignas(std::max_align_t) static char storage[64];
    auto* scanner = reinterpret_cast<kvx::CapOnAccessScanner*>(storage);
    context->setCapOnAccessScanner(scanner);
    std::promise<void> inUse, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> done{false};
    std::thread user([&] {
        context->withCapOnAccessScanner([&](kvx::CapOnAccessScanner& s) {
            EXPECT_EQ(&s, scanner);
            inUse.set_value();
            released.wait();
            done = true;
        });
    });
    inUse.get_future().wait();
    std::thread stopper([&] {
        context->setCapOnAccessScanner(nullptr);
        EXPECT_TRUE(done.load()) << "unset while a user still held the scanner";
    });
    release.set_value();
    user.join();
    stopper.join();
    bool called = false;
    context->withCapOnAccessScanner([&](kvx::CapOnAccessScanner&) { called = true; });
    EXPECT_FALSE(called);
}
