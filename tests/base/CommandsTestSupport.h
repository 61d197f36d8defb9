#pragma once
// An agent context on private folders with the notifier command table over
// it, and a look at the events it recorded.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "IpcTestSupport.h"
#include "TestUtil.h"
#include "base/CommandsDispatcher.h"
#include "base/KvxContext.h"
#include "db/DbConnection.h"

namespace kvx::test {

const char kMonitoredEvents[] = "1,2,3,4,5,6,10,22,23,28,29,31,32,37,43,45,46,48,50,52";

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages to the notifier go to a private path nobody serves.
        IpcServer::setSocketPathRoot(dir.path());
        // The events log records only the event types the server monitors.
        mkdir(dir.file("settings").c_str(), 0700);
        std::ofstream(dir.file("settings") + "/options.ini") << "filter_ql=" << kMonitoredEvents << "\n";
        context.reset(new KvxContext(dir.file("settings"), dir.file("data")));
        ASSERT_TRUE(context->initialize());
        dispatcher.reset(new CommandsDispatcher(context.get()));
    }
    void TearDown() override {
        dispatcher.reset();
        context.reset();
        IpcServer::setSocketPathRoot("");
    }

    // Runs one request; the handler's result, the reply in `reply`.
    bool run(const std::string& request) { return dispatcher->execute(request, reply); }
    // As sent by a peer of uid `requester`.
    bool run(const std::string& request, uint32_t requester) { return dispatcher->execute(request, reply, requester); }

    int eventCount(int type) {
        DbStatement statement =
            context->database.createStatement("SELECT count(*) FROM events_log WHERE event_type = ?");
        statement.bindInt(1, type);
        return statement.firstRow().getInt(0);
    }
    int eventCount() {
        DbStatement statement = context->database.createStatement("SELECT count(*) FROM events_log");
        return statement.firstRow().getInt(0);
    }

    TempDir dir;
    FakeConsoleUser noUser{false};
    std::unique_ptr<KvxContext> context;
    std::unique_ptr<CommandsDispatcher> dispatcher;
    std::string reply;
};

}  // namespace kvx::test
