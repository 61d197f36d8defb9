#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "CacheTestSupport.h"
#include "LogCapture.h"
#include "util/TimeUtils.h"

using kvx::test::CacheFixture;
using kvx::test::eventually;
using kvx::test::HashRecord;
using kvx::test::md5sumOf;
using kvx::test::writeFile;
using scan_persist::PersistentScanCache;

namespace {

class ServiceTest : public ::testing::Test, public CacheFixture {
protected:
    void SetUp() override { ASSERT_TRUE(cache->start()); }

    cf::ScanContext context(const std::string& path) { return cf::ScanContext(path, PolicyList(), 3); }
    // What the OCR engine answers for `path` from now on.
    void setText(const std::string& path, const std::string& text) {
        std::lock_guard<std::mutex> lock(ocr->mutex);
        ocr->texts[path] = text;
    }
    size_t ocrCallsOf(const std::string& path) {
        std::lock_guard<std::mutex> lock(ocr->mutex);
        return static_cast<size_t>(std::count(ocr->calls.begin(), ocr->calls.end(), path));
    }
    int64_t count(const std::string& table) { return std::stoll(sql("SELECT count(*) FROM " + table)); }
};

std::string nowText() {
    time_t now = time(nullptr);
    std::string text;
    return formatTime(&now, text, false, '-', ':');
}

}  // namespace

TEST_F(ServiceTest, NewFilesAreTypedHashedAndImagesOcrd) {
    writeFile(file("a.txt"), "plain words\n");
    writeFile(file("scan.png"), kvx::test::tinyPng());
    writeFile(file("blank.png"), kvx::test::tinyPng() + " ");
    ocr->texts[file("scan.png")] = "words in the image";
    HashRecord& hashes = hashRecord();
    ASSERT_TRUE(cache->pushScanJob(file("a.txt"), HashRecord::record, &hashes, 5));
    ASSERT_TRUE(cache->pushOcrJob(context(file("scan.png")), 1, nullptr));
    ASSERT_TRUE(cache->pushOcrJob(context(file("blank.png")), 2, nullptr));
    ASSERT_TRUE(
        eventually([&] { return stored(file("a.txt")) && stored(file("scan.png")) && stored(file("blank.png")); }));
    // Requests queue their folder; its pass finds nothing new to OCR.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quiesce();

    EXPECT_EQ(row(file("a.txt")), "text/plain|12|1|" + md5sumOf(file("a.txt")) + "\n");
    EXPECT_EQ(row(file("scan.png")),
              "image/png|" + std::to_string(kvx::test::tinyPng().size()) + "|1|" + md5sumOf(file("scan.png")) + "\n");
    EXPECT_EQ(sql("SELECT f.file_name, v.attribute_id, v.string_val FROM file_obj_value v JOIN file_obj f ON "
                  "f.id = v.file_id ORDER BY f.file_name"),
              file("blank.png") + "|7|---\n" + file("scan.png") + "|7|words in the image\n");
    ASSERT_EQ(hashes.count(), 1u);
    EXPECT_EQ(hashes.calls[0], std::make_pair(file("a.txt"), md5sumOf(file("a.txt"))));
    EXPECT_EQ(count("file_obj"), 3);
    EXPECT_EQ(ocr->callCount(), 2u);
}

TEST_F(ServiceTest, WithoutOcrEngineImagesGetNoText) {
    CacheFixture noOcr(false);
    ASSERT_FALSE(noOcr.cache->ocrAvailable());
    ASSERT_TRUE(noOcr.cache->start());
    writeFile(noOcr.file("scan.png"), kvx::test::tinyPng());
    ASSERT_TRUE(noOcr.cache->pushOcrJob(context(noOcr.file("scan.png")), 1, nullptr));
    ASSERT_TRUE(eventually([&] { return noOcr.stored(noOcr.file("scan.png")); }));
    noOcr.quiesce();
    EXPECT_EQ(noOcr.sql("SELECT count(*) FROM file_obj_value"), "0\n");
}

// A file is neither hashed nor OCRd again while it is the same file
// unchanged. Another file under its name with the same size and times, or
// the file rewritten with them kept, is read again, whether that happened
// after its record was stored or while its image was being OCRd (the record
// then holds for the file that was read, not the one the name now gives).
TEST_F(ServiceTest, OnlyTheSameFileUnchangedIsNotReadAgain) {
    std::string other = kvx::test::tinyPng();
    other[other.size() - 1] ^= 1;
    struct Case {
        const char* name;
        std::function<bool(const std::string& path, const std::string& scratch)> change;
        bool duringOcr;
    };
    const Case cases[] = {
        {"unchanged", nullptr, false},
        {"another file renamed over it",
         [&](const std::string& path, const std::string& scratch) {
             return kvx::test::renameOverKeepingTimes(path, other, scratch);
         },
         false},
        {"rewritten in place",
         [&](const std::string& path, const std::string&) { return kvx::test::rewriteKeepingTimes(path, other); },
         false},
        {"another file renamed over it during its OCR",
         [&](const std::string& path, const std::string& scratch) {
             return kvx::test::renameOverKeepingTimes(path, other, scratch);
         },
         true},
        {"rewritten in place during its OCR",
         [&](const std::string& path, const std::string&) { return kvx::test::rewriteKeepingTimes(path, other); },
         true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own: the passes the requests start walk only it.
        const std::string folder = file("c" + std::to_string(run++));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/scan.png";
        writeFile(path, kvx::test::tinyPng());
        kvx::test::setMtime(path, 1704067200);
        if (c.duringOcr) {
            ocr->setGate(false);
            std::lock_guard<std::mutex> lock(ocr->mutex);
            ocr->holdFromCall = ocr->calls.size();
        }
        const size_t calls = ocr->callCount();
        ASSERT_TRUE(cache->pushOcrJob(context(path), 1, nullptr));
        if (c.duringOcr) {
            // Held in the OCR of the first file, already typed and hashed.
            ASSERT_TRUE(eventually([&] { return ocr->callCount() == calls + 1; }));
            ASSERT_TRUE(c.change(path, dir.file("scan.new")));
            {
                std::lock_guard<std::mutex> lock(ocr->mutex);
                ocr->holdFromCall = SIZE_MAX;
            }
            ocr->setGate(true);
        }
        ASSERT_TRUE(eventually([&] { return stored(path); }));
        const std::string firstId = property(path, scan_persist::kPropId);
        if (c.change && !c.duringOcr) {
            ASSERT_TRUE(c.change(path, dir.file("scan.new")));
        }

        HashRecord& hashes = hashRecord();
        ASSERT_TRUE(cache->pushScanJob(path, HashRecord::record, &hashes, PersistentScanCache::kNoId));
        ASSERT_TRUE(eventually([&] { return hashes.count() == 1; }));
        EXPECT_EQ(hashes.calls[0].second, md5sumOf(path));
        // Read again, by this request or by the pass the first one started
        // (which may also have seen the rewrite half done).
        if (c.change) {
            EXPECT_TRUE(eventually([&] { return ocrCallsOf(path) >= 2; })) << ocrCallsOf(path);
        } else {
            EXPECT_EQ(ocrCallsOf(path), 1u);
        }
        EXPECT_TRUE(eventually([&] { return property(path, scan_persist::kPropContentHash) == md5sumOf(path); }));
        EXPECT_EQ(property(path, scan_persist::kPropId), firstId) << "the row is kept";
    }
}

TEST_F(ServiceTest, UnchangedFileBeforeAnyPassGetsTheCurrentTime) {
    writeFile(file("a.txt"), "a");
    kvx::test::setMtime(file("a.txt"), 1704067200);
    sql("INSERT INTO file_obj (hash_key, file_name, last_write_time, file_size, mime_type, scan_count, scan_date, "
        "content_hash, file_identity) VALUES (" +
        std::to_string(kvx::pathHashKey(file("a.txt"))) + ", '" + file("a.txt") +
        "', '2024-01-01 00:00:00', 1, 'text/plain', 0, '', 'stored', '" +
        FileUtil::FileIdentity::ofPath(file("a.txt")).text() + "')");
    const std::string before = nowText();
    HashRecord& hashes = hashRecord();
    ASSERT_TRUE(cache->pushScanJob(file("a.txt"), HashRecord::record, &hashes, 1));
    ASSERT_TRUE(eventually([&] { return hashes.count() == 1; }));
    quiesce();
    std::string date = sql("SELECT scan_date FROM file_obj");
    ASSERT_FALSE(date.empty());
    EXPECT_GE(date.substr(0, 19), before);
    EXPECT_LE(date.substr(0, 19), nowText());
    EXPECT_EQ(hashes.calls[0].second, "stored");
    // Neighbours are not walked for an unchanged file.
    EXPECT_EQ(sql("SELECT scan_count FROM file_obj"), "1\n");
}

// A changed file keeps its row; nothing read of its former version stays:
// it is typed again (here an image now, so OCRd).
TEST_F(ServiceTest, ChangedFileKeepsItsRowAndIsTypedAgain) {
    writeFile(file("doc"), "first version\n");
    kvx::test::setMtime(file("doc"), 1704067200);
    ASSERT_TRUE(cache->pushScanJob(file("doc"), nullptr, nullptr, 1));
    ASSERT_TRUE(eventually([&] { return stored(file("doc")); }));
    const std::string id = property(file("doc"), 0);

    // Put in place at once, so the folder's pass sees no other version.
    writeFile(dir.file("doc.new"), kvx::test::tinyPng());
    kvx::test::setMtime(dir.file("doc.new"), 1704070800);
    setText(file("doc"), "words in the image");
    ASSERT_EQ(rename(dir.file("doc.new").c_str(), file("doc").c_str()), 0);
    HashRecord& hashes = hashRecord();
    ASSERT_TRUE(cache->pushScanJob(file("doc"), HashRecord::record, &hashes, 1));
    ASSERT_TRUE(eventually([&] { return hashes.count() == 1; }));
    quiesce();
    EXPECT_EQ(sql("SELECT id, last_write_time, file_size, mime_type, content_hash FROM file_obj WHERE file_name='" +
                  file("doc") + "'"),
              id + "|2024-01-01 01:00:00|" + std::to_string(kvx::test::tinyPng().size()) + "|image/png|" +
                  md5sumOf(file("doc")) + "\n");
    EXPECT_EQ(property(file("doc"), scan_persist::kPropOcrText), "words in the image");
    EXPECT_EQ(ocr->callCount(), 1u);
}

// A pass walked the folder, then the file was rewritten before the service
// thread (held in the pass's OCR of an image) took it: what is stored goes
// with the file as it is, its time and size with its hash.
TEST_F(ServiceTest, FileRewrittenAfterThePassWalkedItIsStoredAsItIs) {
    const std::string images = dir.file("images");
    ASSERT_EQ(mkdir(images.c_str(), 0755), 0);
    const std::string image = images + "/scan.png";
    writeFile(image, kvx::test::tinyPng());
    kvx::test::setMtime(image, 1704067200);
    writeFile(file("doc"), "first version\n");
    kvx::test::setMtime(file("doc"), 1704067200);

    // The first OCR waits while the image is touched and the folder of
    // "doc" is asked for: the pass then walks the images first.
    ocr->setGate(false);
    ocr->holdFromCall = 0;
    ASSERT_TRUE(cache->pushScanJob(image, nullptr, nullptr, 1));
    ASSERT_TRUE(eventually([&] { return ocr->callCount() == 1; }));
    kvx::test::setMtime(image, 1704070800);
    ASSERT_TRUE(cache->pushScanJob(file("doc"), nullptr, nullptr, 2));
    {
        std::lock_guard<std::mutex> lock(ocr->mutex);
        ocr->holdFromCall = 1;
    }
    ocr->setGate(false);
    // The pass's OCR of the touched image holds the service thread; "doc"
    // waits behind it, as the pass saw it.
    ASSERT_TRUE(eventually([&] { return ocr->callCount() == 2 && cache->queuedBackgroundFiles() == 1; }));

    writeFile(file("doc"), kvx::test::tinyPng());
    kvx::test::setMtime(file("doc"), 1704070800);
    ocr->setGate(true);
    const std::string expected =
        "2024-01-01 01:00:00|" + std::to_string(kvx::test::tinyPng().size()) + "|" + md5sumOf(file("doc"));
    std::string stored;
    EXPECT_TRUE(eventually([&] {
        std::unique_ptr<scan_persist::IFileInfo> info = cache->getInfo(file("doc"));
        stored = info ? info->getProperty(scan_persist::kPropLastWriteTime) + "|" +
                            info->getProperty(scan_persist::kPropFileSize) + "|" +
                            info->getProperty(scan_persist::kPropContentHash)
                      : std::string();
        return stored == expected;
    })) << stored;
}

// A requested path that is no regular file opened without a link (missing,
// or a link or a FIFO in its place) is not read: nothing is stored, no one
// is called, and the next request is served.
TEST_F(ServiceTest, UnreadableFileStoresNothingAndCallsNoOne) {
    const std::string outside = dir.file("outside.txt");
    writeFile(outside, "another's file\n");
    std::vector<kvx::test::Swap> cases = {{"missing", [](const std::string&) { return 0; }}};
    for (const kvx::test::Swap& swap : kvx::test::swapsFor(outside)) cases.push_back(swap);
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("unreadable" + std::to_string(run));
        const std::string after = file("after" + std::to_string(run++));
        ASSERT_EQ(c.make(path), 0);
        HashRecord& hashes = hashRecord();
        ASSERT_TRUE(cache->pushScanJob(path, HashRecord::record, &hashes, 1));
        writeFile(after, "a");
        ASSERT_TRUE(cache->pushScanJob(after, nullptr, nullptr, 1));
        ASSERT_TRUE(eventually([&] { return stored(after); }));
        EXPECT_FALSE(stored(path));
        EXPECT_EQ(hashes.count(), 0u);
    }
    EXPECT_FALSE(cache->getBasicInfoByHash(md5sumOf(outside)));
}

// A file of a pass that its user swaps for a link or a FIFO after the walk
// listed it, while the service thread is held in the OCR of the image
// before it, is not read: the service goes on, and nothing of what the link
// names is stored.
TEST_F(ServiceTest, FileSwappedAfterThePassListedItIsNotRead) {
    const std::string outside = dir.file("outside.txt");
    writeFile(outside, "another's file\n");
    // Kept until the cache's threads are gone: they log to the end.
    kvx::test::LogCapture log;
    int run = 0;
    for (const kvx::test::Swap& c : kvx::test::swapsFor(outside)) {
        SCOPED_TRACE(c.name);
        const std::string folder = file("pass" + std::to_string(run++));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        writeFile(folder + "/request.txt", "requested\n");
        for (const char* name : {"/p1.png", "/p2.png"}) writeFile(folder + name, kvx::test::tinyPng() + name);
        const size_t calls = ocr->callCount();
        ocr->setGate(false);
        {
            std::lock_guard<std::mutex> lock(ocr->mutex);
            ocr->holdFromCall = calls;
        }
        ASSERT_TRUE(cache->pushScanJob(folder + "/request.txt", nullptr, nullptr, 1));
        // Held in the first image's OCR, with the other one listed: the one
        // queued, or the one after it in the walker's hands.
        ASSERT_TRUE(eventually([&] { return ocr->callCount() == calls + 1 && cache->queuedBackgroundFiles() == 1; }));
        std::string held;
        {
            std::lock_guard<std::mutex> lock(ocr->mutex);
            held = ocr->calls.back();
        }
        const std::string swapped = folder + (held == folder + "/p1.png" ? "/p2.png" : "/p1.png");
        ASSERT_EQ(unlink(swapped.c_str()), 0);
        ASSERT_EQ(c.make(swapped), 0);
        ocr->setGate(true);
        EXPECT_TRUE(eventually([&] { return log.has("Could not open file'" + swapped + "'"); })) << log.text();
        EXPECT_TRUE(eventually([&] { return stored(held); }));
        EXPECT_FALSE(stored(swapped));
    }
    EXPECT_FALSE(cache->getBasicInfoByHash(md5sumOf(outside)));
    quiesce();
}

TEST_F(ServiceTest, MergedScanJobsCallEveryCaller) {
    writeFile(file("busy.png"), kvx::test::tinyPng());
    writeFile(file("x.txt"), "x");
    ocr->setGate(false);
    ASSERT_TRUE(cache->pushOcrJob(context(file("busy.png")), 1, nullptr));
    ASSERT_TRUE(eventually([&] { return ocr->callCount() == 1; }));
    HashRecord& first = hashRecord();
    HashRecord& second = hashRecord();
    EXPECT_TRUE(cache->pushScanJob(file("x.txt"), HashRecord::record, &first, 1));
    EXPECT_TRUE(cache->pushScanJob(file("x.txt"), HashRecord::record, &second, 2));
    ocr->setGate(true);
    ASSERT_TRUE(eventually([&] { return first.count() == 1 && second.count() == 1; }));
    EXPECT_EQ(first.calls[0].second, md5sumOf(file("x.txt")));
    EXPECT_EQ(second.calls[0].second, md5sumOf(file("x.txt")));
}

TEST_F(ServiceTest, OcrDoneAnswersEachNoticeOnceWithASafePath) {
    const std::string tricky = file("a\tb\nc\r.png");
    writeFile(tricky, kvx::test::tinyPng());
    writeFile(file("second.png"), kvx::test::tinyPng() + "2");
    cache->notifyOcrInProgress(context(tricky));
    ASSERT_TRUE(cache->pushOcrJob(context(tricky), 1, nullptr));
    ASSERT_TRUE(eventually([&] { return stored(tricky); }));
    ASSERT_TRUE(cache->pushOcrJob(context(file("second.png")), 1, nullptr));
    ASSERT_TRUE(eventually([&] { return stored(file("second.png")); }));
    const std::string safe = file("a?b?c?.png");
    EXPECT_EQ(hooksSeen.copy(hooksSeen.notices),
              (std::vector<std::string>{"OCR_in_progress\t" + safe, "OCR_done\t" + safe}));
}

TEST_F(ServiceTest, KeptContextScansTheTextAndClearsTheScanCacheWhenClean) {
    for (uint32_t result : {0u, 1u}) {
        SCOPED_TRACE(result);
        const std::string folder = file("f" + std::to_string(result));
        mkdir(folder.c_str(), 0755);
        const std::string path = folder + "/img.png";
        writeFile(path, kvx::test::tinyPng() + std::to_string(result));
        ocr->texts[path] = "text " + std::to_string(result);
        hooksSeen.scanResult = result;
        cf::ScanContext keep = context(path);
        ASSERT_TRUE(cache->pushOcrJob(context(path), 7, &keep));
        ASSERT_TRUE(eventually([&] { return hooksSeen.copy(hooksSeen.scanned).size() == result + 1; }));
        EXPECT_EQ(hooksSeen.copy(hooksSeen.scanned).back(), "text " + std::to_string(result));
    }
    EXPECT_EQ(hooksSeen.copy(hooksSeen.removed), (std::vector<std::string>{file("f0/img.png")}));
    EXPECT_TRUE(hooksSeen.copy(hooksSeen.notices).empty());
}

TEST_F(ServiceTest, BackgroundPassStoresNeighboursOnlyAndPrunesOldRows) {
    const int kFiles = 250;
    for (int i = 0; i < kFiles; ++i) writeFile(file("n" + std::to_string(i)), "neighbour " + std::to_string(i));
    mkdir(file("sub").c_str(), 0755);
    writeFile(file("sub/deep"), "not walked");
    sql("INSERT INTO file_obj (hash_key, file_name, last_write_time, mime_type, scan_date) "
        "VALUES (" +
        std::to_string(kvx::pathHashKey("/gone")) +
        ", '/gone', '2000-01-01 00:00:00', 'text/plain', '2000-01-01 00:00:00')");
    sql("INSERT INTO file_obj_value (file_id, attribute_id, string_val) VALUES (1, 7, 'old text')");
    HashRecord& hashes = hashRecord();
    ASSERT_TRUE(cache->pushScanJob(file("n0"), HashRecord::record, &hashes, 1));
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < kFiles; ++i) {
            if (!stored(file("n" + std::to_string(i)))) return false;
        }
        return !stored("/gone");
    }));
    quiesce();
    EXPECT_FALSE(stored(file("sub/deep")));
    EXPECT_FALSE(stored("/gone"));
    EXPECT_EQ(hashes.count(), 1u);
    EXPECT_EQ(sql("SELECT count(DISTINCT file_name) FROM file_obj"), std::to_string(kFiles) + "\n");
    EXPECT_EQ(sql("SELECT count(*) FROM file_obj WHERE scan_date = '' OR content_hash IS NULL"), "0\n");
    EXPECT_EQ(row(file("n17")), "text/plain|12|1|" + md5sumOf(file("n17")) + "\n");
    EXPECT_TRUE(hooksSeen.copy(hooksSeen.notices).empty());
}

TEST_F(ServiceTest, StopRefusesWorkAndWritesNothingAfterwards) {
    const int kImages = 120;
    for (int i = 0; i < kImages; ++i)
        writeFile(file("i" + std::to_string(i) + ".png"), kvx::test::tinyPng() + std::to_string(i));
    ocr->delayMs = 5;
    ASSERT_TRUE(cache->pushScanJob(file("i0.png"), nullptr, nullptr, 1));
    // Stop in the middle of a pass, with an OCR run under way.
    ASSERT_TRUE(eventually([&] { return ocr->callCount() >= 10; }));
    cache->signalStop();
    cache->waitThreads();
    EXPECT_FALSE(cache->isStarted());
    const std::string after = sql("SELECT count(*), max(id) FROM file_obj");
    const size_t calls = ocr->callCount();
    EXPECT_LT(calls, static_cast<size_t>(kImages));
    EXPECT_FALSE(cache->pushScanJob(file("i1.png"), nullptr, nullptr, 1));
    EXPECT_FALSE(cache->pushOcrJob(context(file("i2.png")), 1, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sql("SELECT count(*), max(id) FROM file_obj"), after);
    EXPECT_EQ(ocr->callCount(), calls);
}

TEST(PersistentScanCacheText, FolderOfAPathIsCutAtTheLastSlashOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/a.txt", "/home/u"}, {"/a.txt", "/"},  {"/home/u/back\\slash", "/home/u"},
        {"dir\\name/f", "dir\\name"}, {"no-slash", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PersistentScanCache::folderOf(c.first), c.second) << c.first;
}

TEST_F(ServiceTest, FoldersQueuedBehindRequestsAreWalkedByOnePass) {
    kvx::test::LogCapture log;
    writeFile(file("busy.png"), kvx::test::tinyPng());
    writeFile(file("n"), "neighbour");
    for (const char* sub : {"a", "b"}) {
        mkdir(file(sub).c_str(), 0755);
        writeFile(file(std::string(sub) + "/req"), "requested");
        writeFile(file(std::string(sub) + "/n"), "neighbour");
    }
    ocr->setGate(false);
    ASSERT_TRUE(cache->pushOcrJob(context(file("busy.png")), 1, nullptr));
    ASSERT_TRUE(eventually([&] { return ocr->callCount() == 1; }));
    ASSERT_TRUE(cache->pushScanJob(file("a/req"), nullptr, nullptr, 1));
    ASSERT_TRUE(cache->pushScanJob(file("b/req"), nullptr, nullptr, 1));
    ocr->setGate(true);
    ASSERT_TRUE(eventually([&] { return stored(file("n")) && stored(file("a/n")) && stored(file("b/n")); }));
    quiesce();
    const std::string text = log.text();
    EXPECT_EQ(log.count("Starting the background discovery thread!"), 1u) << text;
    for (const std::string& folder : {files, file("a"), file("b")}) {
        EXPECT_EQ(log.count("scanning location: '" + folder + "'"), 1u) << folder;
    }
}

TEST_F(ServiceTest, NoTransactionIsOpenWhileAFileIsOcrd) {
    for (const char* name : {"r.png", "n1.png", "n2.png"}) writeFile(file(name), kvx::test::tinyPng() + name);
    // The request and the first neighbour pass; the second neighbour holds.
    ocr->holdFromCall = 2;
    ocr->setGate(false);
    ASSERT_TRUE(cache->pushOcrJob(context(file("r.png")), 1, nullptr));
    ASSERT_TRUE(eventually([&] { return ocr->callCount() == 3; }));
    // Another process can write: no lock is held across the OCR run.
    sql("INSERT INTO file_obj (hash_key, file_name, last_write_time, mime_type) VALUES (1, '/other', '', 'x')");
    ocr->setGate(true);
    ASSERT_TRUE(eventually([&] { return stored(file("n1.png")) && stored(file("n2.png")); }));
    quiesce();
    EXPECT_EQ(count("file_obj"), 4);
}
