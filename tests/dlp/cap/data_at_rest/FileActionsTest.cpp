// Data-at-rest file actions on real files and a real "scan_jobs.db".

#include "dlp/cap/data_at_rest/FileActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "DataAtRestTestSupport.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "UserMedium.h"
#include "crypt/Md5.h"
#include "db/DbConnection.h"
#include "db/DbSchema.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/data_at_rest/ScanJobManager.h"
#include "util/TimeUtils.h"

namespace {

using kvx::FileActionHost;
using kvx::FileActions;
using kvx::test::exists;
using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::toolOutput;
using kvx::test::unhex;
using kvx::test::writeFile;

const std::string kScript = std::string(KVX_SOURCE_DIR) + "/tests/dlp/cap/data_at_rest/kvx_encrypted.py";
const std::string kKeyHex = "8f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
const uid_t kUser = 65534;

class KeyServices : public cf::DlpAppServicesInterface {
public:
    bool getEncryptedOption(const char* key, std::string& value, const char* passPhrase) override {
        if (std::string(key) != "sdr_fk" || passPhrase != nullptr || !present) return false;
        value = this->key;
        return true;
    }
    int getOptionInt(const char*, int defaultValue) override { return defaultValue; }
    std::string getOptionString(const char*, const char* defaultValue) override { return defaultValue; }

    bool present = true;
    std::string key = unhex(kKeyHex);
};

struct Report {
    uint64_t objId;
    uint32_t operation;
    std::string action, path, result, logHashId;
    bool operator==(const Report& o) const {
        return std::tie(objId, operation, action, path, result, logHashId) ==
               std::tie(o.objId, o.operation, o.action, o.path, o.result, o.logHashId);
    }
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "{" << r.objId << ", " << r.operation << ", '" << r.action << "', '" << r.path << "', '" << r.result
              << "', '" << r.logHashId << "'}";
}

class FileActionsTest : public ::testing::Test {
protected:
    FileActionsTest() : m_db(m_dir.file("scan_jobs.db"), kvx::kScanJobSchema) {
        mkdir(m_dir.file("home").c_str(), 0755);
        m_now = 1700000000;
        FileActionHost host;
        host.database = &m_db;
        host.appServices = &m_services;
        host.addFileAction = [this](const std::string& objId, const std::string& action, int origin,
                                    const std::string& objName, int revert, const std::string& startAt,
                                    const std::string& parameters, const std::string& logHashId) {
            m_added.push_back(objId + "|" + action + "|" + std::to_string(origin) + "|" + objName + "|" +
                              std::to_string(revert) + "|" + startAt + "|" + parameters + "|" + logHashId);
            return true;
        };
        host.reportResult = [this](uint64_t objId, uint32_t op, const std::string& action, const std::string& path,
                                   const std::string& result, const std::string& logHashId) {
            m_reports.push_back({objId, op, action, path, result, logHashId});
        };
        host.underScanRoots = [this](const std::string& path) { return kvx::pathUnderRoots(path, {home()}); };
        host.quarantineFolder = m_dir.file("quarantine/QuarantinedFiles/");
        host.now = [this] { return m_now; };
        m_actions = std::make_unique<FileActions>(std::move(host));
    }

    std::string home() const { return m_dir.file("home"); }
    std::string file(const std::string& name) const { return home() + "/" + name; }

    // A discovered file with threats, as cap_file row `id`, with the MD5 the
    // scan keeps: of `content` when given, else of the file as it is now
    // (none when it is missing or no regular file).
    void discovered(int64_t id, const std::string& path, int threats = 1,
                    const std::optional<std::string>& content = std::nullopt) {
        std::string md5;
        struct stat st;
        if (content) {
            Md5Hex(content->data(), content->size(), md5);
        } else if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            md5 = kvx::test::md5sumOf(path);
        }
        DbStatement s = m_db.createStatement(
            "insert into cap_file (id, hash_key, file_name, last_write_time, scan_count, scan_job_id, threat_count, "
            "content_hash) values (?, 1, ?, '2024-01-01 00:00:00', 1, 1, ?, ?)");
        s.bindInt64(1, id);
        s.bindString(2, path);
        s.bindInt(3, threats);
        s.bindString(4, md5);
        ASSERT_TRUE(s.execute());
    }

    bool run(uint64_t id, const std::string& action, const std::string& objName = "", const std::string& startAt = "",
             int revert = 0, const std::string& dateReceived = "2024-01-01 10:00:00") {
        return m_actions->doFileAction(id, action, objName, dateReceived, revert, startAt, "label=1", "hash-" + action);
    }

    // The file_actions rows: obj_id|action|obj_name|header_hmac|parameters.
    std::vector<std::string> fileActionRows() {
        std::vector<std::string> rows;
        DbStatement s =
            m_db.createStatement("select obj_id, action, obj_name, header_hmac, parameters from file_actions");
        for (DbRow row : s) {
            rows.push_back(std::to_string(row.getInt64(0)) + "|" + row.getText(1) + "|" + row.getText(2) + "|" +
                           row.getText(3) + "|" + row.getText(4));
        }
        return rows;
    }

    std::string timeText(time_t t) {
        std::string out;
        formatTime(&t, out, false, '-', ':');
        return out;
    }

    TempDir m_dir;
    DbConnection m_db;
    KeyServices m_services;
    time_t m_now;
    std::vector<Report> m_reports;
    std::vector<std::string> m_added;
    std::unique_ptr<FileActions> m_actions;
};

TEST_F(FileActionsTest, EncryptThenDecryptWithRevertThenReEncrypt) {
    const std::string plain = file("report.txt");
    writeFile(plain, "twelve bytes");
    discovered(7, plain);

    ASSERT_TRUE(run(7, "1", "server-name"));
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (Report{7, 4, "1", "server-name", "", "hash-1"}));
    EXPECT_FALSE(exists(plain));
    const std::string encrypted = plain + ".kvx_encrypted";
    EXPECT_EQ(readFile(encrypted).size(), 200u);
    toolOutput({kScript, "decrypt", kKeyHex, encrypted, m_dir.file("check")});
    EXPECT_EQ(readFile(m_dir.file("check")), "twelve bytes");
    const std::string md5 = kvx::test::md5sumOf(m_dir.file("check"));
    EXPECT_EQ(fileActionRows(), std::vector<std::string>{"7|1|" + encrypted + "|" + md5 + "|label=1"});

    // Decrypt, and encrypt again 90 minutes after the order arrived.
    ASSERT_TRUE(run(7, "2", "server-name", "", 90, "2024-01-01 10:00:00"));
    EXPECT_EQ(m_reports.back(), (Report{7, 4, "2", "server-name", "", "hash-2"}));
    EXPECT_EQ(readFile(plain), "twelve bytes");
    EXPECT_FALSE(exists(encrypted));
    EXPECT_TRUE(fileActionRows().empty());
    EXPECT_EQ(m_added, std::vector<std::string>{"7|encryptOnTarget|2|" + plain + "|0|2024-01-01 11:30:00||"});

    // The re-encryption row waits for its time, then encrypts the file.
    m_now = 1704108600 - 31;  // 2024-01-01 11:30:00 UTC less 31 s
    EXPECT_FALSE(run(7, "encryptOnTarget", plain, "2024-01-01 11:30:00"));
    EXPECT_TRUE(exists(plain));
    m_now += 1;
    EXPECT_TRUE(run(7, "encryptOnTarget", plain, "2024-01-01 11:30:00"));
    EXPECT_TRUE(exists(encrypted));
    EXPECT_EQ(fileActionRows().size(), 1u);
}

TEST_F(FileActionsTest, DueTime) {
    struct Case {
        int64_t ahead;  // seconds; INT64_MIN for no start time
        bool runs;
    } cases[] = {{INT64_MIN, true}, {-3600, true}, {0, true}, {30, true}, {31, false}, {86400, false}};
    int64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        const std::string plain = file("due" + std::to_string(id));
        writeFile(plain, "due");
        discovered(id, plain);
        const size_t reports = m_reports.size();
        const std::string start = c.ahead == INT64_MIN ? "" : timeText(m_now + c.ahead);
        EXPECT_EQ(run(id, "1", "", start), c.runs);
        EXPECT_EQ(exists(plain), !c.runs);
        EXPECT_EQ(m_reports.size(), reports + (c.runs ? 1 : 0));
        ++id;
    }
}

TEST_F(FileActionsTest, KeyOfWrongLengthFailsAllButQuarantine) {
    struct Case {
        bool present;
        size_t length;
    } keys[] = {{false, 0}, {true, 31}, {true, 33}, {true, 0}};
    int64_t id = 200;
    for (const Case& k : keys) {
        m_services.present = k.present;
        m_services.key = std::string(k.length, 'k');
        for (const char* action : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string(action) + " key " + std::to_string(k.length));
            const std::string plain = file("k" + std::to_string(id));
            writeFile(plain, "keep me");
            discovered(id, plain);
            EXPECT_TRUE(run(id, action));
            ASSERT_FALSE(m_reports.empty());
            EXPECT_EQ(m_reports.back(), (Report{static_cast<uint64_t>(id), 4, "", plain,
                                                "0&&The encryptionKey is not present or has an incorrect length",
                                                std::string("hash-") + action}));
            EXPECT_EQ(readFile(plain), "keep me");
            ++id;
        }
        const std::string plain = file("q" + std::to_string(id));
        writeFile(plain, "to quarantine");
        discovered(id, plain);
        EXPECT_TRUE(run(id, "4"));
        EXPECT_EQ(m_reports.back().result, "");
        ++id;
    }
}

// Actions the agent cannot carry out are answered, not dropped.
TEST_F(FileActionsTest, UnknownActionsAreReportedAsFailures) {
    const std::string plain = file("u");
    writeFile(plain, "untouched");
    discovered(9, plain);
    struct Case {
        const char* action;
        const char* result;
    } cases[] = {{"5", "22&&unknown file action"},
                 {"01", "22&&encryptFile"},
                 {" 1", "22&&encryptFile"},
                 {"decryptOnTarget", "22&&invalid file action"},
                 {"", "22&&empty file action"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_TRUE(run(9, c.action));
        ASSERT_FALSE(m_reports.empty());
        EXPECT_EQ(m_reports.back(), (Report{9, 4, c.action, plain, c.result, std::string("hash-") + c.action}));
    }
    EXPECT_EQ(readFile(plain), "untouched");
}

TEST_F(FileActionsTest, ObjectsNotDiscovered) {
    kvx::test::LogCapture log;
    // Unknown, nameless: nothing to act on, nothing to say.
    EXPECT_TRUE(run(50, "1", ""));
    EXPECT_TRUE(m_reports.empty());
    EXPECT_TRUE(log.has("File: '50' with threats was not found!"));

    // A discovered file without threats does not count either.
    writeFile(file("clean"), "clean");
    discovered(51, file("clean"), 0);
    EXPECT_TRUE(run(51, "3", ""));
    EXPECT_TRUE(exists(file("clean")));

    // The server's name is used only under the scanned folders.
    const std::string outside = m_dir.file("outside");
    writeFile(outside, "not scanned");
    mkdir(file("sub").c_str(), 0755);
    symlink(m_dir.path().c_str(), file("sub/up").c_str());
    for (const std::string& name : {outside, file("sub/up/outside"), file("../outside")}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(run(52, "3", name));
        ASSERT_FALSE(m_reports.empty());
        EXPECT_EQ(m_reports.back().result, "22&&File is outside the scanned folders");
        EXPECT_EQ(readFile(outside), "not scanned");
    }
    writeFile(file("named"), "named");
    EXPECT_TRUE(run(53, "3", file("named")));
    EXPECT_EQ(m_reports.back(), (Report{53, 4, "3", file("named"), "", "hash-3"}));
    EXPECT_FALSE(exists(file("named")));
    EXPECT_TRUE(log.has("File: '53' not found, using received object name: " + file("named")));
}

TEST_F(FileActionsTest, FailuresAreReportedWithCodeAndMessage) {
    const std::string victim = m_dir.file("victim");
    writeFile(victim, "victim");
    struct Case {
        const char* what;
        const char* action;
        std::function<std::string()> prepare;  // the discovered path
        std::string result;
    } cases[] = {
        {"link planted as the file", "1",
         [&] {
             symlink(victim.c_str(), file("l1").c_str());
             return file("l1");
         },
         "40&&Failed to open source file for reading!"},
        {"already encrypted", "1",
         [&] {
             writeFile(file("e1"), "x");
             toolOutput({kScript, "encrypt", "3", kKeyHex, file("e1"), file("e1.enc")});
             writeFile(file("e1"), readFile(file("e1.enc")) + std::string(100, 'p'));
             return file("e1");
         },
         "22&&File is already encrypted!"},
        {"decrypt with another key", "2",
         [&] {
             writeFile(file("d1"), "secret");
             toolOutput({kScript, "encrypt", "3", std::string(64, 'a'), file("d1"), file("d1.kvx_encrypted")});
             unlink(file("d1").c_str());
             return file("d1");
         },
         "22&&Wrong key for decryption!"},
        {"decrypt a missing file", "2", [&] { return file("d2"); }, "2&&Failed to open source file for reading!"},
        {"wipe a missing file", "3", [&] { return file("w1"); }, "2&&"},
        {"wipe a hard link", "3",
         [&] {
             link(victim.c_str(), file("w2").c_str());
             return file("w2");
         },
         "31&&"},
    };
    int64_t id = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.prepare();
        discovered(id, path, 1,
                   std::string(c.what) == "decrypt with another key" ? "secret" : std::optional<std::string>());
        EXPECT_TRUE(run(id, c.action, "name"));
        ASSERT_FALSE(m_reports.empty());
        EXPECT_EQ(m_reports.back(),
                  (Report{static_cast<uint64_t>(id), 4, c.action, "name", c.result, std::string("hash-") + c.action}));
        ++id;
    }
    EXPECT_EQ(readFile(victim), "victim");
    EXPECT_TRUE(fileActionRows().empty());
}

// After the scan, the owner of a scanned folder swaps it for a link to
// another folder holding files of the same names and content: no action
// follows the link, and each failure reaches the server.
TEST_F(FileActionsTest, AFolderSwappedForALinkStopsEveryAction) {
    const std::string victim = m_dir.file("victim");
    for (const std::string& folder : {victim, victim + "/sub", file("docs"), file("docs/sub")})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Case {
        const char* action;
        const char* name;
        const char* result;
    } cases[] = {
        {"1", "enc.txt", "40&&Failed to open source file for reading!"},
        {"2", "dec.txt", "40&&Failed to open source file for reading!"},
        {"3", "wipe.txt", "40&&"},
        {"4", "quar.txt", "40&&Too many levels of symbolic links"},
    };
    std::map<std::string, std::string> kept;  // victim file -> its bytes
    int64_t id = 400;
    for (const Case& c : cases) {
        const std::string content = std::string("ssn of ") + c.name;
        for (const std::string& folder : {victim + "/sub/", file("docs/sub/")}) {
            std::string target = folder + c.name;
            writeFile(target, content);
            if (std::string(c.action) == "2") {
                toolOutput({kScript, "encrypt", "3", kKeyHex, target, target + ".kvx_encrypted"});
                unlink(target.c_str());
                target += ".kvx_encrypted";
            }
            if (folder == victim + "/sub/") kept[target] = readFile(target);
        }
        discovered(id++, file(std::string("docs/sub/") + c.name), 1, content);
    }
    ASSERT_EQ(rename(file("docs").c_str(), file("docs.old").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), file("docs").c_str()), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(file("docs").c_str(), kUser, kUser), 0);  // the folder owner's
    }

    id = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(run(id, c.action, "srv"));
        ASSERT_FALSE(m_reports.empty());
        EXPECT_EQ(m_reports.back().objId, static_cast<uint64_t>(id));
        EXPECT_EQ(m_reports.back().result, c.result);
        ++id;
    }
    for (const auto& [path, bytes] : kept) EXPECT_EQ(readFile(path), bytes) << path;
    EXPECT_FALSE(exists(victim + "/sub/enc.txt.kvx_encrypted"));
    EXPECT_FALSE(exists(victim + "/sub/dec.txt"));
    EXPECT_FALSE(exists(m_dir.file("quarantine/QuarantinedFiles/quar.txt")));
    EXPECT_TRUE(fileActionRows().empty());
}

// A scanned file reached through a link root made in a folder of its own
// (a scan root under /home linked to /var/home) is acted on; through a link
// a user could have placed or changed, it is not.
TEST_F(FileActionsTest, OnlyLinksOfRootsOwnAreFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
    if (kvx::test::onNosuidMount(m_dir.path())) GTEST_SKIP() << "the test folder is on a nosuid mount";
    ASSERT_EQ(mkdir(file("data").c_str(), 0755), 0);
    for (const char* folder : {"user", "shared"}) ASSERT_EQ(mkdir(m_dir.file(folder).c_str(), 0755), 0);
    ASSERT_EQ(chown(m_dir.file("user").c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(m_dir.file("shared").c_str(), 01777), 0);
    struct Link {
        std::string path;
        bool users;
        bool followed;
    } links[] = {
        {m_dir.file("via"), false, true},          // root's, in root's 0700 folder
        {file("mine"), true, false},               // a user's, in root's folder
        {m_dir.file("user/via"), false, false},    // root's, in a user's folder
        {m_dir.file("shared/via"), false, false},  // root's, in a sticky folder all may write
    };
    struct Action {
        const char* code;
        const char* refused;
    } actions[] = {{"1", "40&&Failed to open source file for reading!"},
                   {"2", "40&&Failed to open source file for reading!"},
                   {"3", "40&&"},
                   {"4", "40&&Too many levels of symbolic links"}};
    int64_t id = 600;
    for (const Link& l : links) {
        ASSERT_EQ(symlink(file("data").c_str(), l.path.c_str()), 0);
        if (l.users) {
            ASSERT_EQ(lchown(l.path.c_str(), kUser, kUser), 0);
        }
        for (const Action& a : actions) {
            SCOPED_TRACE(l.path + " action " + a.code);
            const std::string name = "f" + std::to_string(id);
            const std::string content = "ssn of " + name;
            std::string onDisk = file("data/" + name);
            writeFile(onDisk, content);
            if (std::string(a.code) == "2") {
                toolOutput({kScript, "encrypt", "3", kKeyHex, onDisk, onDisk + ".kvx_encrypted"});
                unlink(onDisk.c_str());
                onDisk += ".kvx_encrypted";
            }
            const std::string before = readFile(onDisk);
            discovered(id, l.path + "/" + name, 1, content);
            EXPECT_TRUE(run(id, a.code, "srv"));
            ASSERT_FALSE(m_reports.empty());
            EXPECT_EQ(m_reports.back().objId, static_cast<uint64_t>(id));
            EXPECT_EQ(m_reports.back().result, l.followed ? "" : a.refused);
            if (l.followed) {
                EXPECT_FALSE(exists(onDisk));
            } else {
                EXPECT_EQ(readFile(onDisk), before);
            }
            ++id;
        }
    }
    EXPECT_TRUE(exists(file("data/f601")));  // decrypted through root's link
    EXPECT_EQ(readFile(m_dir.file("quarantine/QuarantinedFiles/f603")), "ssn of f603");
}

// The names of the files in `folder`, with the MD5 of their contents.
std::map<std::string, std::string> filesIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string content = readFile(entry.path().string());
        Md5Hex(content.data(), content.size(), files[entry.path().filename().string()]);
    }
    return files;
}

// A scan location on a user's medium (an image mounted nosuid,nodev as
// udisks mounts it) holds a folder and a link there that claim to be root's,
// the link to a root-only folder under the scan root. No order for a name
// through it, nor the re-encryption of a decrypted file there, which takes
// the file as it is, reaches the root-only folder.
TEST_F(FileActionsTest, RootsLinksOnAUsersMediumLeadNowhere) {
    const std::string unsupported = kvx::test::UserMedium::unsupported();
    if (!unsupported.empty()) GTEST_SKIP() << unsupported;
    const std::string secret = file("private");
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    struct Case {
        int64_t id;
        const char* action;
        const char* name;
        bool recorded;
        const char* refused;
    } cases[] = {
        {700, "1", "enc.txt", false, "40&&Failed to open source file for reading!"},
        {701, "2", "dec.txt", false, "40&&Failed to open source file for reading!"},
        {702, "3", "wipe.txt", false, "40&&"},
        {703, "4", "quar.txt", false, "40&&Too many levels of symbolic links"},
        {704, "encryptOnTarget", "again.txt", true, "40&&Failed to open source file for reading!"},
    };
    for (const Case& c : cases) {
        const std::string path = secret + "/" + c.name;
        writeFile(path, std::string("root's ") + c.name);
        if (std::string(c.action) == "2") {
            toolOutput({kScript, "encrypt", "3", kKeyHex, path, path + ".kvx_encrypted"});
            unlink(path.c_str());
        }
    }
    const auto before = filesIn(secret);

    const int code = kvx::test::inPrivateMounts([&] {
        kvx::test::UserMedium medium(m_dir.file("stick.img"), file("stick"),
                                     kvx::test::forgedRootLink("x", "y", secret));
        ASSERT_TRUE(medium.ok()) << medium.error();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.action);
            const std::string path = medium.mountPoint() + "/x/y/" + c.name;
            if (c.recorded) discovered(c.id, path, 1, std::string("root's ") + c.name);
            EXPECT_TRUE(run(c.id, c.action, path));
            ASSERT_FALSE(m_reports.empty());
            EXPECT_EQ(m_reports.back().objId, static_cast<uint64_t>(c.id));
            EXPECT_EQ(m_reports.back().result, c.refused);
        }
    });
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0) << "failures in the child above";
    EXPECT_EQ(filesIn(secret), before);
    EXPECT_FALSE(exists(m_dir.file("quarantine/QuarantinedFiles/quar.txt")));
}

// A file put in the place of the scanned one (same name, other content) is
// left alone and the server hears why; so is a recorded file without its
// MD5. The re-encryption after a decryption takes the file as its owner left
// it.
TEST_F(FileActionsTest, OnlyTheScannedContentIsActedOn) {
    struct Case {
        const char* action;
        const char* name;
        bool keepHash;
    } cases[] = {
        {"1", "enc", true}, {"2", "dec", true}, {"3", "wipe", true}, {"4", "quar", true}, {"3", "nohash", false}};
    int64_t id = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = file(c.name);
        discovered(id, plain, 1, std::string("scanned"));
        if (!c.keepHash) {
            DbStatement clear = m_db.createStatement("update cap_file set content_hash=NULL where id=?");
            clear.bindInt64(1, id);
            ASSERT_TRUE(clear.execute());
        }
        std::string onDisk = plain;
        writeFile(plain, "replaced");
        if (std::string(c.action) == "2") {
            onDisk += ".kvx_encrypted";
            toolOutput({kScript, "encrypt", "3", kKeyHex, plain, onDisk});
            unlink(plain.c_str());
        }
        const std::string before = readFile(onDisk);
        EXPECT_TRUE(run(id, c.action, "srv"));
        ASSERT_FALSE(m_reports.empty());
        EXPECT_EQ(m_reports.back(),
                  (Report{static_cast<uint64_t>(id), 4, c.action, std::string(c.action) == "4" ? plain : "srv",
                          "116&&File changed since it was scanned", std::string("hash-") + c.action}));
        EXPECT_EQ(readFile(onDisk), before);
        EXPECT_EQ(exists(plain), std::string(c.action) != "2");
        EXPECT_FALSE(exists(plain + (std::string(c.action) == "2" ? "" : ".kvx_encrypted")));
        ++id;
    }
    EXPECT_FALSE(exists(m_dir.file("quarantine/QuarantinedFiles/quar")));
    EXPECT_TRUE(fileActionRows().empty());

    // Decrypted, then edited before the re-encryption falls due.
    const std::string plain = file("edited");
    writeFile(plain, "scanned");
    discovered(id, plain);
    ASSERT_TRUE(run(id, "1"));
    ASSERT_TRUE(run(id, "2", "", "", 1));
    writeFile(plain, "edited by its owner");
    EXPECT_TRUE(run(id, "encryptOnTarget", plain, ""));
    EXPECT_EQ(m_reports.back().result, "");
    toolOutput({kScript, "decrypt", kKeyHex, plain + ".kvx_encrypted", m_dir.file("check")});
    EXPECT_EQ(readFile(m_dir.file("check")), "edited by its owner");
}

TEST_F(FileActionsTest, DecryptsAnEncryptedNameAndKeepsOneRowPerObject) {
    const std::string plain = file("twice");
    writeFile(plain, "first");
    discovered(60, plain);
    ASSERT_TRUE(run(60, "1"));
    // Decrypted by its encrypted name, encrypted again: still one row.
    ASSERT_TRUE(run(61, "2", plain + ".kvx_encrypted"));
    EXPECT_EQ(m_reports.back().result, "");
    EXPECT_EQ(readFile(plain), "first");
    ASSERT_TRUE(run(60, "1"));
    ASSERT_TRUE(run(60, "1"));  // already gone: fails, keeps the row
    EXPECT_EQ(fileActionRows().size(), 1u);
}

TEST_F(FileActionsTest, Quarantine) {
    const std::string folder = m_dir.file("quarantine/QuarantinedFiles");
    struct Case {
        const char* name;
        const char* content;
    } cases[] = {{"doc.txt", "first"}, {"other/doc.txt", "second, same name"}, {"empty", ""}};
    mkdir(file("other").c_str(), 0755);
    int64_t id = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file(c.name), c.content);
        discovered(id, file(c.name));
        EXPECT_TRUE(run(id, "4", "srv"));
        EXPECT_EQ(m_reports.back(), (Report{static_cast<uint64_t>(id), 4, "4", file(c.name), "", "hash-4"}));
        EXPECT_FALSE(exists(file(c.name)));
        ++id;
    }
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(readFile(folder + "/doc.txt"), "first");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    EXPECT_EQ(names.size(), 3u) << "a second file of the same name is kept beside the first";

    // A failed move names its error.
    discovered(80, file("missing"));
    EXPECT_TRUE(run(80, "4"));
    EXPECT_EQ(m_reports.back().result, "2&&No such file or directory");
}

}  // namespace
