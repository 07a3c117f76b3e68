// The card reader's logic through a scripted libnfc, the card texts on hand-filled libnfc records, and the
// real libnfc, with no reader attached and with an emulated PN532 reader.

#include "fakelibnfc.h"
#include "fixtures/nfc/emulated_reader.h"
#include "support/errortext.h"

#include "client/core/error.h"
#include "client/nfc/nfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using client::nfc::NFC;
using Card = client::nfc::nfc_target;
using kvmr::test::FakeLibnfc;
using kvmr::test::FakeReader;
using kvmr::test::RootLines;
using Lines = std::vector<std::string>;

namespace {

::nfc_target cardRecord(nfc_modulation_type nmt, std::vector<uint8_t> uid = {}, size_t uidLen = 0) {
    ::nfc_target record{};
    // Starts from a zeroed record, so only ISO14443A records get an ATQA and a UID. The UID length
    // is set apart from the bytes copied, which lets a case give a length of 12 with only 10
    // bytes.
    record.nm = {nmt, NBR_106};
    if (nmt == NMT_ISO14443A) {
        // This byte shows up as "ATQA (SENS_RES): 0004" in the card's text.
        record.nti.nai.abtAtqa[1] = 0x04;
        std::copy(uid.begin(), uid.end(), record.nti.nai.abtUid);
        record.nti.nai.szUidLen = uidLen;
    }
    return record;
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The collector is shared by all tests and keeps lines across them, so each test here starts by
// emptying it.
class NfcLog : public ::testing::Test {
  protected:
    void SetUp() override { RootLines::get().lines.clear(); }
    Lines& lines() { return RootLines::get().lines; }
};

} // namespace

TEST(NfcCard, IdentifierText) {
    struct Case {
        std::vector<uint8_t> uid;
        size_t length;
        std::string text;
    } cases[] = {
        {{0x04, 0xA2, 0x2B, 0x1C}, 4, "04a22b1c"},
        {{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0A}, 7, "0411223344550a"},
        {{0x04, 0xA2}, 0, ""},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 12, "0102030405060708090a"}, // never past the 10-byte array
    };
    for (const Case& c : cases) {
        Card card(cardRecord(NMT_ISO14443A, c.uid, c.length));
        EXPECT_EQ(card.uid2str(), c.text) << c.length;
        // The UID has one byte for each two hex digits. For the length-12 case that is 10 bytes
        // and 20 digits.
        EXPECT_EQ(card.uid().size(), c.text.size() / 2);
    }
    Card card(cardRecord(NMT_ISO14443A, {0x04, 0xA2, 0x2B, 0x1C}, 4));
    EXPECT_EQ(card.str_nfc_iso14443a_info(), "\n    ATQA (SENS_RES): 0004\n    UID (NFCID1): 04a22b1c");
}

TEST(NfcCard, HexTexts) {
    // str2hex writes two lowercase digits for each byte. hex_dump writes one uppercase number for
    // each character of the UTF-8 text, separated by spaces and unpadded, so "\n" gives "0A".
    EXPECT_EQ(client::nfc::str2hex(std::vector<uint8_t>{0x00, 0xFF}), "00ff");
    EXPECT_EQ(client::nfc::str2hex(std::vector<uint8_t>{}), "");
    const std::pair<std::string, std::string> dumps[] = {
        {"AB", "41 42"}, {"", ""}, {"\n", "0A"}, {"\xC4\x80", "100"}}; // U+0100 gives three digits
    for (const auto& [text, dump] : dumps)
        EXPECT_EQ(client::nfc::hex_dump(text), dump);
}

// Each modulation type selects its own info member and name. An unknown value such as 99 gives
// None and an empty name.
TEST(NfcCard, ModulationTypes) {
    struct Case {
        int nmt;
        Card::Info info;
        std::string name;
    } cases[] = {
        {NMT_ISO14443A, Card::Info::NAI, "ISO/IEC 14443A"},
        {NMT_JEWEL, Card::Info::NJI, "Innovision Jewel"},
        {NMT_FELICA, Card::Info::NFI, "FeliCa"},
        {NMT_ISO14443B, Card::Info::NBI, "ISO/IEC 14443-4B"},
        {NMT_ISO14443BI, Card::Info::NII, "ISO/IEC 14443-4B"},
        {NMT_ISO14443B2SR, Card::Info::NSI, "ISO/IEC 14443-2B ST SRx"},
        {NMT_ISO14443B2CT, Card::Info::NCI, "ISO/IEC 14443-2B ASK CTx"},
        {NMT_DEP, Card::Info::NDI, "D.E.P."},
        {99, Card::Info::None, ""},
    };
    for (const Case& c : cases) {
        Card card(cardRecord(static_cast<nfc_modulation_type>(c.nmt)));
        EXPECT_EQ(card.nti(), c.info) << c.nmt;
        EXPECT_EQ(card.str_nfc_modulation_type(), c.name) << c.nmt;
        EXPECT_EQ(card.is_NMT_FELICA(), c.nmt == NMT_FELICA);
        // Only ISO14443A records carry a UID, so uid() throws for the others, while the full dump
        // still works.
        if (c.nmt != NMT_ISO14443A) {
            EXPECT_THROW(card.uid(), client::Error) << c.nmt;
            EXPECT_NO_THROW(card.str_nfc_target()); // never reads the A information of another card
        }
    }
}

// This card uses the library's own text, whose UID bytes are separated by two spaces.
TEST_F(NfcLog, TargetDumpFromLibnfc) {
    // libnfc answers the length of its text: no warning.
    Card card(cardRecord(NMT_ISO14443A, {0x04, 0xA2, 0x2B, 0x1C}, 4));
    std::string dump = card.str_nfc_target();
    EXPECT_EQ(dump.rfind("ISO/IEC 14443A (106 kbps) target:\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("04  a2  2b  1c"), std::string::npos) << dump;
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(NfcLog, TargetDumpBuiltWhenLibnfcGivesNone) {
    FakeLibnfc fake;
    // Passing the fake makes the card ask it for the dump. Whether the fake answers with an empty
    // text and result 0 or with a negative result, the card builds the same text itself; only the
    // negative result logs a warning.
    Card card(cardRecord(NMT_ISO14443A, {0x04, 0xA2, 0x2B, 0x1C}, 4), nullptr, fake);
    const std::string built =
        "ISO/IEC 14443A (106 kbps) target:\n    ATQA (SENS_RES): 0004\n    UID (NFCID1): 04a22b1c";
    EXPECT_EQ(card.str_nfc_target(), built); // empty text, result 0
    EXPECT_EQ(lines(), Lines{});
    fake.strTargetResult = -3; // nothing allocated
    EXPECT_EQ(card.str_nfc_target(), built);
    EXPECT_EQ(lines(), Lines{"WARNING libnfc.str_nfc_target return not 0"});

    // A baud rate this build does not know (a newer libnfc) is no valid value of the enumeration.
    ::nfc_target record = cardRecord(NMT_ISO14443A, {0x04, 0xA2, 0x2B, 0x1C}, 4);
    const int unknown = 99;
    // memcpy puts 99 into the enumeration's storage without forming it as an enumerator. The 48
    // characters compared reach the three spaces of indentation after "target:\n".
    std::memcpy(&record.nm.nbr, &unknown, sizeof unknown);
    fake.strTargetResult = 0;
    EXPECT_EQ(Card(record, nullptr, fake).str_nfc_target().substr(0, 48),
              "ISO/IEC 14443A (undefined baud rate) target:\n   ");
}

// The text ends at the given length, at the first zero byte or at a newline, and the bytes are
// read as Latin-1, so 0xE9 becomes UTF-8 C3 A9.
TEST(NfcDevice, ConnectionStringText) {
    using client::nfc::c_char_Array2str;
    nfc_connstring padded = "pn532_uart:/dev/ttyUSB0";
    EXPECT_EQ(c_char_Array2str(padded, sizeof padded), "pn532_uart:/dev/ttyUSB0"); // no zero padding
    EXPECT_EQ(c_char_Array2str("ab\ncd", 5), "ab");
    EXPECT_EQ(c_char_Array2str("abcd", 3), "abc");
    EXPECT_EQ(c_char_Array2str("abcd", 0), "");
    EXPECT_EQ(c_char_Array2str("caf\xE9", 4), "caf\xC3\xA9"); // Latin-1
}

// Trailing whitespace of the about text is cut off. Closing twice, and then the destructor,
// reaches libnfc's close only once.
TEST_F(NfcLog, ReaderOpensLogsAndClosesOnce) {
    FakeLibnfc fake;
    fake.readers = {{"A", true, 0, -90, {}, 0, "line one\nline two \t\n"}};
    nfc_connstring connstring = "fake:A";
    {
        client::nfc::nfc_device device(nullptr, connstring, fake);
        EXPECT_EQ(device.about(), "line one\nline two");
        device.close();
        device.close();
    }
    EXPECT_EQ(fake.calls, (Lines{"open A", "close A"}));
    EXPECT_EQ(lines(), (Lines{"INFO NFC device: A opened", "DEBUG line one\nline two",
                              "DEBUG Close connection device A"}));

    lines().clear();
    // A failed information call logs a warning followed by a DEBUG line with an empty text.
    fake.readers[0].aboutResult = 1;
    client::nfc::nfc_device failing(nullptr, connstring, fake);
    EXPECT_EQ(lines(), (Lines{"INFO NFC device: A opened",
                              "WARNING libnfc.nfc_device_get_information_about return not 0", "DEBUG "}));
}

// Every reader is opened before any is polled. Readers are then polled in order, each with count
// 10 and period 2, until one returns a card, and those opened are closed in the same order. A
// reader that fails to open or refuses initiator mode ends the poll with no card, so later readers
// are not used. A poll result of 0 logs "NFC res return None", -90 logs "NFC card not found", and
// any other negative result logs its libnfc error text.
TEST_F(NfcLog, PollScenarios) {
    struct Case {
        const char* what;
        std::vector<FakeReader> readers;
        std::string uid; // of the card returned, "-" for none
        Lines calls;
        std::string line; // one line the poll must log
    } cases[] = {
        {"no reader", {}, "-", {}, "DEBUG Found 0 devices"},
        {"the second of two holds the card",
         {{"A"}, {"B", true, 0, 1, {0x04, 0xA2, 0x2B, 0x1C}}},
         "04a22b1c",
         {"open A", "open B", "poll A 10x2", "poll B 10x2", "close A", "close B"},
         "DEBUG NFC res return None"},
        {"a reader that reports no card moves on to the next",
         {{"A", true, 0, -90}, {"B", true, 0, 1, {0x0A}}},
         "0a",
         {"open A", "open B", "poll A 10x2", "poll B 10x2", "close A", "close B"},
         "DEBUG NFC card not found"},
        {"another error on the only reader",
         {{"A", true, 0, -1}},
         "-",
         {"open A", "poll A 10x2", "close A"},
         "ERROR -1: A failed"},
        {"the second of three fails to open",
         {{"A"}, {"B", false}, {"C", true, 0, 1, {0x01}}},
         "-",
         {"open A", "open B", "poll A 10x2", "close A"},
         "ERROR Unable to open NFC device: fake:B"},
        {"the first refuses initiator mode",
         {{"A", true, -1}, {"B", true, 0, 1, {0x01}}},
         "-",
         {"open A", "perror nfc_initiator_init A", "close A"},
         "DEBUG Close connection device A"},
    };
    for (const Case& c : cases) {
        lines().clear();
        FakeLibnfc fake;
        fake.readers = c.readers;
        {
            NFC nfc(fake);
            std::optional<Card> card = nfc.poll();
            EXPECT_EQ(card ? card->uid2str() : "-", c.uid) << c.what;
            EXPECT_EQ(fake.calls, c.calls) << c.what;
        }
        EXPECT_TRUE(contains(lines(), c.line)) << c.what;
        // Every poll begins with this line, and destroying the NFC object logs "Close libnfc"
        // last.
        EXPECT_EQ(lines().front(), "DEBUG Polling NFC devices") << c.what;
        EXPECT_EQ(lines().back(), "DEBUG Close libnfc") << c.what;
        // At most one modulation is passed, ISO14443A at 106 kbps. None is recorded when no reader
        // was polled.
        for (const nfc_modulation& m : fake.polledModulations) {
            EXPECT_EQ(m.nmt, NMT_ISO14443A);
            EXPECT_EQ(m.nbr, NBR_106);
        }
        EXPECT_LE(fake.polledModulations.size(), 1u);
    }
}

TEST_F(NfcLog, ContextIsMadeOnceAndRetriedAfterAFailure) {
    FakeLibnfc fake;
    fake.readers = {{"A"}};
    fake.initFailures = 1;
    {
        NFC nfc(fake);
        // The failed init throws. The next poll makes the context again, and the one after that
        // reuses it, so there are two inits and two "Init libnfc" lines. The argument of poll
        // becomes the poll count, shown as "3x2".
        EXPECT_EQ(kvmr::test::errorOf([&] { nfc.poll(); }), "Unable to init libnfc (malloc)");
        EXPECT_FALSE(nfc.poll(3));
        EXPECT_FALSE(nfc.poll(3));
        EXPECT_EQ(fake.inits, 2);
        EXPECT_EQ(std::count(lines().begin(), lines().end(), "DEBUG Init libnfc fake version"), 2);
        EXPECT_EQ(fake.calls, (Lines{"open A", "poll A 3x2", "close A", "open A", "poll A 3x2", "close A"}));
    }
    // Only the context that was made is released, once, when the object is destroyed.
    EXPECT_EQ(fake.exits, 1);

    FakeLibnfc unused;
    lines().clear();
    { NFC nfc(unused); }
    EXPECT_EQ(lines(), Lines{"DEBUG Close libnfc"});
    EXPECT_EQ(unused.exits, 0);
}

// libnfc itself, with no reader attached.
TEST_F(NfcLog, RealLibnfcWithoutReaders) {
    ::setenv("LIBNFC_AUTO_SCAN", "false", 1);
    ::unsetenv("LIBNFC_DEVICE");
    {
        // With auto scan off and no device named, libnfc finds nothing. Naming a device that does
        // not exist makes libnfc list one device that then fails to open.
        NFC nfc;
        EXPECT_FALSE(nfc.poll(1));
        EXPECT_EQ(nfc.find_devices().size(), 0u);
        EXPECT_FALSE(nfc.version().empty());
    }
    EXPECT_TRUE(contains(lines(), "DEBUG Found 0 devices"));

    lines().clear();
    ::setenv("LIBNFC_DEVICE", "pn532_uart:/nonexistent", 1);
    {
        NFC nfc;
        EXPECT_FALSE(nfc.poll(1));
    }
    EXPECT_TRUE(contains(lines(), "DEBUG Found 1 devices"));
    EXPECT_TRUE(contains(lines(), "ERROR Unable to open NFC device: pn532_uart:/nonexistent"));
    ::unsetenv("LIBNFC_DEVICE");
}

// libnfc's own pn532_uart driver on an emulated reader: a card is read, and no card is "no result".
TEST_F(NfcLog, RealLibnfcOnAnEmulatedReader) {
    ::setenv("LIBNFC_AUTO_SCAN", "false", 1);
    // An empty UID makes the emulated reader present no card, which is logged as "NFC res return
    // None".
    for (const std::string uid : {"04a22b1c", ""}) {
        kvmr::test::EmulatedReader emulated(QString::fromStdString(uid));
        ::setenv("LIBNFC_DEVICE", emulated.connstring().toUtf8().constData(), 1);
        lines().clear();
        NFC nfc;
        std::optional<Card> card = nfc.poll(1);
        EXPECT_EQ(nfc.readersPolled(), 1u) << uid;
        ASSERT_EQ(card.has_value(), !uid.empty()) << uid;
        if (card) {
            EXPECT_EQ(card->uid2str(), uid);
            EXPECT_NE(card->str_nfc_target().find("04  a2  2b  1c"), std::string::npos);
        } else {
            EXPECT_TRUE(contains(lines(), "DEBUG NFC res return None"));
        }
        // Every poll opens the reader anew.
        EXPECT_EQ(nfc.poll(1).has_value(), !uid.empty());
    }
    ::unsetenv("LIBNFC_DEVICE");
}
