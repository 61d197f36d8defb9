#pragma once
// The ping: the agent's periodic report to the management server and the
// server's way to give it orders, and the readers of the configuration
// sections that a ping or re-provision reply carries.
//
// kvxPingServer sends "Ping" with the agent's identity and the hash of every
// configuration section it holds; the reply names the sections to fetch
// ("actions", joined by '|'; 5 orders a new registration), may carry
// sections itself (applied by kvxReProvision), may order an uninstall or
// revoke offline passwords. kvxSilentPingServer is the reduced ping of
// silent mode: "SilentPing", whose reply only carries the next mode.
//
// Everything here runs on the server-communication thread; the process-wide
// state (what the notifier was told about reachability, whether the serial
// number is still sent, the count of timed-out pings, whether the last
// settings section held custom notifications) is used by no other thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/RightItem.h"

class KvxContext;
class OptionsStore;
class ServerReplyTargets;
class TiXmlElement;

// Sends "Ping" and applies its reply. `sections` is emptied, then filled
// from the reply's "actions"; `settingsChanged` must be false on entry and
// becomes true when the reply changed the configuration and asked for no
// registration. True when a reply with status 200 parsed and had its return
// map.
bool kvxPingServer(std::string& sections, KvxContext& context, bool& settingsChanged);
// The same with the parts that the reply changes given explicitly.
bool kvxPingServer(std::string& sections, KvxContext& context, bool& settingsChanged, ServerReplyTargets& targets);

// Sends "SilentPing"; a new "mode" is stored as "mode.special" (committed).
// True when the reply carried "mode"; `mode` is 0 on any failure.
bool kvxSilentPingServer(KvxContext& context, uint32_t& mode);

class PingRequest {
public:
    // (key, value) or (name, data) pairs, in reply order.
    typedef std::vector<std::pair<std::string, std::string>> PairList;

    static constexpr const char* kClientVersion = "1.8.1.5";
    // Below the settings folder.
    static constexpr const char* kUninstallScript = "scripts/uninstall.sh";

    // True when one of the '|'-separated fields of `sections`, read as a
    // base-10 number (strtol), equals `section`; false for an empty text.
    static bool parseSectionList(const std::string& sections, uint32_t section);

    // Tells the notifier when the server became unreachable ("sie_no_network\t0")
    // or reachable again ("sie_no_network\t1"); after a failed delivery the
    // next call sends its state, whichever it is. A failure while the daemon
    // stops (its stop cut the request) sends nothing.
    static void notifyNetworkState(bool failed);

    // Saves `replyText` as "sdr.db" when `policyHash` is not empty and as
    // "sdr_obj.db" when `objectsHash` is not empty (settings folder,
    // encrypted, atomically). `policySaved`/`objectsSaved`, when given, tell
    // whether each file that had to be written was written.
    static void saveSdrFiles(const std::string& replyText, const std::string& policyHash,
                             const std::string& objectsHash, OptionsStore& options, bool* policySaved = nullptr,
                             bool* objectsSaved = nullptr);

    // Readers of a reply's return map (`map` is its first "item"). Each
    // appends to `out` and is false only when its section is absent (or, for
    // the two custom-string readers, when the item is not shaped as a key and
    // a value).
    //
    // Settings pairs; "clientCustomStrings" and "devicetypeCustomStrings"
    // without a text are expanded by the two readers below. `keyPrefix` may
    // be null.
    static bool readSettings(const TiXmlElement* map, const std::string& key, PairList& out, const char* keyPrefix);
    // ("notif." + name, "0:" or "1:" + text) per custom notification.
    static bool readClientCustomStrings(const TiXmlElement* item, PairList& out);
    // ("dt_notifications", 48 characters '0'/'1'), '0' for a muted type.
    static bool readDeviceTypeNotifications(const TiXmlElement* item, PairList& out);
    // (item name, item data) per white-list item.
    static bool readWhiteList(const TiXmlElement* map, const std::string& key, PairList& out);
    // Empties `out`, then one right per item.
    static bool readRights(const TiXmlElement* map, const std::string& key, std::vector<RightItem>& out);

    // Where the ping reads the system serial number; null (the default)
    // asks dmidecode (getSystemSerial).
    typedef std::string (*SerialSource)();
    static void setSerialSource(SerialSource source);

    // Back to the state of a new process: the notifier taken as told the
    // server is reachable, the serial number to send, no timed-out ping, no
    // custom notifications seen.
    static void resetProcessState();
};
