// The printer controller: URI, spool-name and printer-description tables, and
// its passes and queue operations against a private cupsd (as root; those
// cases skip otherwise).

#include "linux/CapOnAccessScanner.h"
#include "linux/CupsController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Cupsd.h"
#include "LogCapture.h"
#include "base/KvxContext.h"
#include "base/RightsList.h"
#include "linux/CupsConfig.h"
#include "util/OptionsStore.h"

using namespace kvx::test;

namespace {

TEST(CupsControllerUri, TypeKeyAndSerial) {
    struct Case {
        const char* uri;
        uint32_t type;
        const char* serial;
        const char* key;
    } cases[] = {
        {"usb://Maker/Model?serial=X7Q9", 16, "usb://Maker/Model?serial=X7Q9", "printer_usb://Maker/Model?serial_X7Q9"},
        {"USB://Maker/Model?serial=X7Q9", 45, "USB://Maker/Model?serial=X7Q9", "printer_USB://Maker/Model?serial_X7Q9"},
        {"parallel:/dev/lp0", 16, "parallel:/dev/lp0", "printer_parallel:/dev/lp0"},
        {"cntdbmu://x", 16, "cntdbmu://x", "printer_cntdbmu://x"},
        {"ipp://printer.local/ipp/print", 45, "ipp://printer.local/ipp/print", "printer_ipp://printer.local/ipp/print"},
        {"socket://10.0.0.5:9100", 45, "socket://10.0.0.5:9100", "printer_socket://10.0.0.5:9100"},
        {"usbx:/dev/usb", 45, "usbx:/dev/usb", "printer_usbx:/dev/usb"},
        // Credentials never reach the serial, the key or the device text.
        {"smb://alice:s3cret@server/Queue", 45, "smb://server/Queue", "printer_smb://server/Queue"},
        {"smb://WORKGROUP;alice:p@ss@server/Queue", 45, "smb://server/Queue", "printer_smb://server/Queue"},
        {"ipps://bob@printer:631/ipp/print", 45, "ipps://printer:631/ipp/print",
         "printer_ipps://printer:631/ipp/print"},
        {"ipp://host/q?Password=x&waitjob=false&passwd=y&pwd=z", 45, "ipp://host/q?waitjob=false",
         "printer_ipp://host/q?waitjob_false"},
        {"ipp://host/q?password=x", 45, "ipp://host/q", "printer_ipp://host/q"},
        // An '@' after the host is part of the path.
        {"ipp://host/q@2", 45, "ipp://host/q@2", "printer_ipp://host/q@2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(CupsController::printerType(c.uri), c.type);
        const std::string serial = CupsController::stripUriCredentials(c.uri);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(CupsController::printerStateKey(serial), c.key);
    }
    EXPECT_EQ(CupsController::printerStateKey("Office"), "printer_Office");
}

TEST(CupsControllerSpool, JobIdFromSpoolFileName) {
    struct Case {
        const char* path;
        const char* spool;
        int id;
    } cases[] = {
        {"/var/spool/cups/d00012-001", "/var/spool/cups", 12},
        {"/var/spool/cups/d00012-001", "/var/spool/cups/", 12},
        {"/var/spool/cups/d123456-002", "/var/spool/cups", 123456},
        {"/var/spool/cups/c00012", "/var/spool/cups", -1},
        {"/var/spool/cups/tmp/d00012-001", "/var/spool/cups", -1},
        {"/var/spool/cupsx/d00012-001", "/var/spool/cups", -1},
        {"/var/spool/cups/d00012-", "/var/spool/cups", -1},
        {"/var/spool/cups/d-001", "/var/spool/cups", -1},
        {"/var/spool/cups/d00012-001.tmp", "/var/spool/cups", -1},
        {"/var/spool/cups/d00000-001", "/var/spool/cups", -1},
        {"/var/spool/cups/d99999999999-001", "/var/spool/cups", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CupsController::jobIdFromSpoolPath(c.path, c.spool), c.id) << c.path << " in " << c.spool;
}

// The "*Default" rewrite of a printer description, on real streams.
TEST(CupsControllerPpd, DefaultsFollowTheMarkedChoices) {
    const std::string longLine = "*cupsFilter2: \"" + std::string(3000, 'x') + "\"";
    const std::string longDefault = "*DefaultColorModel: " + std::string(2000, 'G');
    struct Case {
        const char* name;
        std::string in;
        std::map<std::string, std::string> marked;
        std::string out;
        bool changed;
    } cases[] = {
        {"variant of the choice stays",
         "*DefaultPageSize: A4.Fullbleed\n",
         {{"PageSize", "A4"}},
         "*DefaultPageSize: A4.Fullbleed\n",
         false},
        {"other choice replaces",
         "*DefaultPageSize: A4.Fullbleed\n",
         {{"PageSize", "Letter"}},
         "*DefaultPageSize: Letter\n",
         true},
        {"prefix without dot is not a variant",
         "*DefaultPageSize: A4Small\n",
         {{"PageSize", "A4"}},
         "*DefaultPageSize: A4\n",
         true},
        {"size keywords follow PageSize",
         "*DefaultImageableArea: A4\n*DefaultPaperDimension: A4\n",
         {{"PageSize", "Letter"}},
         "*DefaultImageableArea: Letter\n*DefaultPaperDimension: Letter\n",
         true},
        {"PageRegion when no PageSize",
         "*DefaultPageRegion: A4\n",
         {{"PageRegion", "Legal"}},
         "*DefaultPageRegion: Legal\n",
         true},
        {"no marked choice", "*DefaultResolution: 300dpi\n", {}, "*DefaultResolution: 300dpi\n", false},
        {"equal value, tab separator",
         "*DefaultDuplex:\tNone\n",
         {{"Duplex", "None"}},
         "*DefaultDuplex:\tNone\n",
         false},
        {"CR LF, CR and no final end",
         "*A: 1\r\n*DefaultDuplex: None\r*B: 2",
         {{"Duplex", "DuplexNoTumble"}},
         "*A: 1\n*DefaultDuplex: DuplexNoTumble\n*B: 2\n",
         true},
        {"blank lines kept", "\n\n*X\n", {}, "\n\n*X\n", false},
        {"long lines reach the copy whole",
         longLine + "\n" + longDefault + "\n",
         {{"ColorModel", "Gray"}},
         longLine + "\n*DefaultColorModel: Gray\n",
         true},
        {"long unchanged default",
         longDefault + "\r\n",
         {{"ColorModel", std::string(2000, 'G')}},
         longDefault + "\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* in = tmpfile();
        FILE* out = tmpfile();
        ASSERT_TRUE(in && out);
        fwrite(c.in.data(), 1, c.in.size(), in);
        rewind(in);
        bool changed = !c.changed;
        const auto marked = [&c](const std::string& keyword) {
            auto it = c.marked.find(keyword);
            return it == c.marked.end() ? std::string() : it->second;
        };
        EXPECT_TRUE(CupsController::copyPpdDefaults(in, out, marked, changed));
        EXPECT_EQ(changed, c.changed);
        rewind(out);
        std::string copy;
        for (int ch; (ch = getc(out)) != EOF;) copy += static_cast<char>(ch);
        EXPECT_EQ(copy, c.out);
        fclose(in);
        fclose(out);
    }
}

// A right per serial; the types asked for are recorded.
class TableRights : public RightsList {
public:
    uint32_t rightForDevice(uint32_t type, uint32_t, uint32_t, const std::string& serial) override {
        types[serial] = type;
        auto it = rights.find(serial);
        return it == rights.end() ? 0 : it->second;
    }
    std::map<std::string, uint32_t> rights;
    std::map<std::string, uint32_t> types;
};

class CupsControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "cupsd needs root";
        m_cupsd = std::make_unique<Cupsd>();
        ASSERT_TRUE(m_cupsd->ok()) << m_cupsd->error();
        m_options = std::make_unique<OptionsStore>(m_dir.file("settings"), m_dir.file("data"));
    }
    std::string state(const std::string& serial) {
        std::string value;
        m_options->getVolatileOption(CupsController::printerStateKey(serial), value, "not-controlled");
        return value;
    }
    std::vector<std::string> pass() {
        std::vector<std::string> texts;
        EXPECT_TRUE(m_controller.applyPrinterRights(m_rights, *m_options, texts));
        return texts;
    }
    size_t changes() {
        return m_cupsd->requestCount("CUPS-Add-Modify-Printer") + m_cupsd->requestCount("CUPS-Add-Modify-Class");
    }
    // Submits a small text file to queue "q" once per title; the job ids.
    std::vector<int> submitJobs(const std::vector<std::string>& titles) {
        const std::string file = m_dir.file("doc.txt");
        std::ofstream(file) << "text\n";
        std::vector<int> ids;
        for (const std::string& title : titles) {
            const std::string out = runToEnd({"/usr/bin/lp", "-d", "q", "-t", title, file}).output;
            const size_t dash = out.find("q-");
            EXPECT_NE(dash, std::string::npos) << out;
            ids.push_back(dash == std::string::npos ? -1 : atoi(out.c_str() + dash + 2));
        }
        return ids;
    }
    // The spool data file of a job's first document.
    std::string spoolFile(int id) {
        char name[32];
        snprintf(name, sizeof(name), "/d%05d-001", id);
        return m_cupsd->requestRoot() + name;
    }

    TempDir m_dir;
    std::unique_ptr<Cupsd> m_cupsd;
    std::unique_ptr<OptionsStore> m_options;
    TableRights m_rights;
    CupsController m_controller;
};

TEST_F(CupsControllerTest, FirstPassSendsOneChangePerPrinterAndTheNextNone) {
    ASSERT_TRUE(m_cupsd->addQueue("local", "usb://Maker/Model?serial=X7Q9"));
    ASSERT_TRUE(m_cupsd->addQueue("remote", "ipp://printer.invalid/ipp/print", false));
    ASSERT_TRUE(m_cupsd->addQueue("shared", "ipp://alice:s3cret@server/Queue", false));
    ASSERT_TRUE(m_cupsd->addQueue("member", "file:/dev/null"));
    ASSERT_TRUE(m_cupsd->addToClass("member", "group"));
    m_rights.rights = {{"usb://Maker/Model?serial=X7Q9", 1}, {"ipp://server/Queue", 3}, {"file:///dev/null", 1}};
    const size_t before = changes();
    const size_t classesBefore = m_cupsd->requestCount("CUPS-Add-Modify-Class");

    const std::vector<std::string> texts = pass();
    EXPECT_EQ(changes() - before, 5u) << m_cupsd->accessLog();
    EXPECT_EQ(m_cupsd->requestCount("CUPS-Add-Modify-Class") - classesBefore, 1u) << m_cupsd->accessLog();
    EXPECT_EQ(Cupsd::allowedUsers("local"), "all");
    EXPECT_EQ(Cupsd::allowedUsers("remote"), "root");
    EXPECT_EQ(Cupsd::allowedUsers("shared"), "root");  // only right 1 opens a printer
    EXPECT_EQ(Cupsd::allowedUsers("member"), "root");
    EXPECT_EQ(Cupsd::allowedUsers("group"), "all");
    EXPECT_EQ(state("usb://Maker/Model?serial=X7Q9"), "enabled");
    EXPECT_EQ(state("ipp://server/Queue"), "disabled");
    EXPECT_EQ(m_rights.types["usb://Maker/Model?serial=X7Q9"], 16u);
    EXPECT_EQ(m_rights.types["ipp://printer.invalid/ipp/print"], 45u);
    EXPECT_EQ(m_rights.types["ipp://server/Queue"], 45u);

    ASSERT_EQ(texts.size(), 5u);
    const std::string all = ::testing::PrintToString(texts);
    EXPECT_NE(all.find("10\\t0\\t0\\tusb://Maker/Model?serial=X7Q9\\t\\tTest Printer\\t1"), std::string::npos) << all;
    EXPECT_NE(all.find("2d\\t0\\t0\\tipp://server/Queue\\t\\tLocal Raw Printer\\t3"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;

    const size_t afterFirst = changes();
    EXPECT_EQ(pass().size(), 5u);
    EXPECT_EQ(changes(), afterFirst) << m_cupsd->accessLog();

    // The scheduler shows device URIs without credentials; the change must
    // not write that form back over the queue's real URI (saved at stop).
    m_cupsd->stop();
    std::ifstream printersConf(m_cupsd->serverRoot() + "/printers.conf");
    const std::string printers((std::istreambuf_iterator<char>(printersConf)), {});
    EXPECT_NE(printers.find("DeviceURI ipp://alice:s3cret@server/Queue\n"), std::string::npos) << printers;
}

// The PPD goes with the change only when a marked option moves one of its
// defaults (here a user default from lpoptions, read by a fresh libcups
// thread).
TEST_F(CupsControllerTest, PpdIsSentOnlyWhenADefaultChanges) {
    ASSERT_TRUE(m_cupsd->addQueue("plain", "file:/dev/null"));
    ASSERT_TRUE(m_cupsd->addQueue("letter", "file:/dev/null"));
    const std::string ppdFolder = m_cupsd->serverRoot() + "/ppd/";
    const auto ppdOf = [&ppdFolder](const char* name) {
        std::ifstream in(ppdFolder + name + ".ppd");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string plainPpd = ppdOf("plain");
    ASSERT_NE(plainPpd.find("*DefaultPageSize: A4"), std::string::npos);
    const auto copies = [this]() {
        const std::string log = m_cupsd->errorLog();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("Copied PPD file successfully", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    makeFolders(m_dir.file("home/.cups"));
    std::ofstream(m_dir.file("home/.cups/lpoptions")) << "Dest letter PageSize=Letter\n";
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", m_dir.file("home").c_str(), 1);
    const size_t before = copies();
    std::thread([this]() {
        pass();
        cupsSetServer(nullptr);
    }).join();
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");

    EXPECT_EQ(copies() - before, 1u) << m_cupsd->errorLog();
    EXPECT_EQ(ppdOf("plain"), plainPpd);
    const std::string letterPpd = ppdOf("letter");
    EXPECT_NE(letterPpd.find("*DefaultPageSize: Letter\n"), std::string::npos) << letterPpd;
    EXPECT_NE(letterPpd.find("*DefaultImageableArea: Letter\n"), std::string::npos) << letterPpd;
    EXPECT_EQ(Cupsd::allowedUsers("letter"), "root");
}

// The stored state against a new right: only code 1 opens, every other code
// closes, and nothing is sent when the printer is already as wanted.
TEST_F(CupsControllerTest, RightChangesOpenOrCloseAStoredPrinter) {
    const std::string serial = "ipp://printer.invalid/q";
    ASSERT_TRUE(m_cupsd->addQueue("q", serial, false));
    struct Case {
        uint32_t first;
        uint32_t second;
        const char* allowed;
        const char* stored;
        size_t sent;  // by the second pass
    } cases[] = {
        {0, 1, "all", "enabled", 1},    {1, 0, "root", "disabled", 1},    {1, 3, "root", "disabled", 1},
        {1, 10, "root", "disabled", 1}, {1, 1000, "root", "disabled", 1}, {0, 3, "root", "disabled", 0},
        {1, 1, "all", "enabled", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " -> " + std::to_string(c.second));
        m_options->removeOptionsWithPrefix("#v:", false);
        m_rights.rights[serial] = c.first;
        pass();
        const size_t before = changes();
        m_rights.rights[serial] = c.second;
        pass();
        EXPECT_EQ(changes() - before, c.sent);
        EXPECT_EQ(Cupsd::allowedUsers("q"), c.allowed);
        EXPECT_EQ(state(serial), c.stored);
    }
}

// A change that does not reach the scheduler is not stored, so the next pass
// tries again; once accepted it is stored and not sent again. The socket is
// moved away while this thread's default connection (which lists the
// destinations) stays open, so only the change's own connection fails.
TEST_F(CupsControllerTest, FailedChangeIsTriedAgain) {
    const std::string serial = "ipp://printer.invalid/q";
    ASSERT_TRUE(m_cupsd->addQueue("q", serial, false));
    ASSERT_EQ(Cupsd::allowedUsers("q"), "all");
    const std::string socket = m_cupsd->socketPath();
    {
        LogCapture log;
        ASSERT_EQ(rename(socket.c_str(), (socket + ".away").c_str()), 0);
        pass();
        pass();
        ASSERT_EQ(rename((socket + ".away").c_str(), socket.c_str()), 0);
        EXPECT_EQ(log.count("Unable to connect to server: "), 2u) << log.text();
        EXPECT_TRUE(log.has("Disabling printer: q.")) << log.text();
    }
    EXPECT_EQ(state(serial), "not-controlled");
    EXPECT_EQ(Cupsd::allowedUsers("q"), "all");
    const size_t before = changes();

    pass();
    EXPECT_EQ(state(serial), "disabled");
    EXPECT_EQ(Cupsd::allowedUsers("q"), "root");
    pass();
    EXPECT_EQ(changes() - before, 1u) << m_cupsd->accessLog();
}

// Pause and resume reach the named queue as one value: ';' and '$' run
// nothing, and a leading '-' (which the command-line tools read as an
// option: "-hx" is "-h x", another server) names the queue. An unknown queue
// fails, and its resume is tried three times.
TEST_F(CupsControllerTest, PauseAndResumeAQueue) {
    const auto listed = [](const std::string& name, const char* state) {
        return runToEnd({"/usr/bin/lpstat", "-p"}).output.find("printer " + name + " " + state) != std::string::npos;
    };
    size_t sent = 0;
    for (const std::string name : {"odd;name$HOME", "-hx"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(m_cupsd->addQueue(name, "file:/dev/null"));
        EXPECT_TRUE(m_controller.setPrinterEnabled(false, name));
        EXPECT_TRUE(listed(name, "disabled")) << runToEnd({"/usr/bin/lpstat", "-p"}).output;
        EXPECT_TRUE(m_controller.setPrinterEnabled(true, name));
        EXPECT_TRUE(listed(name, "is idle")) << runToEnd({"/usr/bin/lpstat", "-p"}).output;
        ++sent;
        EXPECT_EQ(m_cupsd->requestCount("Pause-Printer"), sent);
        EXPECT_EQ(m_cupsd->requestCount("Resume-Printer"), sent);
    }

    EXPECT_FALSE(m_controller.setPrinterEnabled(false, "missing"));
    EXPECT_FALSE(m_controller.setPrinterEnabled(true, "missing"));
    EXPECT_EQ(m_cupsd->requestCount("Pause-Printer"), sent + 1);
    EXPECT_EQ(m_cupsd->requestCount("Resume-Printer"), sent + 3) << m_cupsd->accessLog();
}

// Jobs held on a paused queue: the first not yet scanned, or the one whose
// spool file was opened; cancelling reports the scheduler's answer.
TEST_F(CupsControllerTest, ChoosesAndCancelsJobs) {
    ASSERT_TRUE(m_cupsd->addQueue("q", "file:/dev/null"));
    ASSERT_TRUE(m_controller.setPrinterEnabled(false, "q"));
    const std::vector<int> ids = submitJobs({"first", "second"});
    ASSERT_EQ(ids.size(), 2u);
    CupsConfig::spoolLocation = m_cupsd->requestRoot();
    KvxContext context(m_dir.file("ctx/settings"), m_dir.file("ctx/data"));
    auto scanning = [&context](std::vector<int> jobs) {
        MutexLocker lock(context.printJobsLock);
        context.printJobs.clear();
        for (int id : jobs) context.printJobs.push_back(PrintJobScan{static_cast<uint32_t>(id), "q", ""});
    };
    struct Case {
        const char* name;
        std::vector<int> scanned;
        std::string path;
        int expected;  // -1: none
        const char* title;
    } cases[] = {
        {"first unscanned", {}, "", ids[0], "first"},
        {"skips scanned", {ids[0]}, "", ids[1], "second"},
        {"all scanned", {ids[0], ids[1]}, "", -1, ""},
        {"by spool file", {}, spoolFile(ids[1]), ids[1], "second"},
        {"spool file of a scanned job", {ids[1]}, spoolFile(ids[1]), -1, ""},
        {"spool file of no active job", {}, spoolFile(ids[1] + 50), -1, ""},
        {"not a spool file", {}, m_cupsd->requestRoot() + "/c00001", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanning(c.scanned);
        int id = 7;
        std::string printer = "x", title = "x";
        EXPECT_EQ(m_controller.getJobAttributes(context, id, printer, title, c.path), c.expected >= 0);
        EXPECT_EQ(id, c.expected);
        EXPECT_EQ(printer, c.expected >= 0 ? "q" : "");
        EXPECT_EQ(title, c.title);
    }
    scanning({});
    CupsConfig::spoolLocation = "/var/spool/cups";

    EXPECT_TRUE(m_controller.cancelJob(ids[0], "q"));
    EXPECT_FALSE(m_controller.cancelJob(ids[0] + 50, "q"));
    int id = 0;
    std::string printer, title;
    EXPECT_TRUE(m_controller.getJobAttributes(context, id, printer, title));
    EXPECT_EQ(id, ids[1]);
}

// The on-access scanner's print steps on held jobs: the copy beside the spool
// file under a cleaned title, the queue paused meanwhile, a blocked job
// cancelled with its files queued for deletion, the queue resumed after. A
// copy that cannot be made (a full spool) leaves nothing and keeps the job
// held until its scan ends.
TEST_F(CupsControllerTest, PrintJobStepsCopyCancelAndRelease) {
    ASSERT_TRUE(m_cupsd->addQueue("q", "file:/dev/null"));
    ASSERT_TRUE(m_controller.setPrinterEnabled(false, "q"));
    // Near the scheduler's limit for a job name (longer ones become "Untitled").
    const std::string longTitle = "/home/u/Docs/a \"$(rm)\" " + std::string(200, 'x') + ".odt";
    const std::vector<int> ids = submitJobs({longTitle, "plan.odt", "full.txt"});
    ASSERT_EQ(ids.size(), 3u);
    CupsConfig::spoolLocation = m_cupsd->requestRoot();
    KvxContext context(m_dir.file("ctx/settings"), m_dir.file("ctx/data"));
    kvx::CapOnAccessScanner scanner(&context);
    struct Case {
        int id;
        bool blocked;
        std::string copyName;
        bool copied;  // false: a descriptor the copy cannot read
    };
    const Case cases[] = {
        {ids[0], true, "_kvxScan_a____rm___" + std::string(54, 'x') + ".pdf", true},
        {ids[1], false, "_kvxScan_plan.odt.pdf", true},
        {ids[2], true, "_kvxScan_full.txt.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string spoolPath = spoolFile(c.id);
        const int fd = c.copied ? open(spoolPath.c_str(), O_RDONLY | O_CLOEXEC)
                                : open(m_cupsd->requestRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const size_t pauses = m_cupsd->requestCount("Pause-Printer");
        const size_t resumesBefore = m_cupsd->requestCount("Resume-Printer");
        cf::PrintJobScan job;
        ASSERT_TRUE(scanner.beginPrintJob(fd, spoolPath, "/usr/lib/cups/filter/texttopdf", job));
        EXPECT_EQ(job.jobId, c.id);
        EXPECT_EQ(job.printerName, "q");
        EXPECT_EQ(job.copyPath, spoolPath + c.copyName);
        EXPECT_EQ(job.copied, c.copied);
        EXPECT_EQ(exists(job.copyPath), c.copied);
        if (c.copied) {
            EXPECT_EQ(readFile(job.copyPath), "text\n");
        }
        EXPECT_EQ(m_cupsd->requestCount("Pause-Printer"), pauses + 1);
        EXPECT_EQ(m_cupsd->requestCount("Resume-Printer"), resumesBefore);
        // A second read of the same job is not scanned again meanwhile.
        cf::PrintJobScan again;
        EXPECT_FALSE(scanner.beginPrintJob(fd, spoolPath, "/usr/lib/cups/filter/texttopdf", again));
        close(fd);

        const size_t resumes = m_cupsd->requestCount("Resume-Printer");
        scanner.endPrintJob(job, c.blocked);
        EXPECT_GE(m_cupsd->requestCount("Resume-Printer"), resumes + 1);
        {
            MutexLocker lock(context.printJobsLock);
            EXPECT_TRUE(context.printJobs.empty());
        }
        MutexLocker lock(context.tempPrintFilesLock);
        std::vector<std::string> queued(context.tempPrintFiles.begin(), context.tempPrintFiles.end());
        EXPECT_EQ(std::find(queued.begin(), queued.end(), job.copyPath) != queued.end(), c.copied);
        char control[32];
        snprintf(control, sizeof(control), "/c%05d", c.id);
        EXPECT_EQ(std::find(queued.begin(), queued.end(), m_cupsd->requestRoot() + control) != queued.end(),
                  c.blocked);
    }
    // The blocked job is gone, the released one still waits on the queue.
    int id = 0;
    std::string printer, title;
    EXPECT_TRUE(m_controller.getJobAttributes(context, id, printer, title));
    EXPECT_EQ(id, ids[1]);
    CupsConfig::spoolLocation = "/var/spool/cups";
}

}  // namespace
