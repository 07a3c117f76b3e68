#include "client/core/lazylibrary.h"

#include "client/core/error.h"

#include <dlfcn.h>

namespace client {

LazyLibrary::LazyLibrary(std::string fileName, std::string what)
    : fileName_(std::move(fileName)), what_(std::move(what)) {}

void* LazyLibrary::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_) {
        // RTLD_NOW: a missing symbol shows here, as one error, and not in the middle of some later call.
        handle_ = ::dlopen(fileName_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* reason = ::dlerror();
            throw Error("The " + what_ + " cannot be loaded: " + (reason ? reason : fileName_));
        }
    }
    return handle_;
}

void* LazyLibrary::symbol(const char* name) {
    void* address = ::dlsym(open(), name);
    if (!address) throw Error("The " + what_ + " (" + fileName_ + ") lacks " + name);
    return address;
}

} // namespace client
