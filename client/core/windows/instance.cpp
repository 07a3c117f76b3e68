/*
 * Opens or creates the named mutex through MutexApi, keeping the handle and the last-error code.
 * The destructor closes the handle. Without an API, construction throws.
 */
#include "client/core/windows/instance.h"

#include "client/core/error.h"

namespace client {

NamedMutexInstance::NamedMutexInstance(const std::optional<std::string>&, std::string mutexname,
                                       std::shared_ptr<MutexApi> api)
    : mutexname_(std::move(mutexname)), api_(std::move(api)) {
    if (!api_) throw Error("Named mutexes are not available on this platform");
    const auto created = api_->createMutex(mutexname_);
    mutex_ = created.handle;
    // CreateMutex also returns a handle when the mutex already exists, so this code is what tells
    // the cases apart.
    mutexerror_ = created.lastError;
}

NamedMutexInstance::~NamedMutexInstance() {
    if (mutex_) api_->closeHandle(mutex_);
}

#ifndef _WIN32
std::shared_ptr<MutexApi> systemMutexApi() {
    return nullptr;
}
#endif

} // namespace client
