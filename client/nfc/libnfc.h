#pragma once
// The libnfc calls the card reader makes, behind one interface so that the polling and formatting logic can
// be driven by a scripted stand-in in tests. The product always uses `libnfc()`, the library itself.
//
// libnfc's own types keep their global names (::nfc_device, ::nfc_target ...); the reader's classes of the
// same names live in client::nfc.

#include "client/core/clientexport.h"

#include <nfc/nfc.h>

#include <cstddef>
#include <cstdint>

namespace client::nfc {

class Library {
  public:
    virtual ~Library() = default;

    virtual const char* version() = 0;
    virtual void init(nfc_context** context) = 0;
    virtual void exit(nfc_context* context) = 0;
    virtual size_t listDevices(nfc_context* context, nfc_connstring connstrings[], size_t count) = 0;
    virtual ::nfc_device* open(nfc_context* context, const nfc_connstring connstring) = 0;
    virtual int initiatorInit(::nfc_device* pnd) = 0;
    virtual void close(::nfc_device* pnd) = 0;
    virtual const char* deviceName(::nfc_device* pnd) = 0;
    // Allocates *buf (release it with `free`).
    virtual int informationAbout(::nfc_device* pnd, char** buf) = 0;
    virtual int pollTarget(::nfc_device* pnd, const nfc_modulation* modulations, size_t count,
                           uint8_t pollCount, uint8_t period, ::nfc_target* target) = 0;
    virtual const char* strerror(const ::nfc_device* pnd) = 0;
    // Writes "<prefix>: <last error>" to standard error.
    virtual void perror(const ::nfc_device* pnd, const char* prefix) = 0;
    // Allocates *buf (release it with `free`).
    virtual int strTarget(char** buf, const ::nfc_target* target, bool verbose) = 0;
    virtual const char* strBaudRate(nfc_baud_rate nbr) = 0;
    virtual void free(void* p) = 0;
};

// libnfc itself.
KVMR_CLIENT_EXPORT Library& libnfc();

} // namespace client::nfc
