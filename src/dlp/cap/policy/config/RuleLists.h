#pragma once
// The rule objects that the reply's setting items fill: location rules,
// ignored MIME types, the file blacklist and the whitelisted content-aware
// files, plus the fixed archive-type set and the ignored home paths.
//
// Each object has its own shared mutex: tests take it shared, a load builds a
// new object aside and exchanges the content with swap() (exclusive on both),
// so a test sees the old or the new list, never an empty one in between.

#include <boost/thread/shared_mutex.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dlp/cap/filters/FilterFactory.h"  // isArchiveMimeType, archiveMimeTypes

class LocationRules {
public:
    void setBlacklistedLocations(const std::vector<std::string>& list);
    void setWhitelistedLocations(const std::vector<std::string>& list);
    void clearBlacklistedLocations();
    void clearWhitelistedLocations();
    // Does the file lie in a blocked (blocked true) or whitelisted location.
    bool checkLocation(const std::string& path, bool blocked, bool subfolders);
    void swap(LocationRules& other);

private:
    boost::shared_mutex m_lock;
    std::vector<std::string> m_whitelisted;
    std::vector<std::string> m_blocked;
};

class IgnoredMimeTypes {
public:
    void setIgnoredMimesList(const std::vector<std::string>& list);
    void clear();
    // False when the type (exact) is ignored.
    bool shouldScanMimeType(const std::string& mimeType);
    void swap(IgnoredMimeTypes& other);

private:
    boost::shared_mutex m_lock;
    std::vector<std::string> m_types;
};

class FileBlacklist {
public:
    void setBlacklistedFilesList(const std::vector<std::string>& list);
    void clear();
    // Lower-cases `path` in place; true with the matching entry in `entry`
    // when the path (or its name without a "(n)" copy counter) ends with one.
    bool shouldBlockFile(std::string& path, std::string& entry);
    void swap(FileBlacklist& other);
    size_t size();

private:
    boost::shared_mutex m_lock;
    std::vector<std::string> m_names;
};

class WhitelistedCapFile {
public:
    void setWhitelistContainer(const std::vector<std::pair<std::string, std::string>>& pairs);
    void clear();
    // True when the file's name and content MD5 are listed. `knownHash` (may
    // be null or empty) saves reading the file.
    bool fileIsWhitelisted(const std::string& path, const std::string* knownHash);
    // The same for a file read through an open descriptor (read with pread,
    // the offset is left alone); `path` gives the name only.
    bool fileIsWhitelisted(const std::string& path, int fd, const std::string* knownHash);
    void swap(WhitelistedCapFile& other);
    size_t size();

private:
    template <class HashFn>
    bool isListed(const std::string& path, const std::string* knownHash, HashFn hash);

    boost::shared_mutex m_lock;
    std::multimap<std::string, std::string> m_files;  // name -> MD5 hex
};

std::set<std::string> filterArchiveMimeTypes(const std::set<std::string>& types);
size_t archiveMimeTypeCount();
bool isIgnoredHomePath(const char* path);
