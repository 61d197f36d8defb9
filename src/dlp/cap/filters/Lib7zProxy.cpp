#include "dlp/cap/filters/Lib7zProxy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/Logger.h"
#include "util/Process.h"

namespace lib7z {

namespace {

bool ownedByRootNotShared(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

Lib7ZProxy& Lib7ZProxy::instance() {
    static Lib7ZProxy proxy(defaultPaths());
    return proxy;
}

std::vector<std::string> Lib7ZProxy::defaultPaths() {
    std::vector<std::string> paths;
    std::string own = Process::selfExeDir();
    if (!own.empty()) paths.push_back(own + "7z.so");
    paths.push_back(kSystemModulePath);
    return paths;
}

bool Lib7ZProxy::isTrustedModule(const std::string& path, std::string& why) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        why = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (!ownedByRootNotShared(st)) {
        why = "not owned by root or writable by group or others";
        return false;
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedByRootNotShared(st)) {
        why = "its folder is not owned by root or is writable by group or others";
        return false;
    }
    return true;
}

Lib7ZProxy::Lib7ZProxy(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        if (tryLoad(path)) return;
    }
    KVX_LOG_ERROR("Failed to load library: '%s'", paths.empty() ? "" : paths.front().c_str());
}

Lib7ZProxy::~Lib7ZProxy() {
    if (m_handle) dlclose(m_handle);
}

bool Lib7ZProxy::tryLoad(const std::string& path) {
    std::string why;
    if (!isTrustedModule(path, why)) {
        struct stat st;
        // A missing candidate is normal (the daemon's own folder); anything else is worth a line.
        if (lstat(path.c_str(), &st) == 0) KVX_LOG_WARN("Not loading '%s': %s", path.c_str(), why.c_str());
        return false;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        KVX_LOG_WARN("dlopen '%s' failed: %s", path.c_str(), error ? error : "");
        return false;
    }
    auto createObject = reinterpret_cast<CreateObjectFunc>(dlsym(handle, "CreateObject"));
    if (!createObject) {
        KVX_LOG_ERROR("the CreateObject function was not found");
        dlclose(handle);
        return false;
    }
    // Modules that report nothing, or a virtual destructor in IUnknown, lay
    // out their interfaces differently from Lib7zInterfaces.h.
    auto getModuleProp = reinterpret_cast<GetModulePropFunc>(dlsym(handle, "GetModuleProp"));
    auto variantClear = reinterpret_cast<VariantClearFunc>(dlsym(handle, "VariantClear"));
    PROPVARIANT type;
    std::memset(&type, 0, sizeof type);
    if (!getModuleProp || !variantClear || getModuleProp(kModuleInterfaceType, &type) != kOk || type.vt != VT_UI4 ||
        type.ulVal != 0) {
        KVX_LOG_ERROR("7-Zip module '%s' has an unsupported interface layout", path.c_str());
        dlclose(handle);
        return false;
    }
    m_handle = handle;
    m_path = path;
    m_createObject = createObject;
    m_variantClear = variantClear;
    KVX_LOG_DEBUG("Loaded 7-Zip module '%s'", path.c_str());
    return true;
}

HRESULT Lib7ZProxy::createObject(const GUID& classId, const GUID& interfaceId, void** object) const {
    *object = nullptr;
    if (!m_createObject) return kFail;
    return m_createObject(&classId, &interfaceId, object);
}

void Lib7ZProxy::clearProperty(PROPVARIANT& value) const {
    if (m_variantClear) {
        m_variantClear(&value);
    }
    std::memset(&value, 0, sizeof value);
}

}  // namespace lib7z
