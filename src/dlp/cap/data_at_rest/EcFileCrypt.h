#pragma once
// File-level operations of the encrypted-file format: encrypt a plain file
// into "<path>.kvx_encrypted" and wipe it, decrypt it back, read a header,
// wipe a file. Failures are thrown as ec_crypt::EcError and its subclasses.
//
// The files lie in users' folders: every file is reached through its opened
// parent folder, with no link followed on its path but root's own in
// root's own folders (FileUtil::openParentTrustedLinks); inputs must be
// regular files (of one link when they are to be wiped), outputs are
// created new (never over an existing name) at 0600 and given the replaced
// file's owner and mode once complete. An input is removed only after its
// replacement is complete and synced to disk with its folder.
//
// One thread at a time per object.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dlp/cap/data_at_rest/EcCryptProvider.h"
#include "dlp/cap/data_at_rest/EcCryptUtil.h"

class EcFileCrypt {
public:
    EcFileCrypt() = default;
    // With a given provider (used until a decryption replaces it).
    explicit EcFileCrypt(std::unique_ptr<ec_crypt::EcCryptProvider> provider) : m_provider(std::move(provider)) {}
    ~EcFileCrypt();
    EcFileCrypt(const EcFileCrypt&) = delete;
    EcFileCrypt& operator=(const EcFileCrypt&) = delete;

    // Sees an input once it is open (a regular file) and before anything is
    // read into an output, written or removed; false refuses the operation
    // (EcIOError ESTALE, or ESTALE from deleteFile). It reads with pread: the
    // descriptor's offset must stay at 0.
    using InputCheck = std::function<bool(int fd)>;

    // Encrypts `plainPath` into plainPath + ".kvx_encrypted" under the 32-byte
    // key `key1` (and `key2` into the second slot when not null), then wipes
    // the plain file. Header size and digests come from the bytes encrypted;
    // a file whose size changes meanwhile fails (EAGAIN) and stays plain.
    // Throws for every failure, including an input that is already an
    // encrypted file; the plain file then stays and no output is left.
    void encryptFile(const std::string& plainPath, const uint8_t* key1, const uint8_t* key2,
                     const InputCheck& accept = nullptr);

    // Decrypts `encryptedPath` with the 32-byte key into the name without the
    // suffix (with ".kvx_decrypted" appended when `keepApart`), then removes
    // the encrypted file. Never overwrites an existing file. Throws for every
    // failure, leaving the encrypted file and no partial output.
    void decryptFile(const std::string& encryptedPath, const uint8_t* key, bool keepApart,
                     const InputCheck& accept = nullptr);

    using HeaderCopy = std::array<uint8_t, ec_crypt::kHeaderSizeV2>;
    // The first 152 header bytes of a valid encrypted file; none for a name
    // without the suffix (nothing opened) or an invalid header. Throws
    // EcIOError when the file cannot be opened.
    std::optional<HeaderCopy> getEncryptionInfo(const std::string& path);

    // Wipes the file (three passes, name removed first): 0 or an errno.
    int deleteFile(const std::string& path, const InputCheck& accept = nullptr);

    ec_crypt::EcCryptProvider* provider() const { return m_provider.get(); }

private:
    std::unique_ptr<ec_crypt::EcCryptProvider> m_provider;
};
