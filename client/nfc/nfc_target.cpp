/*
 * Wraps a libnfc card record and turns it into text. The constructor records which member of the
 * record's information union fits the modulation type. Only the ISO/IEC 14443A member is read
 * here, through nai(). str_nfc_target prefers libnfc's own dump and builds a shorter line from the
 * type, baud and UID only when libnfc gives no text.
 */
#include "client/nfc/nfc_target.h"

#include "client/core/error.h"
#include "client/core/log.h"

#include <QString>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace client::nfc {

// Each byte's high and low nibble index the digit table, so 0xA5 gives "a5".
std::string str2hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

std::string str2hex(const std::vector<uint8_t>& bytes) {
    return str2hex(bytes.data(), bytes.size());
}

std::string hex_dump(const std::string& text) {
    std::string dump;
    // Qt decodes the UTF-8 text to code points, so "é" dumps as "E9", not as its two UTF-8 bytes.
    for (uint code : QString::fromStdString(text).toUcs4()) {
        char piece[16];
        std::snprintf(piece, sizeof piece, "%02X", code);
        if (!dump.empty()) dump += ' ';
        dump += piece;
    }
    return dump;
}

nfc_target::nfc_target(const ::nfc_target& nt, const nfc_device*, Library& library)
    : nt_(nt), library_(&library) {
    // The first matching test wins. An unknown modulation leaves Info::None, so nai() and
    // everything built on it throws.
    if (is_NMT_ISO14443A())
        nti_ = Info::NAI;
    else if (is_NMT_JEWEL())
        nti_ = Info::NJI;
    else if (is_NMT_FELICA())
        nti_ = Info::NFI;
    else if (is_NMT_ISO14443B())
        nti_ = Info::NBI;
    else if (is_NMT_ISO14443BI())
        nti_ = Info::NII;
    else if (is_NMT_ISO14443B2SR())
        nti_ = Info::NSI;
    else if (is_NMT_ISO14443B2CT())
        nti_ = Info::NCI;
    else if (is_NMT_DEP())
        nti_ = Info::NDI;
}

const nfc_iso14443a_info& nfc_target::nai() const {
    if (nti_ != Info::NAI) throw Error("The card holds no ISO/IEC 14443A information");
    return nt_.nti.nai;
}

std::vector<uint8_t> nfc_target::uid() const {
    const nfc_iso14443a_info& info = nai();
    const size_t declared = info.szUidLen; // a copy: the field of the packed record may sit unaligned
    // A declared length above the array's size is cut to that size rather than read past it.
    size_t length = std::min(declared, sizeof info.abtUid);
    return std::vector<uint8_t>(info.abtUid, info.abtUid + length);
}

std::string nfc_target::uid2str() const {
    return str2hex(uid());
}

std::string nfc_target::str_nfc_modulation_type() const {
    if (is_NMT_ISO14443A()) return "ISO/IEC 14443A";
    if (is_NMT_ISO14443B()) return "ISO/IEC 14443-4B";
    if (is_NMT_ISO14443BI()) return "ISO/IEC 14443-4B";
    if (is_NMT_ISO14443B2CT()) return "ISO/IEC 14443-2B ASK CTx";
    if (is_NMT_ISO14443B2SR()) return "ISO/IEC 14443-2B ST SRx";
    if (is_NMT_FELICA()) return "FeliCa";
    if (is_NMT_JEWEL()) return "Innovision Jewel";
    if (is_NMT_DEP()) return "D.E.P.";
    return {};
}

std::string nfc_target::str_nfc_iso14443a_info() const {
    const nfc_iso14443a_info& info = nai();
    return "\n    ATQA (SENS_RES): " + str2hex(info.abtAtqa, sizeof info.abtAtqa) +
           "\n    UID (NFCID1): " + uid2str();
}

std::string nfc_target::str_nfc_target() const {
    char* buf = nullptr;
    // libnfc answers the length of its text, or a negative error code.
    int res = library_->strTarget(&buf, &nt_, false);
    // A negative answer is only logged; any text libnfc still returned is used.
    if (res < 0) log::rootLogger().warning("libnfc.str_nfc_target return not 0");
    std::string text;
    if (buf) {
        text = QString::fromUtf8(buf).toStdString();
        library_->free(buf);
    }
    // Without libnfc text the line is built here, for example "ISO/IEC 14443A (<baud>) target:"
    // followed by the ATQA and UID lines. A null baud name counts as empty.
    if (!text.empty()) return text;
    const char* baud = library_->strBaudRate(baudRate());
    text = str_nfc_modulation_type() + " (" + QString::fromUtf8(baud ? baud : "").toStdString() + ") target:";
    if (is_NMT_ISO14443A()) text += str_nfc_iso14443a_info();
    return text;
}

} // namespace client::nfc
