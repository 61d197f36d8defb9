#include "linux/Daemon.h"

#include <sys/stat.h>
#include <QDir>
#include <QLocalSocket>

#include <cerrno>
#include <cinttypes>
#include <ctime>
#include <stdexcept>

#include "base/IpcServer.h"
#include "base/KvxContext.h"
#include "base/LogEvent.h"
#include "base/PeerCheck.h"
#include "crypt/CryptSettings.h"
#include "dlp/cap/filters/FilterScratchFolder.h"
#include "linux/CapOnAccessScanner.h"
#include "linux/ConsoleUser.h"
#include "linux/CupsConfig.h"
#include "linux/session/LocalServerName.h"
#include "mac/kvx/app/IpcRequestHandler.h"
#include "util/Logger.h"

namespace {

const int kAlreadyStarted = 114;
const int kContextFailed = 11;
const uint32_t kUninstallEvent = 37;

void* threadResult(intptr_t value) {
    return reinterpret_cast<void*>(value);
}

}  // namespace

std::mutex Daemon::capScannerLock_;
kvx::CapOnAccessScanner* Daemon::capOnAccessScanner_ = nullptr;

Daemon::Daemon(int argc, char** argv)
    : QObject(nullptr),
      kvx::Service<Application>(argc, argv, kServiceName),
      ipcServerThread_(IpcServer::kDaemonSocket) {
    setServiceDescription(
        QCoreApplication::translate("Daemon", "%1 enforces data loss prevention policies on this computer.")
            .arg(kApplicationName));
    setServiceFlags(Default);
    setServiceVersion(kVersion);
}

Daemon::~Daemon() = default;

void Daemon::makeApplication(int& argc, char** argv) {
    QCoreApplication::setApplicationName(kApplicationName);
    QCoreApplication::setApplicationVersion(kVersion);
    QCoreApplication::setOrganizationDomain(kOrganizationDomain);
    QCoreApplication::setOrganizationName(kOrganizationName);
    Application* app = new Application(argc, argv);
    setApplication(app);
    connect(app, &Application::QtSigTerm, this, &Daemon::OnQtSigTerm);
    connect(app, &Application::QtSigInt, this, &Daemon::OnQtSigInt);
    connect(app, &Application::QtSigHup, this, &Daemon::OnQtSigHup);
    connect(app, &Application::QtSigUsr2, this, &Daemon::OnQtSigUsr2);
}

void Daemon::start() {
    if (runKvx() != 0) {
        KVX_LOG_ERROR("failed to start KVX Client daemon");
        throw std::runtime_error("failed to start KVX Client daemon");
    }
}

void Daemon::stop() {
    stopKvx();
}

void Daemon::onServiceCommand(int code) {
    ShowInfoMessageDbg(QString("Got command with code: %1").arg(code));
}

// The administrator's cipher keys, before anything reads saved replies or
// options. No file is the normal case: the built-in defaults stay.
static void loadAdministratorKeys() {
    const std::string path = std::string(OptionsStore::kSettingsFolder) + "/" + Daemon::kCryptKeyFileName;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) return;
    if (kvx::loadCryptKeyFile(path)) KVX_LOG_INFO("Cipher keys loaded from %s", path.c_str());
}

int Daemon::runKvx() {
    if (kvxContext_) {
        KVX_LOG_WARN("daemon already started");
        return kAlreadyStarted;
    }
    int result = 0;
    {
        time_t now = time(nullptr);
        struct tm utc {};
        gmtime_r(&now, &utc);
        KVX_LOG_INFO("Start Ombrexa, version: %s at: %04d-%02d-%02d %02d:%02d:%02d UTC", kVersion, utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    }
    CupsConfig::configureCupsPrivateValues();
    loadAdministratorKeys();
    // Made (and an earlier run's leftovers removed) before any filter runs.
    cf::ScratchFolder::instance().path();

    KVX_LOG_INFO("initialize KVX context");
    kvxContext_ = new KvxContext();
    g_kvxContext = kvxContext_;
    if (!kvxContext_->initialize()) {
        KVX_LOG_ERROR("initialize KVX context Error");
        result = kContextFailed;
        goto failed;
    }
    KVX_LOG_INFO("initialize KVX context OK");

    KVX_LOG_INFO("create server communication thread.");
    result = pthread_create(&serverCommunicationThread_, nullptr, serverCommunicationThreadProc, kvxContext_);
    if (result != 0) {
        serverCommunicationThread_ = 0;
        KVX_LOG_ERROR("create server communication thread Error: %d", result);
        goto failed;
    }
    KVX_LOG_INFO("create server communication thread OK");

    KVX_LOG_INFO("start ipc server thread");
    ipcServerThread_.start(IpcRequestHandler::handlePipeEvent, kvxContext_);
    KVX_LOG_INFO("start ipc server thread OK");

    KVX_LOG_INFO("create device events thread");
    result = pthread_create(&deviceEventsThread_, nullptr, deviceEventsThreadProc, kvxContext_);
    if (result != 0) {
        deviceEventsThread_ = 0;
        KVX_LOG_ERROR("create device events thread Error: %d", result);
        goto failed;
    }
    KVX_LOG_INFO("create device events thread OK");

    kvxContext_->appServices.buildTimePolSchedule();

    KVX_LOG_INFO("create device checker thread.");
    result = pthread_create(&deviceCheckerThread_, nullptr, deviceCheckerThread, kvxContext_);
    if (result != 0) {
        deviceCheckerThread_ = 0;
        KVX_LOG_ERROR("create device checker thread Error: %d", result);
        goto failed;
    }
    KVX_LOG_INFO("create device checker thread OK");

    KVX_LOG_INFO("enable notifications");
    connect(&kvxContext_->eventsLog, &kvx::EventsLog::DeviceBlocked, this, &Daemon::OnDeviceBlocked,
            Qt::QueuedConnection);
    KVX_LOG_INFO("enable notifications OK");

    result = pthread_create(&logsUploadThread_, nullptr, logsUploadThreadProc, kvxContext_);
    if (result != 0) {
        logsUploadThread_ = 0;
        KVX_LOG_ERROR("Failed to create log upload thread. Error: %d", result);
        goto failed;
    }

    {
        std::string hash;
        kvxContext_->optionsStore.getOptionString("sdr_hash", hash, "");
        std::string folder;
        if (!hash.empty() && kvxContext_->optionsStore.getSettingsFolderBase(folder)) {
            kvxContext_->updateScanJobManager(folder, hash, capScanResultCallback, false, true, false);
        }
    }

    KVX_LOG_INFO("daemon started");
    return 0;

failed:
    stopKvx();
    KVX_LOG_ERROR("failed to start daemon; err: %d", result);
    return result;
}

void Daemon::stopKvx() {
    if (!kvxContext_) {
        KVX_LOG_WARN("daemon already stopped");
        return;
    }
    // Cancels every pending server request and keeps new ones from starting.
    g_serviceStopping.store(true);
    KVX_LOG_INFO("stopping the Ombrexa daemon");
    // The server thread leaves its loop meanwhile; it is joined last.
    kvxContext_->stateMachine.stop();

    kvx::CapOnAccessScanner* scanner = nullptr;
    {
        std::lock_guard<std::mutex> lock(capScannerLock_);
        scanner = capOnAccessScanner_;
        capOnAccessScanner_ = nullptr;
    }
    if (scanner) {
        KVX_LOG_INFO("requesting capOnAccessScanner_ to stop");
        disconnect(&kvxContext_->kextClient.diskDeviceManager(), &DiskDeviceManager::Mounted, scanner,
                   &kvx::CapOnAccessScanner::AddDevice);
        scanner->RequestStop();
        KVX_LOG_INFO("waiting for capOnAccessScanner_ to stop");
        scanner->Wait();
        KVX_LOG_INFO("capOnAccessScanner_ stopped");
        kvxContext_->setCapOnAccessScanner(nullptr);
        delete scanner;
    }

    KVX_LOG_INFO("disable notifications");
    disconnect(&kvxContext_->eventsLog, &kvx::EventsLog::DeviceBlocked, this, &Daemon::OnDeviceBlocked);

    void* exitCode = nullptr;
    if (logsUploadThread_) {
        KVX_LOG_INFO("requesting logs upload thread to stop.");
        kvxContext_->logsUpload.stop();
        KVX_LOG_INFO("waiting for logs upload thread to stop");
        pthread_join(logsUploadThread_, &exitCode);
        logsUploadThread_ = 0;
        KVX_LOG_INFO("logs upload thread stopped; exit code: %p", exitCode);
    }
    if (deviceCheckerThread_) {
        KVX_LOG_INFO("requesting device checker thread to stop.");
        kvxContext_->deviceStatusChecker.stop();
        KVX_LOG_INFO("waiting for device checker thread to stop");
        pthread_join(deviceCheckerThread_, &exitCode);
        deviceCheckerThread_ = 0;
        KVX_LOG_INFO("device checker thread stopped; exit code: %p", exitCode);
    }
    if (deviceEventsThread_) {
        KVX_LOG_INFO("cancel listening to device events");
        kvxContext_->kextClient.cancelListenDeviceEvents();
        KVX_LOG_INFO("save device events thread data");
        kvxContext_->devicesList.save();
        kvxContext_->fileWhiteList.save();
        KVX_LOG_INFO("save device events thread data OK");
        KVX_LOG_INFO("waiting for device events thread to stop");
        pthread_join(deviceEventsThread_, &exitCode);
        deviceEventsThread_ = 0;
        KVX_LOG_INFO("device events thread stopped; exit code: %p", exitCode);
    }

    KVX_LOG_INFO("requesting ipc server thread to stop.");
    ipcServerThread_.stop();
    KVX_LOG_INFO("waiting for ipc server thread to stop");
    ipcServerThread_.wait();
    KVX_LOG_INFO("ipc server stopped");

    if (serverCommunicationThread_) {
        KVX_LOG_INFO("requesting server communication thread to stop.");
        kvxContext_->stateMachine.stop();
        KVX_LOG_INFO("waiting for server communication thread to stop");
        pthread_join(serverCommunicationThread_, &exitCode);
        serverCommunicationThread_ = 0;
        KVX_LOG_INFO("server communication thread stopped; exit code: %p", exitCode);
    }

    KVX_LOG_INFO("stopping the notifier messages");
    IpcServer::stopNotifierPushes();

    delete kvxContext_;
    kvxContext_ = nullptr;
    g_kvxContext = nullptr;
    KVX_LOG_INFO("daemon stopped");
}

void* Daemon::serverCommunicationThreadProc(void* context) {
    KvxContext* kvxContext = static_cast<KvxContext*>(context);
    if (!kvxContext->serverClient) return threadResult(0);
    return threadResult(kvxContext->stateMachine.run(kvxContext));
}

void* Daemon::deviceEventsThreadProc(void* context) {
    KvxContext* kvxContext = static_cast<KvxContext*>(context);
    DeviceListEvent sink(kvxContext->devicesList, kvxContext->eventsLog);
    return threadResult(kvxContext->kextClient.listenForDeviceEvents(DevicesList::onDeviceListChanged, &sink));
}

void* Daemon::deviceCheckerThread(void* context) {
    KvxContext* kvxContext = static_cast<KvxContext*>(context);
    {
        // No scanner is made once the stop has begun: the stop looks for it
        // under the same lock right after setting the stopping flag.
        std::lock_guard<std::mutex> lock(capScannerLock_);
        if (!capOnAccessScanner_ && !g_serviceStopping.load()) {
            DiskDeviceManager& disks = kvxContext->kextClient.diskDeviceManager();
            const QStringList mountPoints = disks.GetMountedDevices();
            for (const QString& mountPoint : mountPoints) {
                kvxContext->devicesList.findDeviceByPath(mountPoint.toStdString());
            }
            KVX_LOG_INFO("Start cap on access scanner");
            kvx::CapOnAccessScanner* scanner = new kvx::CapOnAccessScanner(kvxContext);
            capOnAccessScanner_ = scanner;
            // Decisions' deadlines have a unit of their own, by default the
            // daemon's: tests shorten the server link's waits, not these.
            const int unitMs = kvxContext->optionsStore.getOptionInt("time_unit_ms", 1000);
            scanner->SetTimeUnitMs(
                static_cast<uint32_t>(kvxContext->optionsStore.getOptionInt("onaccess_time_unit_ms", unitMs)));
            // Files one user may have open for writing on removable media.
            const int writersCap = kvxContext->optionsStore.getOptionInt(
                "onaccess_writers_cap", static_cast<int>(kvx::FilesystemMonitor::kDefaultWritersCap));
            if (writersCap > 0) scanner->SetWritersCap(static_cast<size_t>(writersCap));
            scanner->Start();
            kvxContext->setCapOnAccessScanner(scanner);
            for (const QString& mountPoint : mountPoints) {
                KVX_LOG_INFO("FilesystemMonitor adding mounted removable device: %s", qPrintable(mountPoint));
                scanner->AddPath(mountPoint.toUtf8().constData(), true);
            }
            // The main thread deletes it at stop.
            if (QCoreApplication::instance()) scanner->moveToThread(QCoreApplication::instance()->thread());
            QObject::connect(&disks, &DiskDeviceManager::Mounted, scanner, &kvx::CapOnAccessScanner::AddDevice,
                             Qt::DirectConnection);
            if (!kvxContext->scannerConfig.isEmpty()) scanner->AddFixedPaths();
        }
    }
    kvxContext->deviceStatusChecker.doCheck(kvxContext);
    return threadResult(0);
}

void* Daemon::logsUploadThreadProc(void* context) {
    KvxContext* kvxContext = static_cast<KvxContext*>(context);
    return threadResult(kvxContext->logsUpload.run(kvxContext));
}

void Daemon::stopOnSignal() {
    stop();
    KVX_LOG_INFO("stopped");
    if (application()) {
        KVX_LOG_INFO("quitting");
        application()->quit();
    }
}

void Daemon::OnQtSigTerm() {
    KVX_LOG_INFO("got QtSigTerm; stopping...");
    stopOnSignal();
}

void Daemon::OnQtSigInt() {
    KVX_LOG_INFO("got QtSigInt; stopping...");
    stopOnSignal();
}

void Daemon::OnQtSigHup() {
    KVX_LOG_INFO("got QtSigHup; stopping...");
    stopOnSignal();
}

void Daemon::OnQtSigUsr2() {
    KVX_LOG_INFO("got QtSigUsr2; uninstall...");
    if (!kvxContext_) {
        KVX_LOG_WARN("the daemon is stopped; no uninstall event recorded");
        return;
    }
    LogEvent event(kUninstallEvent, nullptr);
    kvxContext_->eventsLog.addEvent(event);
}

void Daemon::OnDeviceBlocked(QString vendorName, QString productName) {
    ShowInfoMessage(QCoreApplication::translate("Daemon",
                                                "The unauthorized device: %1, %2 was connected to this computer. "
                                                "Remove the device now or contact the computer's administrator for "
                                                "authorization.")
                        .arg(vendorName, productName));
}

void Daemon::SendMsgToClientGui(const QString& text) {
    QString name;
    if (!GetGuiLocalServerName(name, true)) {
        KVX_LOG_WARN("failed to get localServerName; user will not be notified");
        return;
    }
    KVX_LOG_DEBUG("guiLocalServerName: %s", qPrintable(name));
    // Only a socket of the console user, served by that user.
    const uid_t uid = name.mid(static_cast<int>(strlen(kvx::kGuiLocalServerPrefix))).toUInt();
    const QString path = QDir::tempPath() + "/" + name;
    if (!kvx::isSocketOwnedBy(path.toStdString(), uid)) {
        KVX_LOG_WARN("failed to connect to client gui; user will not be notified; errCode: %d; errMsg: %s", -1,
                     "not a socket of the console user");
        return;
    }
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (!socket.waitForConnected(0)) {
        KVX_LOG_WARN("failed to connect to client gui; user will not be notified; errCode: %d; errMsg: %s",
                     static_cast<int>(socket.error()), qPrintable(socket.errorString()));
        return;
    }
    kvx::PeerInfo peer;
    if (!kvx::readPeerCredentials(static_cast<int>(socket.socketDescriptor()), peer) || peer.uid != uid) {
        KVX_LOG_WARN("failed to connect to client gui; user will not be notified; errCode: %d; errMsg: %s", -1,
                     "the listener is not the console user");
        socket.abort();
        return;
    }
    socket.write(text.toUtf8());
    socket.flush();
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(0)) {
        KVX_LOG_WARN("failed to notify client gui; errCode: %d; errMsg: %s", static_cast<int>(socket.error()),
                     qPrintable(socket.errorString()));
    }
    socket.close();
}

void Daemon::ShowInfoMessage(const QString& text) {
    KVX_LOG_INFO("%s", qPrintable(text));
    SendMsgToClientGui(text);
}

void Daemon::ShowWarnMessage(const QString& text) {
    KVX_LOG_WARN("%s", qPrintable(text));
    SendMsgToClientGui(text);
}

void Daemon::ShowInfoMessageDbg(const QString& text) {
    KVX_LOG_INFO("%s", qPrintable(text));
}

void Daemon::ShowWarnMessageDbg(const QString& text) {
    KVX_LOG_INFO("%s", qPrintable(text));
}
