#pragma once
// One content-aware policy as the management server defines it: who it
// applies to, its action per channel, the action per predefined content type,
// thresholds, file-type restrictions, condition tree, word-list options and
// the custom notification texts.
//
// A record is created on the heap, filled once by its loaders on the loading
// thread and shared read-only through std::shared_ptr afterwards; it has no
// lock. Only the named-detector registry resets and sets records after
// construction, on private records under its own mutex. Records are never
// copied.
//
// Action codes (u32): 0 ignored, 1 blocked, 2 reported, 3 block-only,
// 4 policyIncident. Every action field holds 0 to 4 after a load.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/core/SharedPtrList.h"
#include "dlp/cap/policy/ContentTypeFields.h"
#include "dlp/cap/policy/PolicyConditions.h"

class TiXmlElement;
class ScannerConfig;

namespace cf {

class ScannerPolicy {
public:
    // Key text -> value element (null when the item has no "value"), as
    // SoapAdapter::readItemMap builds it.
    using ItemMap = std::map<std::string, const TiXmlElement*>;

    // Indices of the content-type actions, in declaration order.
    enum ContentType : uint32_t {
#define KVX_CONTENT_ENUM(Name) k##Name,
        KVX_CONTENT_TYPE_FIELDS(KVX_CONTENT_ENUM, KVX_CONTENT_ENUM, KVX_CONTENT_ENUM)
#undef KVX_CONTENT_ENUM
            kContentTypeCount
    };

    // Slots of the channel block (getChannelActions).
    enum Channel : uint32_t {
        kRemovableStorage = 0,
        kNetworkShare = 1,
        kAppList = 2,
        kClipboard = 3,
        kPaste = 4,
        kPasteApplicationsOnly = 5,  // a flag, not an action
        kPrintScreen = 6,
        kPrinters = 7,
        kAppListChannel = 8,
        kChannelCount = 9
    };

    // The lower bit of every credit-card brand.
    static constexpr uint64_t kAllCardBrands = 349525;

    explicit ScannerPolicy(std::string name);
    ~ScannerPolicy();
    ScannerPolicy(const ScannerPolicy&) = delete;
    ScannerPolicy& operator=(const ScannerPolicy&) = delete;

    // An empty policy whose every content type (and the word-list, file-type
    // and source-code switches) has `value`; the name stays.
    void reset(uint32_t value);
    void clearChannelActions();

    // "0".."4" as the first character gives that digit; else exactly "block" 1,
    // "report" 2, "policyIncident" 4; anything else (and null) 0.
    static uint32_t parseAction(const char* text);
    // 2 when the text begins with '2', else 1 (also for null).
    static uint32_t parsePolicyType(const char* text);
    // "ignored", "blocked", "reported", "block-only", "policyIncident", "Unknown!".
    static const char* actionName(uint32_t action);
    // Sets the brand pairs of `brands` (their lower bits) in `mask`: action 2
    // sets both bits, 1, 3 and 4 the lower bit only (upper cleared), any other
    // action clears both.
    static void setMaskAction(uint64_t& mask, uint64_t brands, uint32_t action);
    // field = parseAction(text) when `key` is in `map` with a value that has
    // text; otherwise the field keeps its value.
    static void readAction(uint32_t& field, const char* key, const ItemMap& map);

    // The reply's items: key text and value element (null when missing).
    using ReplyItems = std::vector<std::pair<std::string, const TiXmlElement*>>;

    // Fills the record from its item's value element (and the reply's items,
    // for the dictionaries), handing its lists to the configuration with
    // `self`, the pointer that owns this record. False when the caller must
    // discard the record: no item of that name, or a kind other than `kind`
    // (when given). Throws on condition text that is not JSON.
    bool load(const ReplyItems& items, const TiXmlElement* value, ScannerConfig& config,
              const std::shared_ptr<ScannerPolicy>& self, const std::string* kind);
    // Appends the text of every list item (items without text are skipped).
    static void readStringList(const TiXmlElement* list, std::vector<std::string>& out);
    bool loadOutlookRecipientsWhiteList(const TiXmlElement* list);
    void loadHipaaPolicy(const ItemMap& map, ScannerConfig& config, const std::shared_ptr<ScannerPolicy>& self);

    // Fills the content-type actions, word-list options, application-list and
    // file-type actions and the card brands from a policy's "content" value.
    void loadContentSettings(const TiXmlElement* content);
    // Applies brand key -> action (keys in byte order, one leading '/' dropped,
    // an empty key for all brands) to the card brand mask.
    void loadCcSettings(const std::map<std::string, uint32_t>& brands);

    // Content-type accessors.
#define KVX_CONTENT_GETTER(Name)   \
    uint32_t get##Name() const {   \
        return m_content[k##Name]; \
    }
#define KVX_CONTENT_SETTER(Name)      \
    void set##Name(uint32_t action) { \
        m_content[k##Name] = action;  \
    }
#define KVX_CONTENT_BOTH(Name) KVX_CONTENT_GETTER(Name) KVX_CONTENT_SETTER(Name)
    KVX_CONTENT_TYPE_FIELDS(KVX_CONTENT_BOTH, KVX_CONTENT_GETTER, KVX_CONTENT_SETTER)
#undef KVX_CONTENT_BOTH
#undef KVX_CONTENT_SETTER
#undef KVX_CONTENT_GETTER
    // Any content-type action by index (tables, logs, tests).
    uint32_t contentAction(ContentType type) const {
        return m_content[type];
    }

    const std::vector<std::string>& getUsers() const {
        return m_users;
    }
    const std::vector<std::string>& getDictionaryList() const {
        return m_dictionaryList;
    }
    const std::vector<std::string>& getRecipientsWhitelist() const {
        return m_recipientsWhitelist;
    }
    const std::vector<std::string>& getUrlCategoryNames() const {
        return m_urlCategoryNames;
    }
    const char* getName() const {
        return m_name.c_str();
    }
    uint32_t getPolicyType() const {
        return m_policyType;
    }
    uint32_t getPolicyId() const {
        return m_policyId;
    }
    // This policy, or its copy from another load (same name and id): the
    // parts of the configuration are exchanged one by one, so a scan may hold
    // the policies of one load and look lists up in the next.
    bool isSameAs(const ScannerPolicy& other) const {
        return this == &other || (m_policyId == other.m_policyId && m_name == other.m_name);
    }
    const std::string& getKind() const {
        return m_kind;
    }
    uint32_t getAction() const {
        return m_action;
    }

    const uint32_t* getChannelActions() const {
        return m_channel;
    }
    uint32_t getRemovableStorageAction() const {
        return m_channel[kRemovableStorage];
    }
    uint32_t getNetworkShareAction() const {
        return m_channel[kNetworkShare];
    }
    uint32_t getAppListAction() const {
        return m_channel[kAppList];
    }
    uint32_t getClipboardAction() const {
        return m_channel[kClipboard];
    }
    uint32_t getPasteAction() const {
        return m_channel[kPaste];
    }
    bool getPasteApplicationsOnly() const {
        return m_channel[kPasteApplicationsOnly] != 0;
    }
    uint32_t getPrintScreenAction() const {
        return m_channel[kPrintScreen];
    }
    uint32_t getPrintersAction() const {
        return m_channel[kPrinters];
    }
    uint32_t getAppListChannelAction() const {
        return m_channel[kAppListChannel];
    }

    // The condition tree (null for none) and whether it says more than "any
    // of these content types".
    const policyConditions::IPolicyCondition* getConditions() const {
        return m_conditions.get();
    }
    bool hasCustomConditions() const;
    // Replaces (and destroys) the tree; null for none.
    void setConditions(std::unique_ptr<policyConditions::IPolicyCondition> tree) {
        m_conditions = std::move(tree);
    }

    const std::set<std::string>& getApplicableFileTypes() const {
        return m_applicableFileTypes;
    }
    bool appliesToAllFileTypes() const {
        return m_applicableFileTypes.empty();
    }
    // True for an empty set; else whether the lower-cased type is in it.
    bool isFileTypeApplicable(const std::string& type) const;
    // Inserts the type lower-cased byte by byte.
    void addApplicableFileType(const std::string& type);

    uint64_t getCreditCardFlags() const {
        return m_creditCardFlags;
    }
    void setCreditCardFlags(uint64_t flags) {
        m_creditCardFlags = flags;
    }

    uint32_t getWordListAction() const {
        return m_wordListAction;
    }
    bool getWordListCaseSensitive() const {
        return m_wordListCaseSensitive;
    }
    bool getWordListWholeWordsOnly() const {
        return m_wordListWholeWordsOnly;
    }
    void setWordListAction(uint32_t action) {
        m_wordListAction = action;
    }
    void setWordListCaseSensitive(bool on) {
        m_wordListCaseSensitive = on;
    }
    void setWordListWholeWordsOnly(bool on) {
        m_wordListWholeWordsOnly = on;
    }
    bool getHideNotifications() const {
        return m_hideNotifications;
    }
    void setHideNotifications(bool hide) {
        m_hideNotifications = hide;
    }
    bool getIsGlobalThreshold() const {
        return m_isGlobalThreshold;
    }
    std::string getNotificationTitle() const {
        return m_notificationTitle;
    }
    std::string getNotificationBody() const {
        return m_notificationBody;
    }
    uint32_t getFileTypeAction() const {
        return m_fileTypeAction;
    }
    // The file-type action when clipboard source-code detection is on, else 0.
    uint32_t getClipboardSourceCodeAction() const {
        return m_clipboardSourceCode != 0 ? m_fileTypeAction : 0;
    }
    uint64_t getFileSizeThreshold() const {
        return m_fileSizeThreshold;
    }
    bool getUseCombined() const {
        return m_useCombined;
    }
    uint32_t getThreshold() const {
        return m_threshold;
    }

private:
    void logContentGroup(const char* group) const;

    std::vector<std::string> m_users;
    std::vector<std::string> m_dictionaryList;
    std::vector<std::string> m_recipientsWhitelist;  // lower-case, reversed, sorted, unique
    std::vector<std::string> m_urlCategoryNames;
    std::string m_name;
    uint32_t m_policyType = 1;
    uint32_t m_policyId = 0;
    std::string m_kind;
    uint32_t m_action = 0;
    uint32_t m_channel[kChannelCount] = {};
    std::unique_ptr<policyConditions::IPolicyCondition> m_conditions;
    std::set<std::string> m_applicableFileTypes;  // lower-case
    uint64_t m_creditCardFlags = 0;               // two bits per brand
    uint32_t m_wordListAction = 0;
    bool m_wordListCaseSensitive = false;
    bool m_wordListWholeWordsOnly = false;
    bool m_hideNotifications = false;
    bool m_isGlobalThreshold = false;
    std::string m_notificationTitle;
    std::string m_notificationBody;
    uint32_t m_fileTypeAction = 0;
    uint32_t m_clipboardSourceCode = 0;
    uint64_t m_fileSizeThreshold = 0;
    bool m_useCombined = false;
    uint32_t m_threshold = 1;
    uint32_t m_content[kContentTypeCount] = {};
};

}  // namespace cf

// The policies of a scan or of a configuration, in order.
using PolicyList = SharedPtrList<cf::ScannerPolicy>;
