#pragma once
// A shared library opened on its first use instead of with the program. Libraries that only some paths need
// (the blocking HTTP client, the credential store, the card reader) would otherwise be mapped and relocated,
// with all they depend on, before every start-up reaches main(). A component defines the few functions it
// calls of such a library itself (hidden), each forwarding to `function<F>(name)`; its callers stay as they
// are.

#include <mutex>
#include <string>

namespace client {

class LazyLibrary {
  public:
    // `fileName`: the library's soname ("libcurl.so.4"); `what`: how error texts name it.
    LazyLibrary(std::string fileName, std::string what);
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of `name`, opening the library first; throws client::Error when the library cannot be
    // opened or lacks the symbol. Safe from any thread.
    void* symbol(const char* name);

    // `symbol(name)` as a function of type F.
    template <typename F> F* function(const char* name) { return reinterpret_cast<F*>(symbol(name)); }

  private:
    void* open();

    const std::string fileName_;
    const std::string what_;
    std::mutex mutex_;
    void* handle_ = nullptr; // never closed: the library's objects may outlive any of its users
};

} // namespace client
