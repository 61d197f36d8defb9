#pragma once
// The daemon with data-at-rest scan jobs: a scan of a location the server
// orders, and the file actions it orders on what the scan found.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "DaemonTest.h"
#include "base/soap/SavedReplies.h"
#include "db/SqliteCli.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

namespace kvx::test {

const std::string kScanJobsDb = std::string(kSettingsFolder) + "/scan_jobs.db";
const std::string kSdrDb = std::string(kSettingsFolder) + "/sdr.db";

// The scan locations are walked in their order.
inline reply::Node dataRestItems(const std::string& action, const std::vector<std::string>& locations) {
    return reply::map(
        {{"sdr_action", reply::text(action)},
         {"sdr_scan_id", reply::text("E2E1")},
         {"sdr_scan_locations", reply::list(locations)},
         {"Dar", reply::policy({{"policy-action", reply::text("2")},
                                {"content", reply::map({{"ssn", reply::map({{"us", reply::text("2")}})}})}})}});
}

inline std::string sqlite(const std::string& sql) {
    return sqliteCli(kScanJobsDb, sql);
}

inline void writeTree(const std::string& folder, int files, const std::string& content) {
    makeFolders(folder, 0755);
    for (int i = 0; i < files; ++i) std::ofstream(folder + "/f" + std::to_string(i) + ".txt") << content;
}

class ScanJobE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The daemon types files with the magic database of its folder.
        ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    }
    // An order saved as the server link saves it, before the daemon starts.
    void saveOrder(const std::string& action, const std::vector<std::string>& locations) {
        ASSERT_TRUE(SavedReplies::writeEncrypted(
            kSdrDb, reply::document(reply::map({{"DataRestResponse", dataRestItems(action, locations)}}))));
    }
    // Scan job `job` of `folder` from a saved order, run by a daemon of its
    // own to its end.
    void runSavedJob(int job, const std::string& folder) {
        saveOrder("2", {folder});
        startDaemon();
        ASSERT_TRUE(waitForLog("Finished processing discovered files. job #" + std::to_string(job), m_logStart))
            << logSinceStart();
        EXPECT_EQ(stopDaemon(), 0);
    }
    // Starts the daemon with a scan job of `location`, waits until its
    // "reports" files (name -> action) are found, and gives each one's id
    // and the order of its action.
    void discover(const std::string& location, const std::vector<std::pair<std::string, std::string>>& files,
                  std::vector<std::string>& ids, std::vector<reply::Node>& objects) {
        writeOptions(serverOptions("filter_ql=31,32\n"));
        serve({reply::pingRule(reply::map({{"actions", reply::list(std::vector<reply::Node>{})},
                                           {"DataRestResponse", dataRestItems("1", {location})},
                                           {"DataRestHashPolicies", reply::text("DH1")}}),
                               1)});
        startDaemon();
        ASSERT_TRUE(waitForLog("Finished processing discovered files. job #1 " + std::to_string(files.size()) +
                                   " files scanned of " + std::to_string(files.size()) + " records processed",
                               m_logStart))
            << logSinceStart();
        for (const auto& file : files) {
            const std::string path = location + "/reports/" + file.first;
            std::string id = sqlite("select id from cap_file where threat_count > 0 and file_name='" + path + "'");
            ASSERT_FALSE(id.empty()) << path << sqlite("select file_name from cap_file");
            id.pop_back();
            ids.push_back(id);
            objects.push_back(reply::map(
                {{"objId", reply::text(id)}, {"action", reply::text(file.second)}, {"objName", reply::text(path)}}));
        }
    }
    // Serves the file actions `objects` once, with the data-at-rest key, and
    // waits until the event 32 of each of `ids` is uploaded.
    void orderActions(const std::vector<reply::Node>& objects, const std::vector<std::string>& ids) {
        const std::string keyHex = "8f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
        serve(
            {reply::pingRule(reply::map({{"actions", reply::list(std::vector<reply::Node>{})},
                                         {"SettingsResponse", reply::map({{"encryptionKey_sdr", reply::text(keyHex)}})},
                                         {"SettingsHash", reply::text("HS1")},
                                         {"DataRestObjectsResponse", reply::list(objects)},
                                         {"DataRestHashObjects", reply::text("DO1")}}),
                             1)});
        ASSERT_TRUE(eventually([&] {
            for (const std::string& id : ids)
                if (actionItem(id).empty()) return false;
            return true;
        })) << logSinceStart();
    }
    // Each ordered action failed on a link on its way (ELOOP), and root's
    // files under `victim` kept their content and mode: nothing of them was
    // encrypted, quarantined or recorded as an action.
    void expectLinksStoppedEveryAction(const std::vector<std::string>& ids, const std::string& victim,
                                       const std::vector<std::pair<std::string, std::string>>& files,
                                       const std::string& content) {
        for (const std::string& id : ids) {
            const std::string item = actionItem(id);
            EXPECT_NE(item.find("<m:sdrActionResult>0</m:sdrActionResult>"), std::string::npos) << item;
            EXPECT_NE(item.find("<m:sdrActionError>40&"), std::string::npos) << item;
        }
        for (const auto& file : files) {
            const std::string path = victim + "/reports/" + file.first;
            EXPECT_EQ(readFile(path), content) << path;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        }
        EXPECT_NE(access((victim + "/reports/encrypt.txt.kvx_encrypted").c_str(), F_OK), 0);
        EXPECT_NE(access("/Users/Shared/KVX/QuarantinedFiles/quarantine.txt", F_OK), 0);
        EXPECT_EQ(sqlite("select count(*) from file_actions"), "0\n");
    }
    // The uploaded event 32 of object `objId`, or "".
    std::string actionItem(const std::string& objId) {
        for (const std::string& item : uploadedItems(32))
            if (item.find("<m:ObjId>" + objId + "</m:ObjId>") != std::string::npos) return item;
        return std::string();
    }
};

}  // namespace kvx::test
