/*
 * Wraps one opened libnfc reader. The constructor opens it and readies it as initiator, or throws.
 * name and about turn libnfc's texts into strings, and close releases the handle once, including
 * when the destructor calls it.
 */
#include "client/nfc/nfc_device.h"

#include "client/core/error.h"
#include "client/core/log.h"

#include <QString>

namespace client::nfc {

namespace {
// libnfc's texts as UTF-8; a null text counts as empty.
std::string plainText(const char* text) {
    return text ? QString::fromUtf8(text).toStdString() : std::string();
}
} // namespace

std::string c_char_Array2str(const char* array, size_t length) {
    QString text;
    // Stops at length, NUL or newline, and reads each byte as Latin-1; the bytes a, b, newline, c
    // give "ab".
    for (size_t i = 0; i < length && array[i] != '\0' && array[i] != '\n'; ++i)
        text += QChar(static_cast<unsigned char>(array[i]));
    return text.toStdString();
}

nfc_device::nfc_device(nfc_context* context, const nfc_connstring connstring, Library& library)
    : library_(library) {
    pnd = library_.open(context, connstring);
    if (!pnd)
        throw Error("Unable to open NFC device: " + c_char_Array2str(connstring, NFC_BUFSIZE_CONNSTRING));
    if (library_.initiatorInit(pnd) < 0) {
        library_.perror(pnd, "nfc_initiator_init");
        // The handle is released before the throw, since the destructor does not run for a
        // constructor that throws.
        close();
        throw Error("");
    }
    log::rootLogger().info("NFC device: %s opened", name());
    log::rootLogger().debug(about());
}

nfc_device::~nfc_device() {
    close();
}

std::string nfc_device::name() {
    return plainText(library_.deviceName(pnd));
}

std::string nfc_device::about() {
    char* buf = nullptr;
    int res = library_.informationAbout(pnd, &buf);
    if (res != 0) {
        log::rootLogger().warning("libnfc.nfc_device_get_information_about return not 0");
        return {};
    }
    std::string text = plainText(buf);
    library_.free(buf);
    size_t end = text.find_last_not_of(" \t\n\r\v\f");
    // Trailing whitespace is cut; an all-whitespace text has no such position (npos) and becomes
    // empty.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

void nfc_device::close() {
    // pnd is nulled after closing, so a second call does nothing.
    if (!pnd) return;
    log::rootLogger().debug("Close connection device %s", name());
    library_.close(pnd);
    pnd = nullptr;
}

} // namespace client::nfc
