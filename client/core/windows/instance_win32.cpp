// Win32 named mutexes: builds on Windows only.
#include "client/core/windows/instance.h"

#include <windows.h>

namespace client {

namespace {

// The first MultiByteToWideChar call, without a buffer, returns the UTF-16 length needed, and the
// second fills a string of that length. Empty input returns early.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), length);
    return out;
}

class Win32Mutexes : public MutexApi {
  public:
    Created createMutex(const std::string& name) override {
        Created created;
        created.handle = CreateMutexW(nullptr, FALSE, wide(name).c_str());
        // Read straight after CreateMutexW, before another call can change it.
        // ERROR_ALREADY_EXISTS here means the name was already open.
        created.lastError = GetLastError();
        return created;
    }
    void closeHandle(void* handle) override { CloseHandle(static_cast<HANDLE>(handle)); }
};

} // namespace

std::shared_ptr<MutexApi> systemMutexApi() {
    return std::make_shared<Win32Mutexes>();
}

} // namespace client
