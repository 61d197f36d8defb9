#pragma once
// The data-at-rest file actions the server orders for discovered files:
// encrypt ("1"), decrypt ("2"), wipe ("3"), quarantine ("4"), and the
// re-encryption the agent schedules after a decryption ("encryptOnTarget").
// One `dr_action` row at a time, on the thread that processes file actions;
// the outcome goes to the server through the manager's result report.
//
// The files lie in folders their users control: every file, and the
// quarantine folder, is reached without following a link anywhere on its
// path, and a file the scan recorded is acted on only while it still holds
// the content the scan saw (its MD5). Otherwise nothing is touched and the
// failure goes to the server with its reason.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DbConnection;
class EcFileCrypt;

namespace cf {
class DlpAppServicesInterface;
}

namespace kvx {

constexpr const char* kQuarantineFolder = "/Users/Shared/KVX/QuarantinedFiles/";
constexpr const char* kEncryptOnTarget = "encryptOnTarget";
// Operation code of a file action's report.
constexpr uint32_t kFileActionReport = 4;

// What the actions need of the scan-job manager.
struct FileActionHost {
    DbConnection* database = nullptr;  // "scan_jobs.db"
    cf::DlpAppServicesInterface* appServices = nullptr;
    // Adds a `dr_action` row (obj id text, action, origin, obj name, revert
    // interval, start time, parameters, log hash id).
    std::function<bool(const std::string&, const std::string&, int, const std::string&, int, const std::string&,
                       const std::string&, const std::string&)>
        addFileAction;
    // Reports one outcome (object id, operation code, action, path, result
    // text: "" or "code&&message", log hash id).
    std::function<void(uint64_t, uint32_t, const std::string&, const std::string&, const std::string&,
                       const std::string&)>
        reportResult;
    // Whether a path the server named lies under the job's scan folders;
    // without it no server-sent name is acted on.
    std::function<bool(const std::string&)> underScanRoots;
    std::string quarantineFolder = kQuarantineFolder;
    std::function<time_t()> now;  // the clock; time(nullptr) when empty
};

// The name of a file action's code for logs ("encryptFile" for "1"...).
const char* fileActionName(const std::string& action);

// True when `path` lies in one of `roots`, compared on the real paths of
// its folder and of the roots (no link in them counts), by whole components.
bool pathUnderRoots(const std::string& path, const std::vector<std::string>& roots);

class FileActions {
public:
    explicit FileActions(FileActionHost host);
    ~FileActions();
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Carries out one `dr_action` row. False only when it is not due yet
    // (start time more than 30 s ahead); every outcome of a due action,
    // success or failure, gives true and is reported.
    bool doFileAction(uint64_t objId, const std::string& action, const std::string& objName,
                      const std::string& dateReceived, int revertInterval, const std::string& startAt,
                      const std::string& parameters, const std::string& logHashId);

private:
    enum class Kind { Encrypt, Decrypt, Wipe, Quarantine };
    void encrypt(uint64_t objId, const std::string& action, const std::string& path, const std::string& objName,
                 const std::string& parameters, const std::string& logHashId, const std::string& key);
    void decrypt(uint64_t objId, const std::string& action, const std::string& path, const std::string& objName,
                 const std::string& dateReceived, int revertInterval, const std::string& logHashId,
                 const std::string& key);
    void wipe(uint64_t objId, const std::string& action, const std::string& path, const std::string& objName,
              const std::string& logHashId);
    void quarantine(uint64_t objId, const std::string& action, const std::string& path, const std::string& logHashId);
    void report(uint64_t objId, const std::string& action, const std::string& path, const std::string& result,
                const std::string& logHashId);
    // Drops the object's `file_actions` row; false when the delete failed.
    bool forgetEncryptedFile(uint64_t objId);
    time_t now() const;

    FileActionHost m_host;
    std::unique_ptr<EcFileCrypt> m_fileCrypt;
    // The current action's check of the file it opens (none for a file the
    // scan did not record), and whether that check refused it.
    std::function<bool(int fd)> m_accept;
    bool m_refused = false;
};

}  // namespace kvx
