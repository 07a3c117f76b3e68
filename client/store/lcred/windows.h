#pragma once
// The Windows back-end: one PSK per service name, kept as a generic credential of the Windows Credential
// Manager, found by its target name alone. The Credential Manager sits behind `CredentialManager`; its Win32
// implementation (windows_win32.cpp) builds on Windows only.

#include "client/store/lcred/base.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace client::lcred::windows {

using DWORD = std::uint32_t;

// CRED_TYPE_GENERIC, CRED_PERSIST_ENTERPRISE and ERROR_NOT_FOUND under names that the Windows headers'
// macros leave alone.
inline constexpr DWORD CREDENTIAL_TYPE_GENERIC = 1;
inline constexpr DWORD CREDENTIAL_PERSIST_ENTERPRISE = 3;
inline constexpr DWORD ERROR_CODE_NOT_FOUND = 1168;

// The fields of a CREDENTIALW that this back-end writes or a read gives back; texts in UTF-16.
struct CredentialRecord {
    DWORD Flags = 0;
    DWORD Type = 0;
    std::u16string TargetName;
    std::optional<std::u16string> Comment;
    std::uint64_t LastWritten = 0; // FILETIME, filled in by the Credential Manager
    std::vector<std::uint8_t> CredentialBlob;
    DWORD Persist = 0;
    std::optional<std::u16string> TargetAlias;
    std::optional<std::u16string> UserName;

    bool operator==(const CredentialRecord& other) const;
};

// The Credential Manager calls on generic credentials. Each answers 0 on success or the Windows error code.
class CredentialManager {
  public:
    virtual ~CredentialManager() = default;
    virtual DWORD read(const std::u16string& targetName, DWORD type, DWORD flags,
                       CredentialRecord& record) = 0;
    virtual DWORD write(const CredentialRecord& record, DWORD flags) = 0;
    virtual DWORD remove(const std::u16string& targetName, DWORD type, DWORD flags) = 0;
    // Every credential of the logged-on user when `filter` is nothing.
    virtual DWORD enumerate(const std::optional<std::u16string>& filter, DWORD flags,
                            std::vector<CredentialRecord>& records) = 0;
};

// The Windows Credential Manager; throws client::Error where there is none.
std::shared_ptr<CredentialManager> systemCredentialManager();

// A failed Credential Manager call: its Windows error code and the function's name.
class CredentialManagerError : public client::Error {
  public:
    CredentialManagerError(DWORD code, const std::string& function);
    DWORD code() const { return code_; }
    const std::string& function() const { return function_; }

  private:
    DWORD code_;
    std::string function_;
};

// UTF-8 text <-> UTF-16 code units. Throws client::Error on malformed input.
std::u16string toUtf16(const std::string& utf8);
std::string fromUtf16(const std::u16string& utf16);

// The blob form of a text: UTF-16 little-endian, no byte-order mark, no terminating zero.
std::vector<std::uint8_t> encodeBlob(const std::string& text);
// A blob as text; a leading byte-order mark chooses the byte order. Throws client::Error when the blob is not
// valid UTF-16 (odd size, unpaired surrogate).
std::string decodeBlob(const std::vector<std::uint8_t>& blob);

class Credential : public CredentialBase {
  public:
    Credential(std::shared_ptr<CredentialManager> manager, std::optional<std::string> service = std::nullopt,
               std::optional<std::string> psk = std::nullopt,
               std::optional<std::string> comment = std::nullopt);

    // Every credential of the logged-on user; nothing when there are none.
    std::optional<std::vector<CredentialRecord>> enumerate();

  protected:
    std::optional<std::string> _getPassword(const std::string& username) override;
    void _setPassword(const std::string& username, const std::string& password) override;
    void _deletePassword(const std::string& username) override;

  private:
    std::u16string targetName() const;
    std::shared_ptr<CredentialManager> manager_;
};

} // namespace client::lcred::windows
