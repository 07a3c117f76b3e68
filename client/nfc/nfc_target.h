#pragma once
// One card a reader found: libnfc's target record with its identifier as bytes and text, the name of its
// modulation type and text dumps of it.

#include "client/core/clientexport.h"
#include "client/nfc/libnfc.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace client::nfc {

class nfc_device;

// Two lower-case hexadecimal digits per byte, no separator.
std::string str2hex(const std::vector<uint8_t>& bytes);
std::string str2hex(const uint8_t* bytes, size_t length);
// "Dumps data as hexstrings": the code point of each character of the UTF-8 text in upper-case hexadecimal
// (at least two digits), separated by blanks.
std::string hex_dump(const std::string& text);

class KVMR_CLIENT_EXPORT nfc_target {
  public:
    // Which member of the record's information union belongs to the card's modulation type.
    enum class Info { None, NAI, NJI, NFI, NBI, NII, NSI, NCI, NDI };

    // `parent`, the reader that found the card, is not kept.
    explicit nfc_target(const ::nfc_target& nt, const nfc_device* parent = nullptr,
                        Library& library = libnfc());

    const ::nfc_target& nt() const { return nt_; }
    const nfc_modulation& nm() const { return nt_.nm; }
    Info nti() const { return nti_; }

    // The UID of an ISO/IEC 14443A card (throws client::Error on another type); never more than the array.
    std::vector<uint8_t> uid() const;
    std::string uid2str() const;

    bool is_NMT_ISO14443A() const { return modulation() == NMT_ISO14443A; }
    bool is_NMT_JEWEL() const { return modulation() == NMT_JEWEL; }
    bool is_NMT_FELICA() const { return modulation() == NMT_FELICA; }
    bool is_NMT_ISO14443B() const { return modulation() == NMT_ISO14443B; }
    bool is_NMT_ISO14443BI() const { return modulation() == NMT_ISO14443BI; }
    bool is_NMT_ISO14443B2SR() const { return modulation() == NMT_ISO14443B2SR; }
    bool is_NMT_ISO14443B2CT() const { return modulation() == NMT_ISO14443B2CT; }
    bool is_NMT_DEP() const { return modulation() == NMT_DEP; }
    // Report nothing.
    void is_active() const {}
    void is_passive() const {}

    std::string str_nfc_modulation_type() const;
    // The ATQA and UID lines of an ISO/IEC 14443A card (throws client::Error on another type).
    std::string str_nfc_iso14443a_info() const;
    // libnfc's dump of the card, or a line of our own when libnfc gives none.
    std::string str_nfc_target() const;

  private:
    const nfc_iso14443a_info& nai() const;
    // The modulation as its number: a newer libnfc can report a type this build does not know, which is no
    // valid value of the enumeration.
    std::underlying_type_t<nfc_modulation_type> modulation() const {
        std::underlying_type_t<nfc_modulation_type> value;
        std::memcpy(&value, &nt_.nm.nmt, sizeof value);
        return value;
    }

    // The baud rate, read the same way; a value this build does not know counts as undefined.
    nfc_baud_rate baudRate() const {
        std::underlying_type_t<nfc_baud_rate> value;
        std::memcpy(&value, &nt_.nm.nbr, sizeof value);
        return value >= NBR_UNDEFINED && value <= NBR_847 ? static_cast<nfc_baud_rate>(value) : NBR_UNDEFINED;
    }

    ::nfc_target nt_;
    Info nti_ = Info::None;
    Library* library_;
};

} // namespace client::nfc
