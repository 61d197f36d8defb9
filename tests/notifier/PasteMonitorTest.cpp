// The focus and Ctrl+V watchers on an Xvfb display of their own, without a
// window manager: test windows (one program copied under several names) make
// themselves active as a window manager would, and xdotool presses the keys.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "DaemonProcess.h"
#include "notifier/PasteActions.h"
#include "notifier/PasteMonitor.h"
#include "notifier/XvfbDisplay.h"

namespace {

using namespace kvx::test;
using kvx::notifier::PasteActions;
using kvx::notifier::PasteEvents;
using kvx::notifier::PasteMonitor;
using std::chrono::milliseconds;

// Every report as it arrives, on whichever thread.
class Recorder : public PasteEvents {
public:
    void OnApplicationFocused(const QByteArray& appName) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_focused.push_back(appName.toStdString());
    }
    void OnPasteKey() override { ++m_pastes; }

    std::vector<std::string> focused() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_focused;
    }
    int pastes() const { return m_pastes; }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_focused;
    std::atomic<int> m_pastes{0};
};

// One test window, its executable copied to `name`.
class TestWindow {
public:
    TestWindow(const std::string& folder, const std::string& name, bool withPid = true) {
        const std::string path = folder + "/" + name;
        if (!copyExecutable(KVX_PASTE_TEST_WINDOW, path)) return;
        std::vector<std::string> argv{path};
        if (!withPid) argv.push_back("--no-pid");
        if (!m_child.start(argv)) return;
        const std::string line = m_child.readLine();
        if (line.rfind("ready ", 0) == 0) m_id = line.substr(6);
    }
    bool ok() const { return !m_id.empty(); }
    const std::string& id() const { return m_id; }
    // Makes the windows named (ids, or "self") active in turn, in one go.
    bool activate(const std::string& windows = "self") {
        return m_child.writeLine(windows) && m_child.readLine() == "done";
    }

private:
    Child m_child;
    std::string m_id;
};

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return runToEnd(args).exitCode() == 0;
}

// Polls with the event loop running: the watcher reports through it.
bool eventuallyInEventLoop(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 30000);
}

// The watcher has just been started and the time it takes to connect is
// unknown: `window` is made active until its name arrives.
bool watching(const Recorder& recorder, TestWindow& window, const std::string& name) {
    return eventuallyInEventLoop([&] {
        window.activate();
        QTest::qWait(300);
        return !recorder.focused().empty() && recorder.focused().back() == name;
    });
}

// Waits a little longer than two focus polls for anything late to arrive.
void settle() {
    std::this_thread::sleep_for(milliseconds(600));
}

class PasteMonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = makeTempFolder();
        if (!XvfbDisplay::installed() || access("/usr/bin/xdotool", X_OK) != 0) return;
        s_display = new XvfbDisplay(s_folder + "/xvfb.out");
        if (s_display->ok()) setenv("DISPLAY", s_display->name().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete s_display;
        s_display = nullptr;
        runToEnd({"/bin/rm", "-rf", s_folder});
    }
    void SetUp() override {
        if (!s_display || !s_display->ok()) GTEST_SKIP() << "no Xvfb or xdotool";
    }

    static std::string makeTempFolder() {
        char name[] = "/tmp/kvx-paste-XXXXXX";
        const char* made = mkdtemp(name);
        return made ? made : "/tmp";
    }

    static std::string s_folder;
    static XvfbDisplay* s_display;
};
std::string PasteMonitorTest::s_folder;
XvfbDisplay* PasteMonitorTest::s_display = nullptr;

TEST_F(PasteMonitorTest, FocusChangesBecomeTheExecutablesFileNames) {
    TestWindow alpha(s_folder, "alpha"), beta(s_folder, "Beta App"), noPid(s_folder, "no-pid", false);
    ASSERT_TRUE(alpha.ok() && beta.ok() && noPid.ok());
    Recorder recorder;
    PasteMonitor monitor(&recorder);
    monitor.Start();
    using Names = std::vector<std::string>;

    ASSERT_TRUE(watching(recorder, alpha, "alpha"));
    const Names start = recorder.focused();
    auto since = [&] {
        const Names all = recorder.focused();
        return Names(all.begin() + static_cast<long>(start.size()), all.end());
    };

    ASSERT_TRUE(beta.activate());
    ASSERT_TRUE(eventuallyInEventLoop([&] { return since() == Names{"Beta App"}; }));

    // A window without "_NET_WM_PID": nothing.
    ASSERT_TRUE(noPid.activate());
    settle();
    EXPECT_EQ(since(), (Names{"Beta App"}));

    // Two changes within one poll: the second only.
    ASSERT_TRUE(alpha.activate(beta.id() + " self"));
    ASSERT_TRUE(eventuallyInEventLoop([&] { return since().size() == 2; }));
    ASSERT_TRUE(alpha.activate("self " + beta.id()));
    ASSERT_TRUE(eventuallyInEventLoop([&] { return since().size() == 3; }));
    settle();
    EXPECT_EQ(since(), (Names{"Beta App", "alpha", "Beta App"}));
    monitor.Stop();
}

TEST_F(PasteMonitorTest, CtrlVWithEitherCtrlKeyAndNothingElse) {
    Recorder recorder;
    PasteMonitor monitor(&recorder);
    monitor.Start();
    // The keyboard thread selects its events right after starting.
    ASSERT_TRUE(eventuallyInEventLoop([&] {
        xdotool({"key", "ctrl+v"});
        return recorder.pastes() > 0;
    }));
    settle();
    const struct {
        const char* name;
        std::vector<std::string> keys;
        int pastes;
    } cases[] = {
        {"left Ctrl", {"key", "ctrl+v"}, 1},
        {"right Ctrl", {"key", "Control_R+v"}, 1},
        {"V alone", {"key", "v"}, 0},
        {"Ctrl released before V", {"keydown", "ctrl", "keyup", "ctrl", "key", "v"}, 0},
        {"Ctrl pressed after V", {"keydown", "v", "keydown", "ctrl", "keyup", "ctrl", "keyup", "v"}, 0},
        {"V held with Ctrl", {"keydown", "ctrl", "keydown", "v", "sleep", "1.2", "keyup", "v", "keyup", "ctrl"}, 1},
        {"other keys with Ctrl", {"key", "ctrl+c", "ctrl+x", "shift+v"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = recorder.pastes();
        ASSERT_TRUE(xdotool(c.keys));
        // A Ctrl+V after each case shows that its keys have all been seen.
        ASSERT_TRUE(xdotool({"key", "ctrl+v"}));
        ASSERT_TRUE(eventuallyInEventLoop([&] { return recorder.pastes() >= before + c.pastes + 1; }));
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(recorder.pastes(), before + c.pastes + 1);
    }
    monitor.Stop();
}

// A stop that waited for the next X event would not return while the
// desktop is idle; this bound only tells such a hang from a stop that
// returned, on a loaded machine.
const milliseconds kStopBound(10000);

TEST_F(PasteMonitorTest, StopReturnsPromptlyAndStartAfterStopWatchesAgain) {
    TestWindow alpha(s_folder, "alpha"), beta(s_folder, "beta");
    ASSERT_TRUE(alpha.ok() && beta.ok());
    Recorder recorder;
    PasteMonitor monitor(&recorder);
    monitor.Stop();  // never started: nothing
    EXPECT_FALSE(monitor.IsStarted());
    monitor.Start();
    monitor.Start();
    EXPECT_TRUE(monitor.IsStarted());
    std::this_thread::sleep_for(milliseconds(400));
    auto before = std::chrono::steady_clock::now();
    monitor.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kStopBound) << "no X event was pending";
    EXPECT_FALSE(monitor.IsStarted());

    for (int i = 0; i < 10; ++i) {
        monitor.Start();
        monitor.Stop();
    }
    monitor.Start();
    ASSERT_TRUE(watching(recorder, alpha, "alpha"));
    ASSERT_TRUE(eventuallyInEventLoop([&] {
        xdotool({"key", "ctrl+v"});
        return recorder.pastes() > 0;
    }));
    before = std::chrono::steady_clock::now();
    monitor.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kStopBound);
    const size_t seen = recorder.focused().size();
    ASSERT_TRUE(beta.activate());
    settle();
    EXPECT_EQ(recorder.focused().size(), seen) << "nothing is watched after Stop";
}

TEST_F(PasteMonitorTest, WithoutADisplayNothingIsWatchedAndStopReturns) {
    const std::string display = getenv("DISPLAY");
    setenv("DISPLAY", ":4242", 1);
    Recorder recorder;
    {
        PasteMonitor monitor(&recorder);
        monitor.Start();
        std::this_thread::sleep_for(milliseconds(400));
        const auto before = std::chrono::steady_clock::now();
        monitor.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, kStopBound);
        monitor.Start();
    }  // destroyed while running
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(recorder.focused().empty());
    EXPECT_EQ(recorder.pastes(), 0);
}

// The whole road on the paste decisions: focus empties the clipboard, Ctrl+V
// is reported once, leaving puts the saved content back.
TEST_F(PasteMonitorTest, DecisionsFollowTheDesktop) {
    TestWindow editor(s_folder, "editor"), other(s_folder, "other");
    ASSERT_TRUE(editor.ok() && other.ok());
    PasteActions actions;
    QObject guard;  // on the GUI thread: the signals arrive queued
    std::vector<QString> calls;
    QObject::connect(&actions, &PasteActions::BlockClipboard, &guard, [&] { calls.push_back("block"); });
    QObject::connect(&actions, &PasteActions::SetMimeDataBack, &guard, [&](QMimeData* data) {
        calls.push_back("restore " + (data ? data->text() : QString()));
        delete data;
    });
    QObject::connect(&actions, &PasteActions::PasteDetection, &guard,
                     [&](const QString& app) { calls.push_back("paste " + app); });
    QGuiApplication::clipboard()->setText("4111 1111 1111 1111");
    actions.SaveClipboard(QGuiApplication::clipboard());
    actions.SetMonitoredApps("monitored_app\nEditor\tPCI\n");
    actions.SetClipboardVerdict(true, "PCI");

    PasteMonitor monitor(&actions);
    monitor.Start();
    // Repeated reports of one application count once.
    ASSERT_TRUE(eventuallyInEventLoop([&] {
        editor.activate();
        QTest::qWait(300);
        return !calls.empty();
    }));
    ASSERT_TRUE(xdotool({"key", "ctrl+v", "ctrl+v"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 2; }, 30000));
    ASSERT_TRUE(other.activate());
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 3; }, 30000));
    monitor.Stop();
    QTest::qWait(200);
    EXPECT_EQ(calls, std::vector<QString>({"block", "paste editor", "restore 4111 1111 1111 1111"}));
}

}  // namespace

namespace {

TEST(FocusedApplicationName, ExecutableFileNameOwnPidAndUnreadableLinks) {
    using kvx::notifier::FocusedApplicationName;
    EXPECT_EQ(FocusedApplicationName(static_cast<int32_t>(getpid())), "kvx-client");
    kvx::test::Child sleeper;
    ASSERT_TRUE(sleeper.start({"/bin/sleep", "600"}));
    // Its executable is sleep once exec has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FocusedApplicationName(sleeper.pid()) != "notifier_tests"; }, 30000));
    EXPECT_EQ(FocusedApplicationName(sleeper.pid()), "sleep");
    kill(sleeper.pid(), SIGKILL);
    sleeper.wait();
    EXPECT_EQ(FocusedApplicationName(sleeper.pid()), "") << "a process already gone";
    EXPECT_EQ(FocusedApplicationName(-5), "");
}

}  // namespace
