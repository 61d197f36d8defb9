#pragma once
// The service object of kvx-client-daemon: builds the agent context, starts
// the daemon's threads in a fixed order and stops them in another, and turns
// the process signals into an orderly stop (SIGTERM, SIGINT, SIGHUP) or the
// uninstall event (SIGUSR2). Everything here runs on the main thread except
// the thread entry procedures.

#include <pthread.h>

#include <QObject>
#include <QString>
#include <mutex>

#include "base/IpcServerThread.h"
#include "linux/Application.h"
#include "linux/ServiceBase.h"

class KvxContext;
namespace kvx {
class CapOnAccessScanner;
}

class Daemon : public QObject, public kvx::Service<Application> {
    Q_OBJECT
public:
    static constexpr const char* kServiceName = "kvx-client-daemon";
    static constexpr const char* kApplicationName = "Ombrexa Client Daemon";
    static constexpr const char* kOrganizationName = "Quorvex";
    static constexpr const char* kOrganizationDomain = "quorvex.com";
    static constexpr const char* kVersion = "1.8.1.5";
    // The administrator's cipher keys, in the settings folder (root only).
    static constexpr const char* kCryptKeyFileName = "crypt.keys";

    Daemon(int argc, char** argv);
    ~Daemon() override;

    // 0 started, 114 already started, 11 the context could not be
    // initialised, else the error number of a failed thread creation.
    int runKvx();
    void stopKvx();

    // One plain-text notice to the console user's notifier.
    static void SendMsgToClientGui(const QString& text);
    static void ShowInfoMessage(const QString& text);
    static void ShowWarnMessage(const QString& text);
    static void ShowInfoMessageDbg(const QString& text);
    static void ShowWarnMessageDbg(const QString& text);

public slots:
    void OnDeviceBlocked(QString vendorName, QString productName);
    void OnQtSigTerm();
    void OnQtSigInt();
    void OnQtSigHup();
    void OnQtSigUsr2();

protected:
    void start() override;
    void stop() override;
    void onServiceCommand(int code) override;
    void makeApplication(int& argc, char** argv) override;

private:
    static void* serverCommunicationThreadProc(void* context);
    static void* deviceEventsThreadProc(void* context);
    static void* deviceCheckerThread(void* context);
    static void* logsUploadThreadProc(void* context);
    void stopOnSignal();

    KvxContext* kvxContext_ = nullptr;
    pthread_t serverCommunicationThread_ = 0;
    pthread_t deviceEventsThread_ = 0;
    pthread_t deviceCheckerThread_ = 0;
    pthread_t logsUploadThread_ = 0;
    kvx::IpcServerThread ipcServerThread_;

    // Created by the device-checker thread, stopped by the main thread.
    static std::mutex capScannerLock_;
    static kvx::CapOnAccessScanner* capOnAccessScanner_;
};
