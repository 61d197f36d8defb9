#pragma once
// A private CUPS scheduler for tests: cupsd in the foreground with its own
// ServerRoot, RequestRoot, cache, state, logs and socket in one temporary
// folder (or a given socket path). CUPS_SERVER points libcups and the lp
// tools at it while the fixture lives. File-backed queues are allowed and
// every request is logged to access_log.

#include <cups/cups.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DaemonProcess.h"
#include "SystemBus.h"
#include "TestUtil.h"

namespace kvx::test {

class Cupsd {
public:
    struct Options {
        std::string socketPath;  // empty: "cups.sock" in the fixture's folder
        std::string serverRoot;  // empty: "etc" in the fixture's folder
        std::string workRoot;    // spool, cache, state and logs; empty: the fixture's folder
        std::string serverBin;   // empty: the scheduler's own programs
        std::string policyLines = "  JobPrivateValues default\n";  // inside the default policy
        bool start = true;                                         // false: only the files are written
    };

    Cupsd() : Cupsd(Options()) {}
    explicit Cupsd(const Options& options)
        : m_socket(options.socketPath.empty() ? m_dir.file("cups.sock") : options.socketPath),
          m_serverRoot(options.serverRoot.empty() ? m_dir.file("etc") : options.serverRoot),
          m_work(options.workRoot.empty() ? m_dir.path() : options.workRoot) {
        const char* old = getenv("CUPS_SERVER");
        m_hadServer = old != nullptr;
        if (old) m_oldServer = old;
        setenv("CUPS_SERVER", m_socket.c_str(), 1);
        if (access("/usr/sbin/cupsd", X_OK) != 0) {
            m_error = "/usr/sbin/cupsd is missing";
            return;
        }
        makeFolders(m_serverRoot + "/ppd");
        for (const char* sub : {"spool/tmp", "cache", "state", "log"}) makeFolders(m_work + "/" + sub);
        makeFolders(m_socket.substr(0, m_socket.rfind('/')));
        std::ofstream(cupsFilesPath()) << "ServerRoot " << serverRoot() << "\nRequestRoot " << requestRoot()
                                       << "\nCacheDir " << m_work << "/cache\nStateDir " << m_work << "/state\nTempDir "
                                       << m_work << "/spool/tmp\nAccessLog " << m_work << "/log/access_log\nErrorLog "
                                       << m_work << "/log/error_log\nPageLog " << m_work
                                       << "/log/page_log\nFileDevice Yes\n"
                                       << (options.serverBin.empty() ? "" : "ServerBin " + options.serverBin + "\n");
        std::ofstream(configPath()) << "Listen " << m_socket
                                    << "\nLogLevel debug\nAccessLogLevel all\nBrowsing No\nWebInterface No\n"
                                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                       "<Policy default>\n"
                                    << options.policyLines
                                    << "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        std::ofstream(ppdPath()) << kPpd;
        if (options.start) start();
    }
    ~Cupsd() {
        stop();
        if (m_hadServer)
            setenv("CUPS_SERVER", m_oldServer.c_str(), 1);
        else
            unsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);  // drops this thread's connection to it
    }
    Cupsd(const Cupsd&) = delete;
    Cupsd& operator=(const Cupsd&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    const std::string& socketPath() const { return m_socket; }
    const std::string& serverRoot() const { return m_serverRoot; }
    std::string requestRoot() const { return m_work + "/spool"; }
    std::string cupsFilesPath() const { return m_serverRoot + "/cups-files.conf"; }
    std::string configPath() const { return m_serverRoot + "/cupsd.conf"; }
    // A small PostScript printer description for `lpadmin -P`.
    std::string ppdPath() const { return m_dir.file("test.ppd"); }
    std::string accessLog() const { return fileText(m_work + "/log/access_log"); }
    std::string errorLog() const { return fileText(m_work + "/log/error_log"); }
    // Lines of access_log naming the IPP operation, e.g. "CUPS-Add-Modify-Printer",
    // once every request answered so far is logged (cupsd logs a request
    // after its answer, and in order: a marker request is waited for).
    size_t requestCount(const std::string& operation) {
        settle();
        return countInLog(operation);
    }

    // "requesting-user-name-allowed" of a queue or class, comma-separated
    // ("all" when the scheduler keeps no list), or "?" when it could not be
    // read. Uses this thread's libcups connection.
    static std::string allowedUsers(const std::string& queue) {
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/printers/%s",
                         queue.c_str());
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ipp_t* reply = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        if (!reply || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
            ippDelete(reply);
            return "?";
        }
        std::string users = "all";
        if (ipp_attribute_t* attr = ippFindAttribute(reply, "requesting-user-name-allowed", IPP_TAG_ZERO)) {
            users.clear();
            for (int i = 0; i < ippGetCount(attr); ++i)
                users += (i ? "," : "") + std::string(ippGetString(attr, i, nullptr));
        }
        ippDelete(reply);
        return users;
    }

    // Starts cupsd in the foreground and waits until it answers; false (with
    // error()) otherwise.
    bool start() {
        m_error.clear();
        unlink(m_socket.c_str());
        if (!m_process.start({"/usr/sbin/cupsd", "-f", "-c", configPath(), "-s", cupsFilesPath()}, {},
                             m_work + "/log/cupsd.out")) {
            m_error = "cupsd did not start";
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!m_process.running()) break;
            if (access(m_socket.c_str(), F_OK) == 0 &&
                runToEnd({"/usr/bin/lpstat", "-r"}).output.find("is running") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_error = "cupsd does not answer: " + fileText(m_work + "/log/cupsd.out") + errorLog();
        m_process.stop();
        return false;
    }
    void stop() { m_process.stop(); }
    bool running() { return m_process.running(); }

    // lpadmin with `args`; its exit code (0 on success).
    int lpadmin(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/sbin/lpadmin"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runToEnd(argv).exitCode();
    }
    // An enabled queue accepting jobs, with the test PPD unless told otherwise.
    bool addQueue(const std::string& name, const std::string& uri, bool withPpd = true) {
        std::vector<std::string> args{"-p", name, "-v", uri, "-E"};
        if (withPpd) args.insert(args.end(), {"-P", ppdPath()});
        return lpadmin(args) == 0;
    }
    bool addToClass(const std::string& queue, const std::string& className) {
        return lpadmin({"-p", queue, "-c", className}) == 0 &&
               runToEnd({"/usr/sbin/cupsenable", className}).exitCode() == 0 &&
               runToEnd({"/usr/sbin/cupsaccept", className}).exitCode() == 0;
    }

private:
    size_t countInLog(const std::string& operation) const {
        std::istringstream lines(accessLog());
        size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(" " + operation + " ") != std::string::npos) ++n;
        return n;
    }
    void settle() {
        if (!m_process.running()) return;
        const size_t before = countInLog("CUPS-Get-Default");
        runToEnd({"/usr/bin/lpstat", "-d"});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (countInLog("CUPS-Get-Default") <= before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    static std::string fileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static constexpr const char* kPpd =
        "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n*PCFileName: \"KVXTEST.PPD\"\n*Manufacturer: \"Test\"\n"
        "*Product: \"(Test)\"\n*ModelName: \"Test Printer\"\n*ShortNickName: \"Test Printer\"\n"
        "*NickName: \"Test Printer\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
        "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n"
        "*TTRasterizer: Type42\n*OpenUI *PageSize/Page Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
        "*DefaultPageSize: A4\n*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
        "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageSize\n"
        "*DefaultImageableArea: A4\n*ImageableArea A4: \"0 0 595 842\"\n*ImageableArea Letter: \"0 0 612 792\"\n"
        "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n*PaperDimension Letter: \"612 792\"\n";

    TempDir m_dir;
    std::string m_socket;
    std::string m_serverRoot;
    std::string m_work;
    std::string m_error;
    bool m_hadServer = false;
    std::string m_oldServer;
    BackgroundProcess m_process;
};

}  // namespace kvx::test
