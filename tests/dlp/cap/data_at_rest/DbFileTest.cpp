/*
 * Checks how file records are filled and compared: from a path on disk, through numbered text
 * properties, and from a database row. Expected values come from outside the record code where
 * possible, such as Python's CRC-32 and literal SQL values. setPath supplies the name, key, time,
 * size and identity that the later comparison tests rely on. The cases build their own temporary
 * folder or plain records, so they share no state; the time zone is process-wide and is put back
 * when its guard goes out of scope.
 */
#include "dlp/cap/data_at_rest/DbFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "DataAtRestTestSupport.h"
#include "TestUtil.h"
#include "db/DbConnection.h"

using kvx::test::TempDir;
using scan_persist::FileInfo;

namespace {

// Local time far from UTC while a test runs.
class TimeZone {
public:
    // Copies the old TZ value before setenv, because the pointer from getenv may not survive the
    // change. tzset makes the C library take up the new zone.
    explicit TimeZone(const char* zone) {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // An unset TZ and an empty one mean different things, so m_had decides between restoring the
    // text and removing the variable.
    ~TimeZone() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(DbFileTest, SetPathReadsUtcTimeSizeAndCrcKey) {
    TempDir dir;
    // A conversion that used local time would give 2024-01-01 14:00:00 below instead of midnight.
    TimeZone zone("Pacific/Kiritimati");  // UTC+14
    // Names with bytes that are not ASCII and a '\' reach the key unchanged.
    for (const std::string name : {"plain.txt", "na\xc3\xafve \\ name", ".hidden"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        kvx::test::writeFile(path, "12345");
        // The time is set after the write, since writing would move it again.
        kvx::test::setMtime(path, 1704067200);  // 2024-01-01 00:00:00 UTC
        kvx::DbFile file(7);
        file.setPath(path);
        EXPECT_EQ(file.file_name, path);
        EXPECT_EQ(file.last_write_time, "2024-01-01 00:00:00");
        EXPECT_EQ(file.file_size, 5);
        // The key is a checksum of the path's bytes, not of the content. It can reach 4294967295,
        // so the comparison is made in 64 bits.
        EXPECT_EQ(file.hash_key, kvx::test::pythonCrc32(path));
        EXPECT_EQ(file.scan_job_id, 7);
        EXPECT_EQ(file.device_number, 0);
        EXPECT_EQ(file.file_identity, FileUtil::FileIdentity::ofPath(path).text());
    }
}

TEST(DbFileTest, SetPathDescribesALinkItselfAndKeepsValuesWhenMissing) {
    TempDir dir;
    // The target's 1000 bytes differ from the link's own length, so a setPath that followed the
    // link would show up.
    kvx::test::writeFile(dir.file("target"), std::string(1000, 'x'));
    ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
    kvx::DbFile link;
    link.setPath(dir.file("link"));
    EXPECT_EQ(link.file_size, 6);  // the length of "target"

    // With no file to examine, the name and key are still set and the device number drops from 5
    // to 0, while the earlier time and size stay.
    kvx::DbFile missing;
    missing.last_write_time = "2020-02-02 02:02:02";
    missing.file_size = 99;
    missing.device_number = 5;
    missing.setPath(dir.file("gone"));
    EXPECT_EQ(missing.file_name, dir.file("gone"));
    EXPECT_EQ(missing.last_write_time, "2020-02-02 02:02:02");
    EXPECT_EQ(missing.file_size, 99);
    EXPECT_EQ(missing.device_number, 0);
    EXPECT_EQ(missing.hash_key, kvx::test::pythonCrc32(dir.file("gone")));
}

TEST(DbFileTest, PropertiesReadAndWriteTheirFields) {
    struct Case {
        uint32_t index;
        const char* stored;
        const char* read;
    };
    // Numeric properties take leading digits after blanks: "123abc" reads back as 123, and text
    // without digits as 0. 18446744073709551615 is the largest unsigned 64-bit value, so index 0
    // can't pass through a signed type.
    const Case cases[] = {
        {0, "  42", "42"},
        {0, "18446744073709551615", "18446744073709551615"},
        {1, "/a/b", "/a/b"},
        {2, "2024-01-01 00:00:00", "2024-01-01 00:00:00"},
        {3, "123abc", "123"},
        {3, "", "0"},
        {4, "7", "7"},
        {5, "abc", "0"},
        {5, "4294967295", "4294967295"},
        {6, "2024-05-08 10:00:00", "2024-05-08 10:00:00"},
        {7, "text of an image", "text of an image"},
        {8, "image/png", "image/png"},
        {9, "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " <- '" + c.stored + "'");
        FileInfo info;
        // Nonzero starting values ensure that a "0" read back from either field was really written
        // by setProperty.
        info.file_size = 55;
        info.scan_count = 3;
        info.setProperty(c.index, c.stored);
        EXPECT_EQ(info.getProperty(c.index), c.read);
    }

    // Index 10 lies past the known properties: the write is ignored and the read gives an empty
    // string.
    FileInfo info;
    info.file_name = "/x";
    info.setProperty(10, "/y");
    EXPECT_EQ(info.getProperty(10), "");
    EXPECT_EQ(info.file_name, "/x");
}

// A record holds for the file it was made of while that file is unchanged:
// not for another file put under its name with the same size and times, nor
// for the same file rewritten with its size and times kept.
TEST(DbFileTest, ARecordDescribesOnlyTheFileItWasMadeOfUnchanged) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& path)> change;
        bool describes;
    };
    // Old and new contents are both 22 bytes long, so the size can't give the change away.
    const Case cases[] = {
        {"unchanged", [](const std::string&) { return true; }, true},
        {"another file renamed over it",
         [](const std::string& path) { return kvx::test::renameOverKeepingTimes(path, "card 4111111111111111\n"); },
         false},
        {"rewritten in place",
         [](const std::string& path) { return kvx::test::rewriteKeepingTimes(path, "card 4111111111111111\n"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("doc.txt");
        kvx::test::writeFile(path, "notes: nothing to see\n");
        kvx::DbFile record;
        record.setPath(path);
        // A record without identity matches nothing, which would let the two changed cases pass
        // without testing anything.
        ASSERT_FALSE(record.file_identity.empty());
        ASSERT_TRUE(c.change(path));
        kvx::DbFile now;
        now.setPath(path);
        // Confirms that time and size still agree, leaving the identity as the only thing that can
        // tell the files apart.
        ASSERT_EQ(now.last_write_time + "|" + std::to_string(now.file_size),
                  record.last_write_time + "|" + std::to_string(record.file_size));
        EXPECT_EQ(record.describes(FileUtil::FileIdentity::ofPath(path)), c.describes);
        EXPECT_EQ(FileInfo(record).isCurrentFor(FileUtil::FileIdentity::ofPath(path)), c.describes);
    }
    // Never an unknown file, nor by a record without identity.
    TempDir dir;
    kvx::test::writeFile(dir.file("a"), "a");
    kvx::DbFile record;
    record.setPath(dir.file("a"));
    EXPECT_FALSE(record.describes(FileUtil::FileIdentity::ofPath(dir.file("missing"))));
    record.file_identity.clear();
    EXPECT_FALSE(record.describes(FileUtil::FileIdentity::ofPath(dir.file("a"))));
}

// Columns are taken by position, so the order of the SELECT matters. NULL becomes 0 in a number
// field and "" in a text field. The MIME type and OCR text aren't among the fourteen and must keep
// their earlier values.
TEST(DbFileTest, ReadRowTakesFourteenColumnsAndLeavesCacheFields) {
    TempDir dir;
    DbConnection db(dir.file("files.db"));
    ASSERT_TRUE(db.isOpen());
    DbStatement select = db.createStatement(
        "SELECT 5, 3735928559, '/d/f', '2024-01-01 00:00:00', 1234, 2, NULL, 'root', 'abc', 4, 77, 9, NULL, "
        "'2049:12:1234:1704067200.000000001:1704067200.000000002'");
    kvx::DbFile file;
    file.mime_type = "text/plain";
    file.ocr_text = "kept";
    ASSERT_TRUE(file.readRow(select.firstRow()));
    EXPECT_EQ(file.id, 5);
    EXPECT_EQ(file.hash_key, 3735928559);
    EXPECT_EQ(file.file_name, "/d/f");
    EXPECT_EQ(file.last_write_time, "2024-01-01 00:00:00");
    EXPECT_EQ(file.file_size, 1234);
    EXPECT_EQ(file.device_number, 2);
    EXPECT_EQ(file.file_attributes, 0);
    EXPECT_EQ(file.owner, "root");
    EXPECT_EQ(file.content_hash, "abc");
    EXPECT_EQ(file.scan_count, 4);
    EXPECT_EQ(file.scan_job_id, 77);
    EXPECT_EQ(file.threat_count, 9);
    EXPECT_EQ(file.scan_date, "");
    EXPECT_EQ(file.file_identity, "2049:12:1234:1704067200.000000001:1704067200.000000002");
    EXPECT_EQ(file.mime_type, "text/plain");
    EXPECT_EQ(file.ocr_text, "kept");

    // An empty row is refused with false before any field is touched.
    kvx::DbFile untouched;
    untouched.file_name = "/keep";
    EXPECT_FALSE(untouched.readRow(DbRow()));
    EXPECT_EQ(untouched.file_name, "/keep");
}
