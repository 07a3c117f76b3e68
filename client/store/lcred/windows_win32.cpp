// The Win32 Credential Manager: builds on Windows only.
#include "client/store/lcred/windows.h"

#include <windows.h>
#include <wincred.h>

namespace client::lcred::windows {

namespace {

// The reinterpret_casts between char16_t and wchar_t buffers below rely on the two types having
// the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

// The pointer is valid only while `text` lives, so callers pass it straight into the Win32 call.
LPCWSTR wide(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// A null pointer becomes nothing, which stays distinct from an empty string.
std::optional<std::u16string> optionalText(LPCWSTR text) {
    if (!text) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Every field is copied out, so the record remains usable after the caller releases the
// CREDENTIALW with CredFree.
CredentialRecord recordOf(const CREDENTIALW& c) {
    CredentialRecord r;
    r.Flags = c.Flags;
    r.Type = c.Type;
    r.TargetName = optionalText(c.TargetName).value_or(std::u16string());
    r.Comment = optionalText(c.Comment);
    // This joins the FILETIME's two 32-bit halves into one 64-bit value.
    r.LastWritten = (std::uint64_t(c.LastWritten.dwHighDateTime) << 32) | c.LastWritten.dwLowDateTime;
    if (c.CredentialBlob) r.CredentialBlob.assign(c.CredentialBlob, c.CredentialBlob + c.CredentialBlobSize);
    r.Persist = c.Persist;
    r.TargetAlias = optionalText(c.TargetAlias);
    r.UserName = optionalText(c.UserName);
    return r;
}

class Win32CredentialManager : public CredentialManager {
  public:
    // On failure the record is left untouched and the last error is returned.
    DWORD read(const std::u16string& targetName, DWORD type, DWORD flags, CredentialRecord& record) override {
        PCREDENTIALW found = nullptr;
        if (!CredReadW(wide(targetName), type, flags, &found)) return GetLastError();
        record = recordOf(*found);
        CredFree(found);
        return 0;
    }

    // Local copies give the CREDENTIALW's non-const pointer fields writable buffers that live
    // until CredWriteW returns.
    DWORD write(const CredentialRecord& record, DWORD flags) override {
        std::u16string target = record.TargetName;
        std::u16string comment = record.Comment.value_or(std::u16string());
        std::u16string alias = record.TargetAlias.value_or(std::u16string());
        std::u16string user = record.UserName.value_or(std::u16string());
        std::vector<std::uint8_t> blob = record.CredentialBlob;

        CREDENTIALW c{};
        c.Flags = record.Flags;
        c.Type = record.Type;
        c.TargetName = reinterpret_cast<LPWSTR>(target.data());
        // An unset optional is passed as a null pointer, while a set but empty one is passed as an
        // empty string.
        c.Comment = record.Comment ? reinterpret_cast<LPWSTR>(comment.data()) : nullptr;
        c.CredentialBlobSize = DWORD(blob.size());
        c.CredentialBlob = blob.empty() ? nullptr : blob.data();
        c.Persist = record.Persist;
        c.TargetAlias = record.TargetAlias ? reinterpret_cast<LPWSTR>(alias.data()) : nullptr;
        c.UserName = record.UserName ? reinterpret_cast<LPWSTR>(user.data()) : nullptr;
        const DWORD code = CredWriteW(&c, flags) ? 0 : GetLastError();
        // The copy of the password bytes is zeroed before its vector frees it; the caller's record
        // keeps its own blob.
        SecureZeroMemory(blob.data(), blob.size());
        return code;
    }

    DWORD remove(const std::u16string& targetName, DWORD type, DWORD flags) override {
        return CredDeleteW(wide(targetName), type, flags) ? 0 : GetLastError();
    }

    // count is the Windows DWORD, because CredEnumerateW takes a pointer to that type, which need
    // not be the same type as this namespace's std::uint32_t alias.
    DWORD enumerate(const std::optional<std::u16string>& filter, DWORD flags,
                    std::vector<CredentialRecord>& records) override {
        ::DWORD count = 0;
        PCREDENTIALW* found = nullptr;
        if (!CredEnumerateW(filter ? wide(*filter) : nullptr, flags, &count, &found)) return GetLastError();
        // records is cleared only on success; a failed call leaves its contents as they were.
        records.clear();
        for (DWORD i = 0; i < count; ++i)
            records.push_back(recordOf(*found[i]));
        // `found` is released only after every entry has been copied into records.
        CredFree(found);
        return 0;
    }
};

} // namespace

std::shared_ptr<CredentialManager> systemCredentialManager() {
    return std::make_shared<Win32CredentialManager>();
}

} // namespace client::lcred::windows
