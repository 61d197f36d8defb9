#pragma once
// The daemon's typed key/value configuration and persistent state.
//
// Every option is a text value in memory, loaded once from "options.ini" in
// the settings folder and written back by commit() only when something
// changed. Keys beginning with "#v:" are volatile: never written, never
// marking the store dirty. A few values are stored enciphered (AES-256-CBC,
// key from DeriveStoredValueKey, base64 text). The store also files the
// client certificate and knows where the main database lies.
//
// File format: one "key=value\n" line per non-volatile option; reading
// trims key and value (isspace), skips empty lines, lines beginning with '#'
// and lines without '='. Writing keeps the file as it was loaded: those
// skipped lines stay as they were, each option stays on the line of its
// first occurrence (later duplicates and removed options go), and options
// that the file did not hold follow in ascending byte-wise key order. The file is
// replaced atomically (temporary file in the same folder, fsync, rename)
// with mode 0600; a failed commit leaves the old file and the store dirty.
// Keys and values holding CR, LF or NUL (and keys holding '=') are refused,
// so no value can add a line. Values of secret keys are never logged, and
// the certificate pass phrase "ws_certpass" is kept enciphered in the file
// while callers read and write it as plain text (a plain value of an older
// file still reads as it is).
//
// Thread safety: every operation takes one recursive mutex for its whole
// duration; a commit writes a consistent snapshot. While holding it the store
// only calls the logger, the base64 helpers and the ciphers.

#include <map>
#include <mutex>
#include <string>
#include <vector>

class OptionsStore {
public:
    static constexpr const char* kSettingsFolder = "/opt/quorvex/share/apps/kvx-client";
    static constexpr const char* kDataFolder = "/var/opt/quorvex/kvx-client";
    static constexpr const char* kVolatilePrefix = "#v:";

    // Loads "<settingsFolder>/" + "/options.ini". The data folder holds the
    // default database ("<dataFolder>/rights.s3db") and the certificate files.
    OptionsStore();
    OptionsStore(const std::string& settingsFolder, const std::string& dataFolder);
    // Sets "kvx_stopped_correctly" to 1 and commits.
    ~OptionsStore();
    OptionsStore(const OptionsStore&) = delete;
    OptionsStore& operator=(const OptionsStore&) = delete;

    bool initialize();  // computes the file path and loads; always true
    int load();         // number of lines stored

    // The settings folder with a trailing '/'. Always true.
    bool getSettingsFolderBase(std::string& out) const;
    const std::string& optionsFilePath() const { return m_optionsFile; }

    // True and the value when the key exists; else false and `defaultValue`.
    bool getOptionString(const std::string& key, std::string& out, const std::string& defaultValue);
    // The value as a base-10 number cut to int (0 for text that is no
    // number), or `defaultValue` when the key is absent.
    int getOptionInt(const std::string& key, int defaultValue);
    // True when the key exists; `out` is its value, or `defaultValue` when
    // the key is absent or the value is negative.
    bool getOptionIntChecked(const std::string& key, int& out, int defaultValue);

    // True when the key was added or its value changed; false when it was
    // equal or refused. Any non-volatile set marks the store dirty (so the
    // next commit rewrites the file even when nothing changed). With
    // `commitNow` the call ends with a commit, whatever the result.
    bool setOptionString(const std::string& key, const std::string& value, bool commitNow);
    bool setOptionInt(const std::string& key, int value, bool commitNow);

    // The option "#v:" + key.
    bool getVolatileOption(const std::string& key, std::string& out, const std::string& defaultValue);
    bool setVolatileOption(const std::string& key, const std::string& value);

    // True when the key existed. Commits when asked, removed or not.
    bool removeOption(const std::string& key, bool commitNow);
    // Removes every key beginning with `prefix` (volatile ones included);
    // returns how many. Commits when asked, removed or not.
    int removeOptionsWithPrefix(const std::string& prefix, bool commitNow);

    // Writes the file when dirty. True when there was nothing to write or the
    // write succeeded.
    bool commit();

    // `plain` may hold any bytes; `pass` may be null. The stored text is the
    // base64 of the ciphertext. False when the cipher cannot be set up, else
    // the result of setOptionString.
    bool setEncryptedOption(const std::string& key, const std::string& plain, const char* pass, bool commitNow);
    // Clears `out`; true and the plain value when the key exists and
    // deciphers (a wrong pass or a damaged value gives false).
    bool getEncryptedOption(const std::string& key, std::string& out, const char* pass);

    // Writes the base64-decoded certificate to "<dataFolder>/cert.<hex><hex>.pem"
    // (mode 0600) and sets "ws_certpath" and "ws_certpass" without a commit.
    bool storeCertificate(const std::string& base64Certificate, const std::string& passPhrase);
    // Both options non-empty and the file present.
    bool hasCertificate();
    // Deletes the certificate file (only inside the data folder) and forgets
    // both options; false when the file could not be deleted.
    bool removeCertificate();

    // "db_path", set to "<dataFolder>/rights.s3db" (without a commit) when
    // absent or empty. Always true.
    bool getDbPath(std::string& out);
    // The database path, or with `folderOnly` the text before its last '/'.
    std::string getDbLocation(bool folderOnly);

    bool isDirty() const;

    // What commit() writes of the options: how many non-volatile options
    // there are and the bytes of their "key=value\n" lines (lines the file
    // kept that are no option are not counted).
    struct Usage {
        size_t options = 0;
        size_t bytes = 0;
    };
    Usage usage() const;
    // The length of the stored form (base64 of AES-256-CBC with padding) of
    // an enciphered value `plainLength` bytes long.
    static size_t encipheredLength(size_t plainLength);

private:
    bool setOptionLocked(const std::string& key, const std::string& value, bool commitNow, bool hideValue);
    bool writeFile();

    mutable std::recursive_mutex m_mutex;
    std::map<std::string, std::string> m_options;
    // The loaded file line by line: an option's key, or any other line
    // (comment, blank, no '='), which is written back as it was.
    struct FileLine {
        bool isOption;
        std::string text;
    };
    std::vector<FileLine> m_fileLines;
    std::string m_settingsFolder;
    std::string m_dataFolder;
    std::string m_optionsFile;
    bool m_dirty = false;
};
