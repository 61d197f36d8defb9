#pragma once
// A scan-job manager on a private settings folder: orders written as the
// server link saves them ("sdr.db", "sdr_obj.db"), real trees, a recording
// result callback and SQL through the sqlite3 tool.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataAtRestTestSupport.h"
#include "TestUtil.h"
#include "base/soap/SavedReplies.h"
#include "db/SqliteCli.h"
#include "dlp/cap/data_at_rest/ScanJobManager.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/scanner/ScannerTestSupport.h"

namespace kvx::test {

// One call of the manager's result callback.
struct Report {
    uint32_t op;
    std::string fileName;
    std::string threat;
    std::string match;
    std::string detail;
    std::string policy;
    bool blocked;
    uint64_t objectId;
};

class Reports {
public:
    static int record(cf::ScanContext* context, uint32_t, const char* threat, const char* match, uint32_t length,
                      const char* detail, bool blocked, const char* policy, void* data, bool, void* reserved,
                      const cf::MatchLocation*, const std::vector<cf::ContextMatchItem>*) {
        auto* self = static_cast<Reports*>(data);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_reports.push_back({context->op, context->fileName, threat ? threat : "",
                                   std::string(match ? match : "", match ? length : 0), detail ? detail : "",
                                   policy ? policy : "", blocked,
                                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(reserved))});
        return 1;
    }
    std::vector<Report> all() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reports;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_reports.clear();
    }
    // The object ids of the file-action reports (operation 4), in order.
    std::vector<uint64_t> actionObjects() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<uint64_t> ids;
        for (const Report& r : m_reports)
            if (r.op == 4) ids.push_back(r.objectId);
        return ids;
    }

private:
    std::mutex m_lock;
    std::vector<Report> m_reports;
};

// The data-at-rest reply: scan action, scan id, locations and one reporting
// SSN policy per name.
inline std::string sdrReply(const std::string& action, const std::vector<std::string>& locations,
                            const std::vector<std::string>& policies = {"Dar"}) {
    std::vector<std::pair<std::string, reply::Node>> items = {{"sdr_action", reply::text(action)},
                                                              {"sdr_scan_id", reply::text("SCAN7")}};
    if (!locations.empty()) items.push_back({"sdr_scan_locations", reply::list(locations)});
    for (const std::string& name : policies) items.push_back({name, scantest::policy("2", scantest::ssnContent("2"))});
    return reply::document(reply::map({{"DataRestResponse", reply::map(std::move(items))}}));
}

// {"DataRestObjectsResponse": [objects]}, each object a map of texts.
inline std::string objectsReply(const std::vector<std::vector<std::pair<std::string, std::string>>>& objects) {
    std::vector<reply::Node> list;
    for (const auto& object : objects) {
        std::vector<std::pair<std::string, reply::Node>> entries;
        for (const auto& [key, value] : object) entries.push_back({key, reply::text(value)});
        list.push_back(reply::map(std::move(entries)));
    }
    return reply::document(reply::map({{"DataRestObjectsResponse", reply::list(std::move(list))}}));
}

inline std::string sqlite(const std::string& db, const std::string& sql) {
    return sqliteCli(db, sql);
}

template <typename F>
bool waitFor(F condition, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class ScanJobHarness {
public:
    ScanJobHarness() : magic(scantest::kSystemMagic, settings.file("no-fingerprints")) {
        cf::setScannerFileMagic(&magic);
        makeFolders(tree.path());
    }
    ~ScanJobHarness() {
        manager.reset();
        cf::setScannerFileMagic(nullptr);
    }

    std::string db() const { return settings.file("scan_jobs.db"); }
    std::string sdrDb() const { return settings.file("sdr.db"); }
    std::string objDb() const { return settings.file("sdr_obj.db"); }
    void order(const std::string& action, std::vector<std::string> locations = {},
               const std::vector<std::string>& policies = {"Dar"}) {
        if (locations.empty()) locations.push_back(tree.path());
        ASSERT_TRUE(SavedReplies::writeEncrypted(sdrDb(), sdrReply(action, locations, policies)));
    }
    void objects(const std::vector<std::vector<std::pair<std::string, std::string>>>& list) {
        ASSERT_TRUE(SavedReplies::writeEncrypted(objDb(), objectsReply(list)));
    }
    ScanJobManager& make(const std::string& hash = "H1", bool resume = false) {
        manager =
            std::make_unique<ScanJobManager>(settings.path(), hash, &Reports::record, &reports, resume, &services);
        return *manager;
    }
    // Waits until the job thread has ended.
    bool idle() {
        return waitFor([&] { return !manager->isRunning(); });
    }
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = tree.file(name);
        makeFolders(path.substr(0, path.rfind('/')));
        writeFile(path, content);
        return path;
    }
    std::string query(const std::string& sql) { return sqlite(db(), sql); }
    static void makeFolders(const std::string& path) { toolOutput({"mkdir", "-p", path}); }

    TempDir settings;
    TempDir tree;
    scantest::Services services;
    FileMagic magic;
    Reports reports;
    std::unique_ptr<ScanJobManager> manager;
};

}  // namespace kvx::test
