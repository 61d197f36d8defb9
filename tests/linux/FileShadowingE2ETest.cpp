// A user of the stick writes a file, closes it and, before the running
// daemon has made its shadow copy, swaps the file's folder for a link to a
// folder only root may read that holds a file of the same name. The shadow
// copy, sent to an FTP site or to the management server, and the event's
// size and hash are of the user's file (a blocked one's copy is its
// recovered copy), never of root's. The order is forced: the file's scan is
// held in the PDF converter until the swap is done.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "StickDaemonTest.h"
#include "SystemBus.h"
#include "tools/FtpTestServer.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

constexpr uid_t kUser = 1500;
const char kUserPdf[] = "%PDF-1.4\n% harmless notes of the user\n%%EOF\n";
const char kRootPdf[] = "%PDF-1.4\n% ROOT-ONLY payroll figures, never to leave the machine\n%%EOF\n";
const char kRootMark[] = "ROOT-ONLY payroll";
const char kRootOnly[] = "/var/tmp/kvx-client/root-only";
const char kCard[] = "order paid with 4111111111111111\n";

std::string soapRule(const std::string& method, const std::string& items) {
    return R"({"soap_method": ")" + method + R"(", "reply": {"soap": {"method": ")" + method + R"(", "items": )" +
           items + "}}}";
}

struct Case {
    const char* name;
    bool ftp;      // shadow copies go to an FTP site, else to the server
    bool finding;  // a blocked finding's copy ("mode.cap_shadowing", taken from
                   // the recovered copy), else a traced write's
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class FileShadowingE2ETest : public StickDaemonTest, public ::testing::WithParamInterface<Case> {
protected:
    void fillStick() override {
        const std::string own = std::string(kStick) + "/own";
        ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
        ASSERT_EQ(chown(own.c_str(), kUser, kUser), 0);
    }

    // The item of the uploaded event of `type` for `path`, empty while none.
    std::string uploadedItem(int type, const std::string& path) {
        for (const std::string& item : uploadedItems(type))
            if (item.find("<m:FileName>" + path + "</m:FileName>") != std::string::npos) return item;
        return std::string();
    }
    static std::string element(const std::string& item, const std::string& name) {
        const std::string open = "<m:" + name + ">";
        const size_t at = item.find(open);
        if (at == std::string::npos) return std::string();
        const size_t begin = at + open.size();
        return item.substr(begin, item.find("</m:" + name + ">", begin) - begin);
    }
    // Every request body sent to the server and every file on the FTP site.
    std::string everythingSent(const FtpServer* ftp) {
        std::string sent;
        for (const RecordedRequest& r : m_server->requests()) sent += r.body;
        if (ftp)
            for (const std::string& name : ftp->servedNames()) sent += readFile(ftp->served(name));
        return sent;
    }
};

}  // namespace

TEST_P(FileShadowingE2ETest, AFolderSwappedForALinkAfterTheCloseNeverHasRootShadowItsOwnFile) {
    const Case& c = GetParam();
    makeFolders(kRootOnly, 0700);
    { std::ofstream(std::string(kRootOnly) + "/report.pdf") << kRootPdf; }
    ASSERT_EQ(chmod((std::string(kRootOnly) + "/report.pdf").c_str(), 0600), 0);
    // A finding needs a card number in the converted text; a traced write a clean one.
    HeldProgram converter("/usr/bin/pdftotext", "/var/tmp/kvx-client", c.finding ? kCard : "quarterly notes\n");
    ASSERT_TRUE(converter.ok());
    // The daemon types files with the magic database of its settings folder.
    ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    TestConsoleUser user(*m_paths, "kvxuser", kUser);
    ASSERT_TRUE(user.ok());
    std::unique_ptr<FtpServer> ftp;
    if (c.ftp) ftp.reset(new FtpServer());

    std::string options = "filter_ql=6,29\nshadowing.size.min=0\nshadowing.size.max=100\n";
    options += c.finding ? "mode.cap_shadowing=1\n" : "mode.tracing=1\nmode.shadowing=1\n";
    if (ftp) options += "ftp.url=" + ftp->url("/") + "\n";
    startWithStickPolicy(options, "1", map({{"credit-card", map({{"visa", text("1")}})}}),
                         {soapRule("UploadLogStart", R"({"uploadId": "U-1"})"), soapRule("UploadLogPutPacket", "{}"),
                          soapRule("UploadLogEnd", R"({"uploadCode": "0"})")});
    if (HasFatalFailure()) return;

    const std::string own = std::string(kStick) + "/own";
    const std::string path = own + "/sh0/report.pdf";
    const RunResult written =
        runToEnd(asUser(kUser, {"/bin/sh", "-c", "mkdir \"$1/sh0\" && printf '%s' \"$2\" > \"$1/sh0/report.pdf\"", "sh",
                                own, kUserPdf}));
    ASSERT_EQ(written.exitCode(), 0);
    // The close is being decided: its scan waits in the converter.
    ASSERT_TRUE(converter.waitForStart()) << logSinceStart();
    const RunResult swapped = runToEnd(asUser(
        kUser, {"/bin/sh", "-c", "mv \"$1/sh0\" \"$1/sh0.old\" && ln -s \"$2\" \"$1/sh0\"", "sh", own, kRootOnly}));
    ASSERT_EQ(swapped.exitCode(), 0);
    ASSERT_EQ(readFile(path), kRootPdf) << "the path leads to root's file now";
    ASSERT_TRUE(converter.release());

    // The copy of the user's file, as the site or the server got it.
    if (ftp) {
        std::string name;
        ASSERT_TRUE(eventually([&] {
            for (const std::string& n : ftp->servedNames())
                if (n.size() > 11 && n.compare(n.size() - 11, 11, ".report.pdf") == 0) name = n;
            return !name.empty() && readFile(ftp->served(name)).size() >= sizeof(kUserPdf) - 1;
        })) << logSinceStart();
        EXPECT_EQ(readFile(ftp->served(name)), kUserPdf);
    } else {
        ASSERT_TRUE(waitForRequests("UploadLogEnd", 1)) << logSinceStart();
        std::string packets;
        for (const RecordedRequest& r : requests("UploadLogPutPacket")) packets += r.body;
        EXPECT_NE(packets.find(kUserPdf), std::string::npos) << packets;
    }
    // The event tells of the file written, or nothing of a file it cannot read
    // as scanned (the blocked file is emptied, its path leads elsewhere).
    std::string item;
    const int type = c.finding ? 29 : 6;
    ASSERT_TRUE(eventually([&] { return !(item = uploadedItem(type, path)).empty(); })) << logSinceStart();
    const std::string userCopy = "/var/tmp/kvx-client/user-copy.pdf";
    std::ofstream(userCopy) << kUserPdf;
    if (c.finding) {
        EXPECT_EQ(element(item, "FileHash"), "") << item;
    } else {
        EXPECT_EQ(element(item, "FileSize"), std::to_string(sizeof(kUserPdf) - 1)) << item;
        EXPECT_EQ(element(item, "FileHash"), toolOutput({"/usr/bin/md5sum", userCopy}).substr(0, 32)) << item;
    }
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_EQ(everythingSent(ftp.get()).find(kRootMark), std::string::npos) << "root's file was sent";
}

INSTANTIATE_TEST_SUITE_P(Shadowing, FileShadowingE2ETest,
                         ::testing::Values(Case{"WrittenFileToAnFtpSite", true, false},
                                           Case{"WrittenFileToTheServer", false, false},
                                           Case{"BlockedFindingToTheServer", false, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
