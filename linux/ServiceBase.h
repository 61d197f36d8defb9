#pragma once
// The daemon's service wrapper: the service program's command line and the
// control socket through which the running service process takes commands.
//
// Command line (the first argument chooses the operation):
//   (none)             start the service process in the background
//   -e, -exec          run the service process in the foreground
//   -i, -install       install the service (systemd unit, install record)
//   -u, -uninstall     uninstall it
//   -t, -terminate     stop the running service and wait for it
//   -p, -pause         pause the running service (when it can be paused)
//   -r, -resume        resume it
//   -c, -command N     send the numbered command N to the running service
//   -v, -version       name, version, install and run state
//   -h, -help          this list
//
// In the service process the wrapper calls makeApplication(), then start()
// once the event loop runs, stop() (followed by quitting the loop) on a
// terminate command and onServiceCommand() for a numbered command. A start()
// that throws ends the event loop; exec() then rethrows the exception. The
// control socket takes commands only from root or the service's own user
// (SO_PEERCRED); a second service process is refused while one runs.

#include <QString>
#include <exception>

namespace kvx {

class ControlServer;

class ServiceBase {
public:
    enum ServiceFlag { Default = 0x00, CanBeSuspended = 0x01, CannotBeStopped = 0x02, NeedsStopOnShutdown = 0x04 };

    static constexpr const char* kControlFolder = "/var/run";
    static constexpr const char* kUnitFolder = "/etc/systemd/system";

    ServiceBase(int argc, char** argv, const QString& name);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    void setServiceDescription(const QString& description) { m_description = description; }
    void setServiceFlags(int flags) { m_flags = flags; }
    void setServiceVersion(const QString& version) { m_version = version; }
    QString serviceName() const { return m_name; }
    QString serviceDescription() const { return m_description; }
    int serviceFlags() const { return m_flags; }

    // Interprets the command line; the process exit code.
    int exec();

    // The systemd unit that runs `executable` in the foreground.
    static QString unitFileText(const QString& executable, const QString& description);
    // "<kControlFolder>/<name>.ctl".
    QString controlSocketPath() const;

    // Service process: one control command line ("terminate", "pause",
    // "resume", "command N", "alive"); the answer ("ok" or "error: ...").
    QString handleControlCommand(const QString& line);

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void onServiceCommand(int code) {}
    virtual void makeApplication(int& argc, char** argv) = 0;
    // Runs the application's event loop; its exit code.
    virtual int executeApplication() = 0;
    virtual void destroyApplication() = 0;

private:
    int runService();
    int startInBackground();
    int install();
    int uninstall();
    // `announceWait`: says on standard output that it waits for the answer.
    int sendControl(const QString& command, bool printAnswer, bool announceWait = false);
    int printVersion();
    void printHelp();
    // 0 and the answer, or an errno value; `waiting`, when given, is printed
    // once the command is sent.
    int controlRequest(const QString& command, QString& answer, int timeoutSeconds, const QString* waiting = nullptr);
    bool isRunning();
    bool isInstalled();

    int m_argc;
    char** m_argv;
    QString m_name;
    QString m_description;
    QString m_version;
    int m_flags = Default;
    std::exception_ptr m_startError;
    bool m_quitAfterTerminate = false;
};

// The wrapper over an application class (a QCoreApplication).
template <typename Application>
class Service : public ServiceBase {
public:
    Service(int argc, char** argv, const QString& name) : ServiceBase(argc, argv, name) {}
    ~Service() override { destroyApplication(); }

protected:
    Application* application() const { return m_application; }
    void setApplication(Application* application) { m_application = application; }
    int executeApplication() override { return m_application ? m_application->exec() : 1; }
    void destroyApplication() override {
        delete m_application;
        m_application = nullptr;
    }

private:
    Application* m_application = nullptr;
};

}  // namespace kvx
