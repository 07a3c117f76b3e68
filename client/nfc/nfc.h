#pragma once
// The NFC reader service: holds the libnfc context, lists and opens the readers libnfc finds and polls them,
// one after the other, for one ISO/IEC 14443A card at 106 kbit/s. Every call blocks the calling thread until
// libnfc returns; the service starts no thread and keeps no reader between calls. Its lines go to the root
// logger, never to the program's log file.

#include "client/core/clientexport.h"
#include "client/nfc/libnfc.h"
#include "client/nfc/nfc_device.h"
#include "client/nfc/nfc_target.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace client::nfc {

constexpr size_t MAX_DEVICE_COUNT = 16;
constexpr size_t MAX_TARGET_COUNT = 16;
constexpr size_t BUFFER_LEN = 4096;
constexpr uint8_t POLL_WAIT_TIME = 10;

class KVMR_CLIENT_EXPORT NFC {
  public:
    // Makes no libnfc call yet.
    explicit NFC(Library& library = libnfc());
    ~NFC();
    NFC(const NFC&) = delete;
    NFC& operator=(const NFC&) = delete;

    // Makes the libnfc context; throws client::Error "Unable to init libnfc (malloc)".
    void init();
    // Opens every reader libnfc lists, in its order; a reader that fails to open ends the listing.
    std::vector<std::unique_ptr<nfc_device>> find_devices();
    // Polls every reader `wait` times (each up to 300 ms) until one holds a card; the readers are closed
    // again before it returns. No reader or no card: nothing.
    std::optional<nfc_target> poll(uint8_t wait = POLL_WAIT_TIME);
    // How many readers the last poll opened and polled: 0 tells "no reader" from "no card".
    size_t readersPolled() const { return readersPolled_; }
    // Closes the readers the service holds itself.
    void close();
    std::string version();

    // Readers held by the service itself; nothing adds to it.
    std::vector<std::unique_ptr<nfc_device>> devices;

  private:
    Library& library_;
    nfc_context* context_ = nullptr;
    std::vector<nfc_modulation> modulations_;
    size_t readersPolled_ = 0;
};

} // namespace client::nfc
