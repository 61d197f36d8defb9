#pragma once
// The daemon's application object: a QCoreApplication that turns SIGTERM,
// SIGINT, SIGHUP and SIGUSR2 into Qt signals on the main thread. The C
// handlers only write one byte into a socket pair per signal; a socket
// notifier on the other end emits the Qt signal.

#include <QCoreApplication>
#include <QSocketNotifier>

class Application : public QCoreApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // Makes the socket pairs, then installs the four C handlers; true when
    // all were made and installed.
    static bool RegisterCSignalHandlers();
    // Creates the notifiers on the socket pairs (made here if they are not yet).
    void SetupSocketNotifiers();

    static void CTermSignalHandler(int signal);
    static void CIntSignalHandler(int signal);
    static void CHupSignalHandler(int signal);
    static void CUsr2SignalHandler(int signal);

signals:
    void QtSigTerm();
    void QtSigInt();
    void QtSigHup();
    void QtSigUsr2();

public slots:
    void QtTermSignalHandler();
    void QtIntSignalHandler();
    void QtHupSignalHandler();
    void QtUsr2SignalHandler();

private:
    QSocketNotifier* snTerm = nullptr;
    QSocketNotifier* snInt = nullptr;
    QSocketNotifier* snHup = nullptr;
    QSocketNotifier* snUsr2 = nullptr;
};
