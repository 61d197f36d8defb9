/*
 * Drives a PolicyIncident list through its public calls while every outside dependency is a fake
 * held by the fixture. An added item either carries a hash, gets one from the fake scan cache, or
 * waits in a queued job until the test completes that job; only then is it announced, listed and
 * open to justification. Justified incidents are then matched against later transfers, and old or
 * surplus ones are expired. Nothing here runs on another thread: tests change the records, the
 * clock or the console user between calls, so the order of the steps inside a test is part of what
 * it checks.
 */
#include "dlp/cap/scanner/PolicyIncident.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "TestUtil.h"

namespace {

using CachedHash = PolicyIncident::CachedHash;

// 32 hex digits, the length of one content hash. Two of them joined stand for a content of several
// parts.
const char kHash[] = "0123456789abcdef0123456789abcdef";

// A list over a fake scan cache (records by path, queued hash jobs), a
// recording notifier and a settable clock.
class PolicyIncidentTest : public ::testing::Test {
protected:
    PolicyIncidentTest() {
        PolicyIncident::Hooks hooks;
        hooks.notify = [this](const std::string& m) { messages.push_back(m); };
        // The hash is written only for a current record, so a stale or absent one leaves the
        // caller's string as it was.
        hooks.cachedHash = [this](const std::string& path, int, std::string& hash) {
            auto it = records.find(path);
            if (it == records.end()) return CachedHash::kNoRecord;
            if (it->second.first == CachedHash::kCurrent) hash = it->second.second;
            return it->second.first;
        };
        // Jobs are only noted, never run, which lets a test look at the list while a hash is
        // pending. The context must be kept with its path because the callback needs it back to
        // find its list.
        hooks.queueHash = [this](const std::string& path, PolicyIncident::HashCallback callback, void* context) {
            jobs.push_back({path, context});
            callbackSeen = callback;
            return true;
        };
        incidents.setHooks(hooks);
        incidents.setClock([this] { return now; });
    }

    // An empty hash makes the list look the file up; any other value is used directly. dateText is
    // fixed while created follows the clock, so moving the clock changes an incident's age but not
    // the date by which it is justified.
    PolicyIncidentItem item(const std::string& file, const std::string& hash = kHash,
                            const std::string& app = "/usr/bin/cat") {
        PolicyIncidentItem i;
        i.fileName = file;
        i.appName = app;
        i.appLabel = app;
        i.threatName = "credit-card/visa";
        i.created = now;
        i.status = 0;
        i.dateText = "2026-12-14 04:00:00";
        i.hash = hash;
        i.policyName = "Cards";
        i.threatMatch = "4111111111111111";
        return i;
    }
    void add(PolicyIncidentItem i) { incidents.addIncident(i); }
    // Completes the queued hash job of `path` as the cache's thread would.
    void complete(const std::string& path, const std::string& hash) {
        // Finished jobs stay in the vector, so completing the same path twice delivers the hash
        // twice.
        for (const auto& job : jobs) {
            if (job.first == path) callbackSeen(path, hash, job.second);
        }
    }
    // Date, application and file name together pick the incident, so the date must equal the one
    // item() sets. The last argument is the user, 0, under which incidents are found when no user
    // source is set.
    bool justify(const std::string& file, const std::string& app = "/usr/bin/cat") {
        return incidents.setBusinessJustification("2026-12-14 04:00:00", app, file, "customer asked", 0);
    }
    std::vector<std::string> expire() {
        std::vector<std::string> names;
        incidents.expireIncidents(names);
        return names;
    }

    PolicyIncident incidents;
    std::vector<std::string> messages;
    std::map<std::string, std::pair<CachedHash, std::string>> records;
    std::vector<std::pair<std::string, void*>> jobs;
    PolicyIncident::HashCallback callbackSeen = nullptr;
    int64_t now = 1800000000;
};

// An incident is its console user's: listed and justified for that user
// only, and announced only while that user is at the console.
TEST_F(PolicyIncidentTest, IncidentsBelongToTheConsoleUserOfTheirRecording) {
    uint32_t consoleUser = 1500;
    incidents.setUserSource([&consoleUser] { return consoleUser; });
    add(item("/media/usb/a.txt", ""));  // hash job queued
    // The user changes between recording and hash completion. The incident must stay with 1500,
    // who is no longer at the console, so completion announces nothing.
    consoleUser = 1600;
    complete("/media/usb/a.txt", kHash);
    // The streamed messages[0] is evaluated only if the expectation fails, which means a message
    // exists, so the empty vector is not indexed.
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_EQ(incidents.getIncidentsList(1600), "");
    EXPECT_FALSE(justify("/media/usb/a.txt"));
    EXPECT_FALSE(
        incidents.setBusinessJustification("2026-12-14 04:00:00", "/usr/bin/cat", "/media/usb/a.txt", "x", 1600));
    const std::string listed = incidents.getIncidentsList(1500);
    EXPECT_NE(listed.find("\tCards\t411111XXXXXXXXXX\n"), std::string::npos) << listed;
    // 1600 is still at the console here: the user passed in decides, not the current one.
    EXPECT_TRUE(
        incidents.setBusinessJustification("2026-12-14 04:00:00", "/usr/bin/cat", "/media/usb/a.txt", "x", 1500));
}

TEST_F(PolicyIncidentTest, AKnownHashIsAnnouncedOnceWithTenFields) {
    records["/media/usb/a.txt"] = {CachedHash::kCurrent, kHash};
    add(item("/media/usb/a.txt", ""));
    ASSERT_EQ(messages.size(), 1u);
    // The match keeps its first six digits and the other ten become X, so 4111111111111111 is sent
    // as 411111XXXXXXXXXX.
    EXPECT_EQ(messages[0],
              std::string("policyIncident\t/media/usb/a.txt\tcredit-card/visa\t0\t2026-12-14 04:00:00\t/usr/bin/cat\t"
                          "/usr/bin/cat\t") +
                  kHash + "\tCards\t411111XXXXXXXXXX");  // masked as in the clipboard reply
    EXPECT_TRUE(jobs.empty());

    add(item("/media/usb/a.txt", ""));  // equal: nothing more
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(kvx::test::splitFields(incidents.getIncidentsList(0), '\n').size(), 2u);  // one line and the end
}

TEST_F(PolicyIncidentTest, FieldsWithTabsAndLineBreaksCannotForgeFieldsOrLines) {
    const std::string name = "/media/usb/a\tb\r\nc.txt";
    PolicyIncidentItem forged = item("Paste");  // not looked up: its hash is the content's
    forged.fileName = "Paste\tfake";
    forged.threatMatch = "41\n11";
    add(forged);
    records[name] = {CachedHash::kCurrent, kHash};
    add(item(name, ""));
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& message : messages) EXPECT_EQ(kvx::test::splitFields(message, '\t').size(), 10u) << message;
    // Each control character becomes one question mark: the tab gives one, the carriage return and
    // line feed give two.
    EXPECT_EQ(kvx::test::splitFields(messages[1], '\t')[1], "/media/usb/a?b??c.txt");

    const std::vector<std::string> lines = kvx::test::splitFields(incidents.getIncidentsList(0), '\n');
    // Two incidents, each ended by a line feed, split into two lines and an empty rest.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "");
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(kvx::test::splitFields(lines[i], '\t').size(), 9u) << lines[i];

    // The justification names the incident as the list showed it, and hands
    // back its own name (for the scan cache).
    std::string justified;
    // The raw name is refused even though it is the real one, since a user can only send back what
    // the list displayed.
    EXPECT_FALSE(incidents.setBusinessJustification("2026-12-14 04:00:00", "/usr/bin/cat", name, "why", 0));
    EXPECT_TRUE(incidents.setBusinessJustification("2026-12-14 04:00:00", "/usr/bin/cat", "/media/usb/a?b??c.txt",
                                                   "why", 0, &justified));
    EXPECT_EQ(justified, name);
}

TEST_F(PolicyIncidentTest, AFileWaitsForItsHashJob) {
    add(item("/media/usb/a.txt", ""));
    add(item("/media/usb/b.txt", ""));
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].first, "/media/usb/a.txt");
    EXPECT_EQ(incidents.getIncidentsList(0), "");
    EXPECT_FALSE(justify("/media/usb/a.txt"));  // not justifiable without a hash

    complete("/media/usb/a.txt", kHash);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(kvx::test::splitFields(messages[0], '\t')[1], "/media/usb/a.txt");
    EXPECT_EQ(kvx::test::splitFields(messages[0], '\t')[7], kHash);
    complete("/media/usb/a.txt", kHash);  // no waiting item left: nothing
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(justify("/media/usb/a.txt"));

    // A stale record queues a job too; content hashes of several parts are
    // used as they are.
    records["/media/usb/c.txt"] = {CachedHash::kStale, ""};
    add(item("/media/usb/c.txt", ""));
    EXPECT_EQ(jobs.size(), 3u);
    add(item("/media/usb/d.zip", std::string(kHash) + kHash));
    EXPECT_EQ(jobs.size(), 3u);
    // The two messages are for a.txt and d.zip; b.txt and c.txt still wait for their jobs.
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(PolicyIncidentTest, AHashJobOfADestroyedListIsIgnored) {
    auto gone = std::make_unique<PolicyIncident>();
    PolicyIncident::Hooks hooks;
    void* context = nullptr;
    // Without a cachedHash hook an item lacking a hash still queues a job, and that job's context
    // is the list's own address.
    hooks.queueHash = [&](const std::string&, PolicyIncident::HashCallback, void* c) {
        context = c;
        return true;
    };
    gone->setHooks(hooks);
    PolicyIncidentItem i = item("/media/usb/a.txt", "");
    gone->addIncident(i);
    ASSERT_EQ(context, gone.get());
    gone.reset();
    // The context now dangles, so the callback has to find out that the list is gone without
    // dereferencing it. There is no expectation to fail; the test passes by getting through this
    // call.
    PolicyIncident::hashComputed("/media/usb/a.txt", kHash, context);  // must not touch freed memory
}

TEST_F(PolicyIncidentTest, OnlyAJustifiedIncidentOfTheSameContentCoversATransfer) {
    const std::string file = "/media/usb/a.txt";
    records[file] = {CachedHash::kCurrent, kHash};
    PolicyIncidentItem probe;
    EXPECT_FALSE(incidents.IsWhitelisted(file, "/usr/bin/cat", probe));  // empty list
    add(item(file, ""));
    EXPECT_FALSE(incidents.IsWhitelisted(file, "/usr/bin/cat", probe));  // status 0
    ASSERT_TRUE(justify(file));

    struct Case {
        const char* name;
        std::string file;
        std::string app;
        CachedHash state;  // of the file's record; kNoRecord also removes it
        std::string cached;
        bool covered;
    } cases[] = {
        {"same file, application and content", file, "/usr/bin/cat", CachedHash::kCurrent, kHash, true},
        {"another application", file, "/usr/bin/less", CachedHash::kCurrent, kHash, false},
        {"edited file", file, "/usr/bin/cat", CachedHash::kCurrent, "ffffffffffffffffffffffffffffffff", false},
        {"record older than the file", file, "/usr/bin/cat", CachedHash::kStale, "", false},
        {"hash not computed yet", file, "/usr/bin/cat", CachedHash::kNoRecord, "", false},
        {"same content under another name", "/media/usb/b.txt", "/usr/bin/cat", CachedHash::kCurrent, kHash, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets up its own record, so none depends on what the case before it left
        // behind. The justified incident from above is shared by all of them.
        records.erase(c.file);
        if (c.state != CachedHash::kNoRecord) records[c.file] = {c.state, c.cached};
        kvx::test::LogCapture log;
        PolicyIncidentItem p;
        EXPECT_EQ(incidents.IsWhitelisted(c.file, c.app, p), c.covered);
        // The probe reports the outcome as well: 2 when covered, 3 when not.
        EXPECT_EQ(p.status, c.covered ? 2u : 3u);
        if (c.covered) {
            EXPECT_EQ(p.justification, "customer asked");
        }
        EXPECT_EQ(log.has("The hash was not computed yet. please try again later"), c.state == CachedHash::kNoRecord);
    }
}

TEST_F(PolicyIncidentTest, AJustifiedWebUploadTakesTheNameOfTheFileWithItsContent) {
    add(item("Web Upload", kHash, "firefox"));
    ASSERT_TRUE(incidents.setBusinessJustification("2026-12-14 04:00:00", "firefox", "Web Upload", "ok", 0));
    records["/home/u/a.txt"] = {CachedHash::kCurrent, kHash};
    PolicyIncidentItem probe;
    probe.hash = kHash;
    EXPECT_TRUE(incidents.IsWhitelisted("/home/u/a.txt", "firefox", probe));
    EXPECT_EQ(probe.fileName, "/home/u/a.txt");
    PolicyIncidentItem again;
    again.hash = kHash;
    // The match moved the incident to the file's name, so the same content no longer passes as
    // "Web Upload".
    EXPECT_FALSE(incidents.IsWhitelisted("Web Upload", "firefox", again));
}

TEST_F(PolicyIncidentTest, IncidentsExpireFromTheirCreation) {
    PolicyIncidentItem old = item("Paste", "h1");
    // The limit is inclusive: at the default setting an age of 600 seconds expires and 599 stays.
    old.created = now - 600;
    add(old);
    PolicyIncidentItem young = item("Paste", "h2");
    young.created = now - 599;
    add(young);
    EXPECT_EQ(expire(), std::vector<std::string>{"Paste"});
    EXPECT_TRUE(incidents.incidentsExpired.load());
    EXPECT_EQ(kvx::test::splitFields(incidents.getIncidentsList(0), '\n').size(), 2u);

    // Reset by hand, so that the check below shows an expiry run that removes nothing leaves the
    // flag false.
    incidents.incidentsExpired = false;
    incidents.expirySeconds = 1800;
    // The younger incident is now 1599 seconds old, past the default limit but under 1800, so it
    // is kept.
    now += 1000;
    EXPECT_TRUE(expire().empty());
    EXPECT_FALSE(incidents.incidentsExpired.load());
}

TEST_F(PolicyIncidentTest, AListOfMoreThanTwentyFiveAgesOutItsOldest) {
    // Numbered names and hashes keep the items distinct, as an equal one would not be added again.
    for (int i = 0; i < 31; ++i) add(item("Paste" + std::to_string(i), "h" + std::to_string(i)));
    // The 31st arrived at 30 held: all but the 25 newest of those aged out.
    EXPECT_EQ(expire(), (std::vector<std::string>{"Paste0", "Paste1", "Paste2", "Paste3", "Paste4"}));
    // Of the 30 held, 5 went and 25 stayed; with the 31st that makes 26 lines, plus the empty rest
    // after the last line feed.
    EXPECT_EQ(kvx::test::splitFields(incidents.getIncidentsList(0), '\n').size(), 27u);
}

}  // namespace
