/*
 * Binds the reader's Library interface to libnfc loaded at run time. Each RealLibrary method
 * passes its arguments unchanged to the matching libnfc function. The NFC macro resolves that
 * function's address from the lazily opened library on first call and caches it. libnfc() hands
 * out one process-wide instance.
 */
#include "client/nfc/libnfc.h"

#include "client/core/lazylibrary.h"

namespace client::nfc {

namespace {

// libnfc is opened on the reader's first use, not with the program: only the card reader needs it (and the
// USB libraries it brings).
LazyLibrary& library() {
    // Being a function-local static, the library is opened at most once, on the first call that
    // needs it.
    static LazyLibrary library(KVMR_NFC_SONAME, "card reader library");
    return library;
}

// libnfc's own `name`, looked up once.
#define NFC(name)                                                                                            \
    ([] {                                                                                                    \
        static auto* const f = library().function<decltype(::name)>(#name);                                  \
        return f;                                                                                            \
    }())

// Every NFC(...) expansion is its own lambda with its own static pointer, so each call site looks
// its function up only once. decltype(::name) gives the pointer libnfc's declared type, so a
// signature that does not match fails to compile.
class RealLibrary final : public Library {
  public:
    const char* version() override { return NFC(nfc_version)(); }
    void init(nfc_context** context) override { NFC(nfc_init)(context); }
    void exit(nfc_context* context) override { NFC(nfc_exit)(context); }
    size_t listDevices(nfc_context* context, nfc_connstring connstrings[], size_t count) override {
        return NFC(nfc_list_devices)(context, connstrings, count);
    }
    ::nfc_device* open(nfc_context* context, const nfc_connstring connstring) override {
        return NFC(nfc_open)(context, connstring);
    }
    int initiatorInit(::nfc_device* pnd) override { return NFC(nfc_initiator_init)(pnd); }
    void close(::nfc_device* pnd) override { NFC(nfc_close)(pnd); }
    const char* deviceName(::nfc_device* pnd) override { return NFC(nfc_device_get_name)(pnd); }
    int informationAbout(::nfc_device* pnd, char** buf) override {
        return NFC(nfc_device_get_information_about)(pnd, buf);
    }
    int pollTarget(::nfc_device* pnd, const nfc_modulation* modulations, size_t count, uint8_t pollCount,
                   uint8_t period, ::nfc_target* target) override {
        return NFC(nfc_initiator_poll_target)(pnd, modulations, count, pollCount, period, target);
    }
    const char* strerror(const ::nfc_device* pnd) override { return NFC(nfc_strerror)(pnd); }
    void perror(const ::nfc_device* pnd, const char* prefix) override { NFC(nfc_perror)(pnd, prefix); }
    int strTarget(char** buf, const ::nfc_target* target, bool verbose) override {
        return NFC(str_nfc_target)(buf, target, verbose);
    }
    const char* strBaudRate(nfc_baud_rate nbr) override { return NFC(str_nfc_baud_rate)(nbr); }
    void free(void* p) override { NFC(nfc_free)(p); }
};

} // namespace

Library& libnfc() {
    // Being static, every caller gets the same object for the whole life of the program.
    static RealLibrary library;
    return library;
}

} // namespace client::nfc
