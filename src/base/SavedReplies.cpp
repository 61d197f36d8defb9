#include "base/soap/SavedReplies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include "base/PingRequest.h"
#include "crypt/AesCryptStream.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

void PingRequest::saveSdrFiles(const std::string& replyText, const std::string& policyHash,
                               const std::string& objectsHash, OptionsStore& options, bool* policySaved,
                               bool* objectsSaved) {
    std::string folder;
    options.getSettingsFolderBase(folder);
    bool policy =
        policyHash.empty() || SavedReplies::writeEncrypted(folder + SavedReplies::kDataRestPolicyFile, replyText);
    bool objects =
        objectsHash.empty() || SavedReplies::writeEncrypted(folder + SavedReplies::kDataRestObjectsFile, replyText);
    if (policySaved) *policySaved = policy;
    if (objectsSaved) *objectsSaved = objects;
}
