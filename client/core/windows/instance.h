#pragma once
// Single-instance guard on a named mutex: the guard opens (or creates) the mutex and answers whether it
// existed already. The mutex is never owned or waited on; the open handle keeps it alive. The Win32 calls
// sit behind MutexApi (instance_win32.cpp builds on Windows only).

#include <memory>
#include <optional>
#include <string>

namespace client {

std::string defaultInstanceName();

class MutexApi {
  public:
    static constexpr unsigned long ERROR_ALREADY_EXISTS_CODE = 183;

    struct Created {
        void* handle = nullptr;      // null when no handle was returned
        unsigned long lastError = 0; // the thread's last-error code right after the call
    };

    virtual ~MutexApi() = default;
    // CreateMutex without security attributes, not initially owned, with the name as given.
    virtual Created createMutex(const std::string& name) = 0;
    virtual void closeHandle(void* handle) = 0;
};

// The platform's named mutexes; nullptr where there are none.
std::shared_ptr<MutexApi> systemMutexApi();

class NamedMutexInstance {
  public:
    // `filename` is accepted for the callers' sake and not used.
    explicit NamedMutexInstance(const std::optional<std::string>& filename = std::nullopt,
                                std::string mutexname = defaultInstanceName(),
                                std::shared_ptr<MutexApi> api = systemMutexApi());
    ~NamedMutexInstance();
    NamedMutexInstance(const NamedMutexInstance&) = delete;
    NamedMutexInstance& operator=(const NamedMutexInstance&) = delete;

    // Whether the mutex existed when this guard was made; fixed at construction.
    bool aleradyRunning() const { return mutexerror_ == MutexApi::ERROR_ALREADY_EXISTS_CODE; }

    const std::string& mutexname() const { return mutexname_; }

  private:
    std::string mutexname_;
    std::shared_ptr<MutexApi> api_;
    void* mutex_ = nullptr;
    unsigned long mutexerror_ = 0;
};

} // namespace client
