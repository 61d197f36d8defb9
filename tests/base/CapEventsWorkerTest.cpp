#include "base/CapEventsWorker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "EventsLogTestSupport.h"
#include "TestUtil.h"
#include "base/FsEvent.h"
#include "base/FsEventCallbacks.h"
#include "base/LogEvent.h"

// Case tables give only the leading fields; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using kvx::test::EventsLogRig;

namespace {

// Waits (at most 20 s, a safety net only) until `done` holds.
template <typename Predicate>
bool waitUntil(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

CapScanFacts onFile(const std::string& name) {
    CapScanFacts scan;
    scan.fileName = name;
    scan.fileSize = 5;
    scan.application = "cp";
    return scan;
}

class CapEventsWorkerTest : public ::testing::Test {
protected:
    CapEventsWorkerTest() : callbacks(rig.devices, *rig.eventsLog, rig.options, nullptr, rig.dir.file("shadow")) {}

    // A worker that records what it asks to be shadowed; the shadow
    // uploader leaves each of those events alone until its copy is made.
    std::unique_ptr<CapEventsWorker> makeWorker() {
        std::unique_ptr<CapEventsWorker> worker(new CapEventsWorker(*rig.eventsLog, callbacks, rig.options));
        worker->setShadowHandler([this](FsEvent& file, int64_t id) {
            EXPECT_TRUE(rig.eventsLog->shadowCopyInProgress(id)) << id;
            std::lock_guard<std::mutex> lock(shadowedLock);
            shadowed.emplace_back(file.getPath(), id);
        });
        return worker;
    }
    void add(CapEventsWorker& worker, const CapScanFacts& scan, bool blocked = false, uint64_t objectId = 0) {
        worker.addCapEvent(scan, "ssn/us", "123-45-6789", 11, blocked, "P1", false, "", objectId);
    }
    // Holds the database until release(), so the worker stalls in the middle
    // of its first finding.
    void stallWorker(CapEventsWorker& worker) {
        hold = rig.database.createStatement("select 1");
        add(worker, onFile("/nowhere/first.txt"));
        ASSERT_TRUE(waitUntil([&] { return worker.queuedCount() == 0; }));
    }
    void release() { hold.close(); }
    std::string rows() {
        return rig.query(
            "select group_concat(event_type || ' ' || file_name, ',') from (select * from events_log "
            "order by event_id)");
    }

    EventsLogRig rig;
    kvx::FsEventCallbacks callbacks;
    std::mutex shadowedLock;
    std::vector<std::pair<std::string, int64_t>> shadowed;
    DbStatement hold;
};

}  // namespace

TEST(CapEventsWorkerTextTest, EventFileName) {
    MailInfo mail;
    mail.sender = "s";
    mail.recipients = "<r>";
    const std::string longPart(2000, 'p');
    struct Case {
        const char* name;
        CapScanFacts scan;
        std::string expected;
    } cases[] = {
        {"part with metadata", {"/home/u/a.zip", 0, "", "b.doc", "", 0, true}, "/home/u/a.zip*[b.doc (Metadata)]"},
        {"part", {"/home/u/a.zip", 0, "", "b.doc"}, "/home/u/a.zip*[b.doc]"},
        {"metadata of the file", {"/home/u/a.zip", 0, "", "", "", 0, true}, "/home/u/a.zip*[ (Metadata)]"},
        {"destination", {"/home/u/a.txt", 0, "", "", "/media/usb/a.txt"}, "/home/u/a.txt -> /media/usb/a.txt"},
        {"mail", {"x", 0, "", "", "", 0, false, false, "", &mail}, "x -- Sender = s Recipients = [r]"},
        {"part name cut at 1023 characters",
         {"/a.zip", 0, "", longPart, "/media/b"},
         ("/a.zip*[" + longPart).substr(0, 1023) + " -> /media/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CapEventsWorker::eventFileName(c.scan), c.expected);
    }
}

// Findings reach the events log with their masked match and event type, and
// stored files are shadowed under the path before any decoration.
TEST_F(CapEventsWorkerTest, StoresAndShadowsFindings) {
    std::unique_ptr<CapEventsWorker> worker = makeWorker();
    CapScanFacts archive = onFile("/home/u/a.zip");
    archive.partName = "b.doc";
    archive.destination = "/media/usb/a.zip";
    add(*worker, archive, true);
    add(*worker, onFile("/home/u/c.txt"), false);
    CapScanFacts finding = onFile("/home/u/d.txt");
    finding.operation = 3;
    add(*worker, finding, false, 17);
    CapScanFacts action = onFile("/home/u/e.txt");
    action.operation = 4;
    add(*worker, action, false, 18);
    CapScanFacts clipboard = onFile("Clipboard");
    clipboard.notAFile = true;
    add(*worker, clipboard, true);
    CapScanFacts hashed = onFile("/home/u/f.txt");
    hashed.hash = "cafe";
    add(*worker, hashed);
    worker->stop();

    EXPECT_EQ(rows(),
              "29 /home/u/a.zip*[b.doc] -> /media/usb/a.zip,28 /home/u/c.txt,31 /home/u/d.txt,32 /home/u/e.txt,"
              "29 Clipboard,28 /home/u/f.txt");
    EXPECT_EQ(rig.query("select file_type, file_size, serial_number, file_hash from events_log where event_id = 1"),
              "ssn/us|XXXXXXX6789|cp|P1||5||");
    EXPECT_EQ(rig.query("select serial_number from events_log where event_type in (31, 32) order by event_id"),
              "17\n18");
    EXPECT_EQ(rig.query("select file_hash from events_log where event_id = 6"), "cafe");
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"/home/u/a.zip", 1}, {"/home/u/c.txt", 2}, {"/home/u/d.txt", 3}, {"/home/u/e.txt", 4}, {"/home/u/f.txt", 6}};
    EXPECT_EQ(shadowed, expected);
    EXPECT_TRUE(rig.eventsLog->shadowCopiesInProgress().empty());
}

// A finding's hash is of the file its scan read, found by its path (before
// any member decoration) only while no link leads there and it is that
// file; the shadower is handed the same file to look for.
TEST_F(CapEventsWorkerTest, AFindingIsHashedAndShadowedAsTheFileScannedOnly) {
    const std::string rootOnly = rig.dir.file("root-only");
    const std::string drop = rig.dir.file("drop");
    const std::string swapped = rig.dir.file("swapped");
    for (const std::string& folder : {rootOnly, drop, swapped}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {drop + "/kept.txt", drop + "/a.zip", swapped + "/notes.txt"})
        std::ofstream(path) << "user's " << path << "\n";
    std::ofstream(rootOnly + "/notes.txt") << "root's notes\n";
    auto scanned = [&](const std::string& path, const std::string& part = "") {
        CapScanFacts scan = onFile(path);
        scan.partName = part;
        scan.file = FileUtil::FileIdentity::ofPath(path);
        return scan;
    };
    const std::vector<CapScanFacts> findings = {scanned(drop + "/kept.txt"), scanned(drop + "/a.zip", "b.doc"),
                                                scanned(swapped + "/notes.txt")};
    const std::string md5Kept = kvx::test::toolOutput({"/usr/bin/md5sum", drop + "/kept.txt"}).substr(0, 32);
    const std::string md5Zip = kvx::test::toolOutput({"/usr/bin/md5sum", drop + "/a.zip"}).substr(0, 32);
    ASSERT_EQ(rename(swapped.c_str(), (swapped + ".old").c_str()), 0);
    ASSERT_EQ(symlink(rootOnly.c_str(), swapped.c_str()), 0);

    std::unique_ptr<CapEventsWorker> worker = makeWorker();
    std::vector<std::string> handed;
    worker->setShadowHandler([&](FsEvent& file, int64_t) {
        for (const CapScanFacts& finding : findings)
            if (file.getIdentity().sameInode(finding.file)) handed.push_back(file.getPath());
    });
    for (const CapScanFacts& finding : findings) add(*worker, finding);
    worker->stop();

    EXPECT_EQ(rig.query("select ifnull(file_hash, 'none') from events_log order by event_id"),
              md5Kept + "\n" + md5Zip + "\n");
    EXPECT_EQ(handed, (std::vector<std::string>{drop + "/kept.txt", drop + "/a.zip", swapped + "/notes.txt"}));
}

// A finding the server does not monitor is neither stored nor shadowed.
TEST_F(CapEventsWorkerTest, UnmonitoredFindingIsNotShadowed) {
    rig.eventsLog->setEventLogFilters("29");
    std::unique_ptr<CapEventsWorker> worker = makeWorker();
    add(*worker, onFile("/home/u/a.txt"), false);
    worker->stop();
    EXPECT_EQ(rows(), "NULL");
    EXPECT_TRUE(shadowed.empty());
}

// The scan that resets data-at-rest discovery removes its stored events at
// once and queues nothing.
TEST_F(CapEventsWorkerTest, DataAtRestResetDeletesItsEvents) {
    for (uint32_t type : {31u, 28u, 32u}) rig.eventsLog->addEvent(LogEvent(type, nullptr));
    std::unique_ptr<CapEventsWorker> worker = makeWorker();
    CapScanFacts reset = onFile("/home/u/a.txt");
    reset.operation = 5;
    add(*worker, reset);
    EXPECT_EQ(worker->queuedCount(), 0u);
    EXPECT_EQ(rig.query("select group_concat(event_type) from events_log"), "28");
}

// While the worker is busy, findings beyond "max_events_in_queue" are
// dropped and the producer never waits.
TEST_F(CapEventsWorkerTest, QueueIsBounded) {
    rig.options.setOptionString("max_events_in_queue", "2", false);
    std::unique_ptr<CapEventsWorker> worker = makeWorker();
    stallWorker(*worker);
    for (const char* name : {"/nowhere/b.txt", "/nowhere/c.txt", "/nowhere/d.txt"}) add(*worker, onFile(name));
    EXPECT_EQ(worker->queuedCount(), 2u);
    release();
    worker->stop();
    EXPECT_EQ(rows(), "28 /nowhere/first.txt,28 /nowhere/b.txt,28 /nowhere/c.txt");
}

TEST_F(CapEventsWorkerTest, QueueLimitBelowOneMeansThousand) {
    for (const char* limit : {"0", "-5"}) {
        SCOPED_TRACE(limit);
        rig.options.setOptionString("max_events_in_queue", limit, false);
        rig.eventsLog->setEventLogFilters(kvx::test::kAllEvents);
        std::unique_ptr<CapEventsWorker> worker = makeWorker();
        stallWorker(*worker);
        for (int i = 0; i < 1001; ++i) add(*worker, onFile("/nowhere/x.txt"));
        EXPECT_EQ(worker->queuedCount(), 1000u);
        rig.eventsLog->setEventLogFilters("");  // let the rest go by quickly
        release();
        worker->stop();
        EXPECT_EQ(worker->queuedCount(), 0u);
    }
}

// Findings still queued when the daemon stops are written, not dropped.
TEST_F(CapEventsWorkerTest, StopWritesQueuedFindings) {
    std::unique_ptr<CapEventsWorker> worker = makeWorker();
    stallWorker(*worker);
    for (const char* name : {"/nowhere/b.txt", "/nowhere/c.txt", "/nowhere/d.txt"}) add(*worker, onFile(name));
    worker->requestStop();
    release();
    worker.reset();
    EXPECT_EQ(rows(), "28 /nowhere/first.txt,28 /nowhere/b.txt,28 /nowhere/c.txt,28 /nowhere/d.txt");
}
