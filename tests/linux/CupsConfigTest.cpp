// The scheduler configuration check on files of a temporary folder, with a
// stand-in for the scheduler's init script and systemctl.

#include "linux/CupsConfig.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "LogCapture.h"
#include "TestUtil.h"

using namespace kvx::test;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CupsConfigParse, Directives) {
    struct Case {
        const char* line;
        const char* name;
        bool slash, block, closing;
        bool found;
        const char* value;
        size_t position;
    } cases[] = {
        {"ServerRoot /etc/cups/", "ServerRoot", true, false, false, true, "/etc/cups", 11},
        {"  RequestRoot /var/spool/cups  ", "RequestRoot", true, false, false, true, "/var/spool/cups", 14},
        {"RequestRoot /", "RequestRoot", true, false, false, false, "", 0},
        {"RequestRoot ab", "RequestRoot", true, false, false, true, "ab", 12},
        {"# ServerRoot /x", "ServerRoot", true, false, false, false, "", 0},
        {"ServerRootX /x", "ServerRoot", true, false, false, false, "", 0},
        {"serverroot /x", "ServerRoot", true, false, false, false, "", 0},
        {"ServerRoot ", "ServerRoot", true, false, false, false, "", 0},
        {"JobPrivateValues\tnone", "JobPrivateValues", false, false, false, false, "", 0},
        {"  JobPrivateValues default", "JobPrivateValues", false, false, false, true, "default", 19},
        {"<Policy default>", "Policy", false, true, false, true, "default", 8},
        {"< Policy  kiosk >", "Policy", false, true, false, true, "kiosk ", 10},
        {"</Policy>", "Policy", false, true, false, false, "", 0},
        {"</Policy>", "Policy", false, true, true, true, "", 0},
        {"  < /Policy  >", "Policy", false, true, true, true, "", 0},
        {"</PolicyX>", "Policy", false, true, true, false, "", 0},
        {"</Location>", "Policy", false, true, true, false, "", 0},
        {"<Policy default>", "Policy", false, false, false, false, "", 0},
    };
    for (const Case& c : cases) {
        std::string value;
        size_t position = 0;
        bool found = CupsConfig::parseDirective(c.line, c.name, value, position, c.slash, c.block, c.closing);
        EXPECT_EQ(found, c.found) << c.line;
        if (found && !c.closing) {
            EXPECT_EQ(value, c.value) << c.line;
            EXPECT_EQ(position, c.position) << c.line;
        }
    }
}

TEST(CupsConfigParse, SplitWordsKeepsEmptyWords) {
    EXPECT_EQ(CupsConfig::splitWords("a  b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(CupsConfig::splitWords("phone"), (std::vector<std::string>{"phone"}));
    EXPECT_EQ(CupsConfig::splitWords(""), (std::vector<std::string>{""}));
}

// A folder with cups-files.conf, cupsd.conf, a spool folder and a stand-in
// init script and systemctl that record their arguments and fail on demand.
class CupsConfigCheck : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(m_dir.file("spool").c_str(), 0700);
        mkdir(m_dir.file("bin").c_str(), 0700);
        const std::string script = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + m_dir.file("calls") + "\n[ -e " +
                                   m_dir.file("fail-") + "$1 ] && exit 3\nexit 0\n";
        for (const char* name : {"bin/cups", "bin/systemctl"}) {
            writeFile(m_dir.file(name), script);
            chmod(m_dir.file(name).c_str(), 0755);
        }
        writeFile(m_dir.file("cupsd"), "");
        writeFile(m_dir.file("cups-files.conf"),
                  "ServerRoot " + m_dir.path() + "/\nRequestRoot " + m_dir.file("spool") + "\n");
        m_env.cupsFilesPath = m_dir.file("cups-files.conf");
        m_env.defaultConfigPath = m_dir.file("default-cupsd.conf");
        m_env.defaultSpoolLocation = m_dir.file("default-spool");
        m_env.initScript = m_dir.file("bin/cups");
        m_env.cupsdPath = m_dir.file("cupsd");
        m_env.systemctlPath = m_dir.file("bin/systemctl");
        m_env.waitMs = 1;
    }
    std::string config() const { return m_dir.file("cupsd.conf"); }
    std::string calls() const { return readAll(m_dir.file("calls")); }
    void failOn(const char* action) { writeFile(m_dir.file(std::string("fail-") + action), ""); }

    TempDir m_dir;
    CupsConfig::Environment m_env;
};

const char kHead[] = "LogLevel warn\n<Location />\n  Order allow,deny\n</Location>\n";

TEST_F(CupsConfigCheck, PoliciesRewrittenOrKept) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // empty: left alone
    } cases[] = {
        {"default", "<Policy default>\n  JobPrivateValues default\n  <Limit All>\n  </Limit>\n</Policy>\n",
         "<Policy default>\n  JobPrivateValues job-originating-host-name job-originating-user-name phone\n"
         "  <Limit All>\n  </Limit>\n</Policy>\n"},
        {"all", "<Policy x>\n\tJobPrivateValues all   \n</Policy>\n",
         "<Policy x>\n\tJobPrivateValues job-originating-host-name job-originating-user-name phone\n</Policy>\n"},
        {"none", "<Policy x>\n  JobPrivateValues none\n</Policy>\n", ""},
        {"public pair", "<Policy x>\n  JobPrivateValues phone job-originating-user-name\n</Policy>\n", ""},
        {"job-name phone", "<Policy x>\n  JobPrivateValues job-name phone\n</Policy>\n",
         "<Policy x>\n  JobPrivateValues phone\n</Policy>\n"},
        {"job-name", "<Policy x>\n  JobPrivateValues job-name\n</Policy>\n",
         "<Policy x>\n  JobPrivateValues none\n</Policy>\n"},
        {"DEFAULT", "<Policy x>\n  JobPrivateValues DEFAULT\n</Policy>\n",
         "<Policy x>\n  JobPrivateValues none\n</Policy>\n"},
        {"two blanks", "<Policy x>\n  JobPrivateValues phone  job-originating-user-name\n</Policy>\n",
         "<Policy x>\n  JobPrivateValues phone job-originating-user-name\n</Policy>\n"},
        {"no line", "<Policy x>\n  <Limit All>\n  </Limit>\n</Policy>\n",
         "<Policy x>\n  JobPrivateValues job-originating-host-name job-originating-user-name phone\n"
         "  <Limit All>\n  </Limit>\n</Policy>\n"},
        {"tab after name is no line", "<Policy x>\n  JobPrivateValues\tall\n</Policy>\n",
         "<Policy x>\n  JobPrivateValues job-originating-host-name job-originating-user-name phone\n"
         "  JobPrivateValues\tall\n</Policy>\n"},
        {"only fine blocks",
         "<Policy a>\nJobPrivateValues none\n</Policy>\n<Policy b>\nJobPrivateValues phone\n</Policy>\n", ""},
        {"second block", "<Policy a>\nJobPrivateValues none\n</Policy>\n<Policy b>\nJobPrivateValues all\n</Policy>\n",
         "<Policy a>\nJobPrivateValues none\n</Policy>\n<Policy b>\n"
         "JobPrivateValues job-originating-host-name job-originating-user-name phone\n</Policy>\n"},
        {"unclosed block", "<Policy a>\nJobPrivateValues all\n</Policy>\n<Policy b>\nJobPrivateValues all\n", ""},
        {"no policy", "Browsing No\n", ""},
        {"empty", "", ""},
        {"too large", "<Policy a>\nJobPrivateValues all\n</Policy>\n" + std::string(150001, '#'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = c.name == std::string("empty") ? "" : kHead + c.before;
        writeFile(config(), before);
        unlink(m_dir.file("calls").c_str());
        unlink((config() + ".kvxBackup").c_str());
        CupsConfig::configureCupsPrivateValues(m_env);
        EXPECT_EQ(CupsConfig::configPath, config());
        EXPECT_EQ(CupsConfig::spoolLocation, m_dir.file("spool"));
        if (c.after.empty()) {
            EXPECT_EQ(readAll(config()), before);
            EXPECT_EQ(calls(), "");
            EXPECT_FALSE(std::ifstream(config() + ".kvxBackup").good());
            continue;
        }
        EXPECT_EQ(readAll(config()), kHead + c.after);
        EXPECT_EQ(readAll(config() + ".kvxBackup"), before);
        EXPECT_EQ(calls(), "cups stop\ncups start\n");
        // The rewritten file is accepted as it is.
        unlink(m_dir.file("calls").c_str());
        CupsConfig::configureCupsPrivateValues(m_env);
        EXPECT_EQ(readAll(config()), kHead + c.after);
        EXPECT_EQ(calls(), "");
    }
}

TEST_F(CupsConfigCheck, UnclosedBlockAndOversizeAreLogged) {
    LogCapture log;
    writeFile(config(), "<Policy a>\nJobPrivateValues all\n");
    CupsConfig::configureCupsPrivateValues(m_env);
    EXPECT_TRUE(log.has("Potential missconfiguration found in '" + config() + "'")) << log.text();
    writeFile(config(), "");
    CupsConfig::configureCupsPrivateValues(m_env);
    EXPECT_TRUE(log.has("File '" + config() + "' is empty")) << log.text();
}

TEST_F(CupsConfigCheck, OwnerAndGroupKeptModeSet) {
    writeFile(config(), "<Policy a>\nJobPrivateValues all\n</Policy>\n");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    ASSERT_EQ(chown(config().c_str(), 7, 12), 0);
    ASSERT_EQ(chmod(config().c_str(), 0644), 0);
    CupsConfig::configureCupsPrivateValues(m_env);
    struct stat st;
    ASSERT_EQ(stat(config().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 7u);
    EXPECT_EQ(st.st_gid, 12u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(std::ifstream(config() + ".temp").good());
}

TEST_F(CupsConfigCheck, PathsFromCupsFiles) {
    struct Case {
        const char* name;
        std::string text;
        std::string config, spool;
    } cases[] = {
        {"request root after server root", "ServerRoot " + m_dir.path() + "/\nRequestRoot " + m_dir.file("spool/"),
         config(), m_dir.file("spool")},
        {"request root first", "RequestRoot " + m_dir.file("spool") + "\nServerRoot " + m_dir.path(), config(),
         m_dir.file("spool")},
        {"first occurrence counts", "RequestRoot " + m_dir.file("spool") + "\nRequestRoot /x\n",
         m_env.defaultConfigPath, m_dir.file("spool")},
        {"one-character value", "RequestRoot /\n", m_env.defaultConfigPath, m_env.defaultSpoolLocation},
        {"missing folders", "ServerRoot /nonexistent\nRequestRoot /nonexistent/spool\n", m_env.defaultConfigPath,
         m_env.defaultSpoolLocation},
        {"too large", "ServerRoot " + m_dir.path() + "\n" + std::string(30000, '#'), m_env.defaultConfigPath,
         m_env.defaultSpoolLocation},
    };
    writeFile(config(), "x\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_env.cupsFilesPath, c.text);
        std::string configPath, spool;
        CupsConfig::getCupsConfigPaths(m_env, configPath, spool);
        EXPECT_EQ(configPath, c.config);
        EXPECT_EQ(spool, c.spool);
    }
    m_env.cupsFilesPath = m_dir.file("missing.conf");
    std::string configPath, spool;
    CupsConfig::getCupsConfigPaths(m_env, configPath, spool);
    EXPECT_EQ(configPath, m_env.defaultConfigPath);
}

TEST_F(CupsConfigCheck, SchedulerCommands) {
    const std::string before = "<Policy a>\nJobPrivateValues all\n</Policy>\n";
    struct Case {
        const char* name;
        bool initScript, cupsd;
        const char* fail;
        std::string calls;
        bool rewritten;
    } cases[] = {
        {"init script", true, true, nullptr, "cups stop\ncups start\n", true},
        {"systemctl", false, true, nullptr, "systemctl stop cups\nsystemctl start cups\n", true},
        {"no scheduler", false, false, nullptr, "", false},
        {"stop fails", true, true, "stop", "cups stop\n", false},
        {"start tried three times", true, true, "start", "cups stop\ncups start\ncups start\ncups start\n", true},
    };
    const CupsConfig::Environment base = m_env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_env = base;
        if (!c.initScript) m_env.initScript = m_dir.file("no-init-script");
        if (!c.cupsd) m_env.cupsdPath = m_dir.file("no-cupsd");
        unlink(m_dir.file("calls").c_str());
        unlink(m_dir.file("fail-stop").c_str());
        unlink(m_dir.file("fail-start").c_str());
        if (c.fail) failOn(c.fail);
        writeFile(config(), before);
        CupsConfig::configureCupsPrivateValues(m_env);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(readAll(config()) != before, c.rewritten);
    }
}

// A write that cannot finish keeps the original and still starts the
// scheduler.
TEST_F(CupsConfigCheck, FailedReplaceKeepsOriginal) {
    const std::string before = "<Policy a>\nJobPrivateValues all\n</Policy>\n";
    writeFile(config(), before);
    // The temporary name is taken by a link: it is not followed.
    ASSERT_EQ(symlink(m_dir.file("elsewhere").c_str(), (config() + ".temp").c_str()), 0);
    LogCapture log;
    CupsConfig::configureCupsPrivateValues(m_env);
    EXPECT_EQ(readAll(config()), before);
    EXPECT_FALSE(std::ifstream(m_dir.file("elsewhere")).good());
    EXPECT_EQ(calls(), "cups stop\ncups start\n");
    EXPECT_FALSE(log.has("Cups has been reconfigured successfully")) << log.text();
}

TEST_F(CupsConfigCheck, FailedRenameKeepsOriginal) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace";
    const std::string before = "<Policy a>\nJobPrivateValues all\n</Policy>\n";
    writeFile(config(), before);
    // A mount point cannot be renamed over (EBUSY).
    ASSERT_EQ(mount(config().c_str(), config().c_str(), nullptr, MS_BIND, nullptr), 0);
    LogCapture log;
    CupsConfig::configureCupsPrivateValues(m_env);
    EXPECT_EQ(readAll(config()), before);
    EXPECT_FALSE(std::ifstream(config() + ".temp").good());
    EXPECT_TRUE(log.has("rename")) << log.text();
    EXPECT_FALSE(log.has("Cups has been reconfigured successfully")) << log.text();
    EXPECT_EQ(calls(), "cups stop\ncups start\n");
    umount(config().c_str());
}

}  // namespace
