/*
 * Checks two things about the service wrapper without a running service: how it answers control
 * commands, and the systemd unit text it generates. For commands, a subclass records each hook as
 * a string, so a test can compare both the answer and the hooks that ran. The unit text is
 * compared with the unit file in the source tree.
 */
#include "linux/ServiceBase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Records the hooks the wrapper calls.
class RecordingService : public kvx::ServiceBase {
public:
    RecordingService() : ServiceBase(0, nullptr, "test-service") {}
    std::vector<std::string> calls;

protected:
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    void pause() override { calls.push_back("pause"); }
    void resume() override { calls.push_back("resume"); }
    void onServiceCommand(int code) override { calls.push_back("command " + std::to_string(code)); }
    void makeApplication(int&, char**) override {}
    int executeApplication() override { return 0; }
    void destroyApplication() override {}
};

}  // namespace

// Each row pairs an answer with the exact hooks expected, so a refused command must also leave the
// calls empty. Zero is the lowest command number taken: "command 0" reaches the hook, "command -3"
// does not.
TEST(ServiceBaseTest, ControlCommands) {
    struct Case {
        int flags;
        const char* line;
        const char* answer;
        std::vector<std::string> calls;
    } cases[] = {
        {kvx::ServiceBase::Default, "alive", "ok", {}},
        {kvx::ServiceBase::Default, "terminate", "ok", {"stop"}},
        {kvx::ServiceBase::CannotBeStopped, "terminate", "error: the service cannot be stopped", {}},
        {kvx::ServiceBase::Default, "pause", "error: the service cannot be paused", {}},
        {kvx::ServiceBase::Default, "resume", "error: the service cannot be paused", {}},
        {kvx::ServiceBase::CanBeSuspended, "pause", "ok", {"pause"}},
        {kvx::ServiceBase::CanBeSuspended, "resume", "ok", {"resume"}},
        {kvx::ServiceBase::Default, "command 7", "ok", {"command 7"}},
        {kvx::ServiceBase::Default, "command 0", "ok", {"command 0"}},
        {kvx::ServiceBase::Default, "command -3", "error: bad command number", {}},
        {kvx::ServiceBase::Default, "command x", "error: bad command number", {}},
        {kvx::ServiceBase::Default, "reboot", "error: unknown command", {}},
        {kvx::ServiceBase::Default, "", "error: unknown command", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new service for each row keeps flags and recorded calls from carrying over; "resume"
        // is therefore accepted with no "pause" before it.
        RecordingService service;
        service.setServiceFlags(c.flags);
        EXPECT_EQ(service.handleControlCommand(c.line).toStdString(), c.answer);
        EXPECT_EQ(service.calls, c.calls);
    }
}

// The unit shipped in linux/ is the one the install operation writes for
// the installed program.
TEST(ServiceBaseTest, ShippedUnitMatchesTheInstalledOne) {
    // If the file cannot be opened, the shipped text stays empty and the comparison below fails.
    std::ifstream in(KVX_SOURCE_DIR "/linux/kvx-client-daemon.service");
    std::stringstream shipped;
    shipped << in.rdbuf();
    const QString text = kvx::ServiceBase::unitFileText(
        "/opt/quorvex/bin/kvx-client-daemon",
        "Ombrexa Client Daemon enforces data loss prevention policies on this computer.");
    // The match is exact, so a changed path, description or whitespace must be changed on both
    // sides.
    EXPECT_EQ(text.toStdString(), shipped.str());
    EXPECT_TRUE(text.contains("\nType=simple\n"));
    EXPECT_TRUE(text.contains("\nRestart=on-failure\n"));
    // A program path with a space is quoted, with the -e argument outside the quotes.
    EXPECT_TRUE(
        kvx::ServiceBase::unitFileText("/opt/my apps/daemon", "d").contains("ExecStart=\"/opt/my apps/daemon\" -e\n"));
}
