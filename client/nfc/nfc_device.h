#pragma once
// One opened NFC reader in initiator mode. It owns libnfc's device handle and closes it when destroyed; the
// libnfc context belongs to the reader service and must outlive the device.

#include "client/nfc/libnfc.h"

#include <cstddef>
#include <string>

namespace client::nfc {

// A fixed character buffer as text: it ends at the first zero byte or line feed, or at the buffer's end.
// Bytes above 0x7F are taken as Latin-1.
std::string c_char_Array2str(const char* array, size_t length);

class nfc_device {
  public:
    // Opens the reader and puts it into initiator mode. Throws client::Error "Unable to open NFC device: ..."
    // when it cannot be opened, and an error with an empty text (libnfc wrote the reason to standard error)
    // when it refuses initiator mode; nothing stays open then.
    nfc_device(nfc_context* context, const nfc_connstring connstring, Library& library = libnfc());
    ~nfc_device();
    nfc_device(const nfc_device&) = delete;
    nfc_device& operator=(const nfc_device&) = delete;

    // Only on an open device.
    std::string name();
    // The information text without trailing white space; empty when libnfc fails.
    std::string about();
    // Closes the reader when it is open.
    void close();

    // libnfc's handle; null once closed.
    ::nfc_device* pnd = nullptr;

  private:
    Library& library_;
};

} // namespace client::nfc
