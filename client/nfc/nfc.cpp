/*
 * Drives libnfc through a Library. NFC makes one context on first need, and find_devices opens
 * each listed reader as an nfc_device. poll opens the readers afresh and asks each in turn for an
 * ISO 14443A card, returning the first one found. The readers close when its local list goes out
 * of scope. The context lives until the destructor releases it.
 */
#include "client/nfc/nfc.h"

#include "client/core/error.h"
#include "client/core/log.h"

#include <cstdio>
#include <utility>

namespace client::nfc {

namespace {
log::Logger& root() {
    return log::rootLogger();
}

// The generic text form of an object: its type and identity.
std::string objectText(const nfc_device* device) {
    char text[64];
    std::snprintf(text, sizeof text, "<nfc_device object at %p>", static_cast<const void*>(device));
    return text;
}
} // namespace

NFC::NFC(Library& library) : library_(library) {
    const std::pair<nfc_modulation_type, nfc_baud_rate> polled[] = {{NMT_ISO14443A, NBR_106}};
    for (const auto& [nmt, nbr] : polled)
        modulations_.push_back(nfc_modulation{nmt, nbr});
}

NFC::~NFC() {
    close();
    root().debug("Close libnfc");
    if (context_) library_.exit(context_);
}

std::string NFC::version() {
    const char* text = library_.version();
    return text ? text : "";
}

void NFC::init() {
    root().debug("Init libnfc %s version", version());
    // A context made earlier is released rather than lost.
    if (context_) library_.exit(context_);
    context_ = nullptr;
    library_.init(&context_);
    if (!context_) throw Error("Unable to init libnfc (malloc)");
}

std::vector<std::unique_ptr<nfc_device>> NFC::find_devices() {
    nfc_connstring connstrings[MAX_DEVICE_COUNT] = {};
    std::vector<std::unique_ptr<nfc_device>> result;
    // The context is made on first use, so an init failure surfaces here as a thrown Error.
    if (!context_) init();
    size_t count = library_.listDevices(context_, connstrings, MAX_DEVICE_COUNT);
    root().debug("Found %s devices", static_cast<unsigned long>(count));
    try {
        // The MAX_DEVICE_COUNT bound keeps the loop inside connstrings even for a larger returned
        // count. The first reader that throws ends the loop, and the readers opened before it are
        // still returned.
        for (size_t i = 0; i < count && i < MAX_DEVICE_COUNT; ++i) {
            result.push_back(std::make_unique<nfc_device>(context_, connstrings[i], library_));
            root().debug("dev res: %s", objectText(result.back().get()));
        }
    } catch (const std::exception& e) {
        root().error(e.what());
    }
    return result;
}

std::optional<nfc_target> NFC::poll(uint8_t wait) {
    root().debug("Polling NFC devices");
    ::nfc_target target{};
    // Reset first, so a throw from find_devices leaves 0 rather than the previous poll's count.
    readersPolled_ = 0;
    std::vector<std::unique_ptr<nfc_device>> readers = find_devices();
    readersPolled_ = readers.size();
    for (auto& reader : readers) {
        // wait is libnfc's poll count and 2 its period in 150 ms units, so the default 10 gives up
        // to 10 × 300 ms = 3 s per reader.
        int res =
            library_.pollTarget(reader->pnd, modulations_.data(), modulations_.size(), wait, 2, &target);
        if (res == 0) {
            // libnfc's "no card on this reader": the next reader may hold one.
            root().debug("NFC res return None");
        } else if (res == NFC_ECHIP) {
            root().debug("NFC card not found");
        } else if (res < 0) {
            const char* text = library_.strerror(reader->pnd);
            root().error("%s: %s", res, text ? text : "");
        } else {
            return nfc_target(target, reader.get(), library_);
        }
    }
    return std::nullopt;
}

void NFC::close() {
    for (auto& device : devices)
        device->close();
}

} // namespace client::nfc
