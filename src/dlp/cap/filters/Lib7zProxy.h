#pragma once
// lib7z::Lib7ZProxy: the loaded 7-Zip codec module.
//
// The process-wide proxy (instance()) tries the daemon's own folder followed
// by "7z.so", then "/usr/lib/p7zip/7z.so". A candidate is loaded only when it
// is a regular file owned by root and not writable by group or others, in a
// folder that is likewise owned by root and not writable by group or others;
// it is loaded with RTLD_NOW | RTLD_LOCAL, must export "CreateObject", and
// must report the interface layout declared in Lib7zInterfaces.h. When no
// candidate loads, one ERROR line names the first path and the proxy stays
// empty: every 7-Zip operation then does nothing.
//
// The proxy is built once and only read afterwards; its calls may be made
// from any thread. The module stays loaded until the proxy is destroyed
// (process exit for instance()).

#include <string>
#include <vector>

#include "dlp/cap/filters/Lib7zInterfaces.h"

namespace lib7z {

class Lib7ZProxy {
public:
    static constexpr const char* kSystemModulePath = "/usr/lib/p7zip/7z.so";

    static Lib7ZProxy& instance();
    // The daemon's own folder + "7z.so", then kSystemModulePath.
    static std::vector<std::string> defaultPaths();
    // True when `path` may be loaded (see above); `why` tells why not.
    static bool isTrustedModule(const std::string& path, std::string& why);

    // Loads the first candidate that passes (tests pass their own list).
    explicit Lib7ZProxy(const std::vector<std::string>& paths);
    ~Lib7ZProxy();
    Lib7ZProxy(const Lib7ZProxy&) = delete;
    Lib7ZProxy& operator=(const Lib7ZProxy&) = delete;

    bool loaded() const { return m_createObject != nullptr; }
    const std::string& modulePath() const { return m_path; }

    // "CreateObject"; kFail when not loaded.
    HRESULT createObject(const GUID& classId, const GUID& interfaceId, void** object) const;
    // Releases what the module allocated in a property value and empties it.
    void clearProperty(PROPVARIANT& value) const;

private:
    using CreateObjectFunc = HRESULT (*)(const GUID*, const GUID*, void**);
    using VariantClearFunc = HRESULT (*)(PROPVARIANT*);
    using GetModulePropFunc = HRESULT (*)(PROPID, PROPVARIANT*);

    bool tryLoad(const std::string& path);

    void* m_handle = nullptr;
    std::string m_path;
    CreateObjectFunc m_createObject = nullptr;
    VariantClearFunc m_variantClear = nullptr;
};

}  // namespace lib7z
