#include "client/nfc/libnfc.h"

namespace client::nfc {

namespace {

class RealLibrary final : public Library {
  public:
    const char* version() override { return nfc_version(); }
    void init(nfc_context** context) override { nfc_init(context); }
    void exit(nfc_context* context) override { nfc_exit(context); }
    size_t listDevices(nfc_context* context, nfc_connstring connstrings[], size_t count) override {
        return nfc_list_devices(context, connstrings, count);
    }
    ::nfc_device* open(nfc_context* context, const nfc_connstring connstring) override {
        return nfc_open(context, connstring);
    }
    int initiatorInit(::nfc_device* pnd) override { return nfc_initiator_init(pnd); }
    void close(::nfc_device* pnd) override { nfc_close(pnd); }
    const char* deviceName(::nfc_device* pnd) override { return nfc_device_get_name(pnd); }
    int informationAbout(::nfc_device* pnd, char** buf) override {
        return nfc_device_get_information_about(pnd, buf);
    }
    int pollTarget(::nfc_device* pnd, const nfc_modulation* modulations, size_t count, uint8_t pollCount,
                   uint8_t period, ::nfc_target* target) override {
        return nfc_initiator_poll_target(pnd, modulations, count, pollCount, period, target);
    }
    const char* strerror(const ::nfc_device* pnd) override { return nfc_strerror(pnd); }
    void perror(const ::nfc_device* pnd, const char* prefix) override { nfc_perror(pnd, prefix); }
    int strTarget(char** buf, const ::nfc_target* target, bool verbose) override {
        return str_nfc_target(buf, target, verbose);
    }
    const char* strBaudRate(nfc_baud_rate nbr) override { return str_nfc_baud_rate(nbr); }
    void free(void* p) override { nfc_free(p); }
};

} // namespace

Library& libnfc() {
    static RealLibrary library;
    return library;
}

} // namespace client::nfc
