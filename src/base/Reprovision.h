#pragma once
// Re-provisioning: bringing the agent's configuration up to date with the
// management server. The server's configuration comes in sections (settings,
// device rights, quick-log filter, file white list, network-share white
// list, content-aware policies, data-at-rest policies and objects), each an
// item of a SOAP return map with an MD5 hash that the agent keeps as an
// option and reports in every ping.
//
// kvxReProvision applies the sections of a ping reply, or sends
// "Reprovision" with the requested sections and applies that reply. Sections
// are applied in a fixed order: saved replies, settings, rights, scanner
// configuration, network-DLP policy event, quick-log filter, white lists,
// data-at-rest files and jobs; options are committed once at the end.
//
// A section's hash is stored only once the section was saved and applied,
// so a section whose saved reply or database could not be written is sent
// again by the server. Keys the agent owns (server address, certificate,
// stored hashes, ...) are never taken from a settings section, and settings
// past the bounds of options.ini below are left out.
//
// Runs on the server-communication thread.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/RightItem.h"

class KvxContext;
class KvxServerClient;
class OptionsStore;
class SoapAdapter;

// The parts of the daemon that a server reply changes besides the options
// store. ContextReplyTargets forwards to the agent context; tests record.
class ServerReplyTargets {
public:
    virtual ~ServerReplyTargets() = default;

    // The complete set of device rights; false when they could not be saved.
    virtual bool replaceRights(const std::vector<RightItem>& rights, bool save) = 0;
    virtual void resendRightsList() = 0;
    virtual void revokeOfflinePasswords(const std::string& codes) = 0;
    // Replaces the file white list in one step (a save meanwhile never
    // stores a part of it).
    virtual void replaceFileWhiteList(const std::vector<std::pair<std::string, std::string>>& items) = 0;
    // False when the white list could not be written to the database.
    virtual bool saveFileWhiteList() = 0;
    // Loads the content-aware configuration from a saved reply.
    virtual bool loadScannerConfig(const std::string& path) = 0;
    virtual void clearScanCache() = 0;
    // Posts a "LoadPolicyEvent" when the network-DLP event queue exists.
    virtual void postLoadPolicyEvent() = 0;
    virtual void sendCustomNotifications() = 0;
    virtual void buildTimePolSchedule() = 0;
    virtual void setEventLogFilters(const std::string& filter) = 0;
    // Creates the scan-job manager when there is none; queues the object
    // actions when `applyActions`, else reloads its policy.
    virtual void updateScanJobManager(const std::string& settingsFolder, const std::string& policyHash,
                                      bool applyActions) = 0;
    // One message to the notifier; true when delivered.
    virtual bool notify(const std::string& message) = 0;
};

class ContextReplyTargets : public ServerReplyTargets {
public:
    explicit ContextReplyTargets(KvxContext& context) : m_context(context) {}

    bool replaceRights(const std::vector<RightItem>& rights, bool save) override;
    void resendRightsList() override;
    void revokeOfflinePasswords(const std::string& codes) override;
    void replaceFileWhiteList(const std::vector<std::pair<std::string, std::string>>& items) override;
    bool saveFileWhiteList() override;
    bool loadScannerConfig(const std::string& path) override;
    void clearScanCache() override;
    void postLoadPolicyEvent() override;
    void sendCustomNotifications() override;
    void buildTimePolSchedule() override;
    void setEventLogFilters(const std::string& filter) override;
    void updateScanJobManager(const std::string& settingsFolder, const std::string& policyHash,
                              bool applyActions) override;
    bool notify(const std::string& message) override;

private:
    KvxContext& m_context;
};

// Either both reply arguments are given (a parsed ping reply and its text)
// or neither (send "Reprovision" with `sections`; nothing is sent when
// `sections` is empty, which gives true). False when no reply map was
// obtained, or when a ping reply held nothing that counts as a change.
bool kvxReProvision(const std::string& sections, KvxContext& context, const std::string* replyText,
                    const SoapAdapter* parsedReply);
// The same over an options store, a server client (may be null when a reply
// is given) and explicit targets.
bool kvxReProvision(const std::string& sections, OptionsStore& options, KvxServerClient* client,
                    ServerReplyTargets& targets, const std::string* replyText, const SoapAdapter* parsedReply);

// The bounds a settings section keeps options.ini within: it adds no option
// once the store holds kMaxStoredOptions options, and sets no value that
// would take the options' lines past kMaxStoredOptionBytes (a value that
// grows nothing is always taken). What it leaves out is logged. The agent's
// own options are never refused.
constexpr size_t kMaxStoredOptions = 8192;
constexpr size_t kMaxStoredOptionBytes = size_t{4} << 20;

// Options the agent owns: a settings section from the server never sets
// them (volatile "#v:" keys included).
bool isAgentOwnedOption(const std::string& key);

// Forgets whether the last settings section held custom notifications.
void resetReprovisionState();
