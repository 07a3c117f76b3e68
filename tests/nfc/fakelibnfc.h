/*
 * Stands in for libnfc behind the client's Library interface so the reader logic can run without
 * hardware, and collects what the root logger writes. Each FakeReader scripts one reader's
 * answers. FakeLibnfc lists the readers as "fake:<name>" connection strings, hands out device
 * handles that are the reader's index plus one cast to a pointer, and maps every device call back
 * to its reader through that handle. Opens, closes, polls and perror calls are appended as text to
 * `calls`, so a test can check their order. RootLines attaches itself to the root logger on its
 * first get() and keeps every line from then on, so tests must clear it themselves.
 */
#pragma once
// A scripted libnfc for the reader logic: readers with the results their calls give, a record of the calls
// made, and a collector of the root logger's lines.

#include "client/core/log.h"
#include "client/nfc/libnfc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kvmr::test {

// One scripted reader. With `opens` false, open returns null, and `initResult` is what
// initiatorInit answers.
struct FakeReader {
    std::string name;
    bool opens = true;
    int initResult = 0;
    int pollResult = 0;            // no card, as libnfc 1.8 reports it on a PN532
    std::vector<uint8_t> uid = {}; // of the card a positive poll reports
    // Any nonzero value makes informationAbout release its text and hand back a null buffer with
    // this result.
    int aboutResult = 0;
    std::string about = "reader information\n";
};

class FakeLibnfc : public client::nfc::Library {
  public:
    std::vector<FakeReader> readers;
    int initFailures = 0; // nfc_init calls that leave the context null
    // Counts of init and exit calls, so a test can check that the context is made once and
    // released once.
    int inits = 0, exits = 0;
    std::vector<std::string> calls;
    // Holds the modulations of the latest poll only, because pollTarget replaces them on every
    // call.
    std::vector<nfc_modulation> polledModulations;
    int strTargetResult = 0;
    std::string strTargetText;

    const char* version() override { return "fake"; }
    // The first `initFailures` calls yield a null context, and later calls yield distinct non-null
    // pointers that are never dereferenced. With initFailures = 1, the first call gives null and
    // the second gives 0x1002.
    void init(nfc_context** context) override {
        ++inits;
        *context = initFailures-- > 0 ? nullptr : reinterpret_cast<nfc_context*>(0x1000 + inits);
    }
    void exit(nfc_context*) override { ++exits; }
    // Returns the smaller of the reader count and `count`, writing one connection string for each
    // reader it returns.
    size_t listDevices(nfc_context*, nfc_connstring connstrings[], size_t count) override {
        size_t n = 0;
        for (; n < readers.size() && n < count; ++n)
            std::strcpy(connstrings[n], ("fake:" + readers[n].name).c_str());
        return n;
    }
    ::nfc_device* open(nfc_context*, const nfc_connstring connstring) override {
        // indexOf aborts the test program when the connection string names no scripted reader.
        size_t i = indexOf(connstring);
        calls.push_back("open " + readers[i].name);
        // The handle is index plus one, so that the first reader's handle is not null.
        return readers[i].opens ? handle(i) : nullptr;
    }
    int initiatorInit(::nfc_device* pnd) override { return reader(pnd).initResult; }
    void close(::nfc_device* pnd) override { calls.push_back("close " + reader(pnd).name); }
    const char* deviceName(::nfc_device* pnd) override { return reader(pnd).name.c_str(); }
    // The text is always duplicated first and released again on failure, so a nonzero result
    // always comes with a null buffer.
    int informationAbout(::nfc_device* pnd, char** buf) override {
        *buf = strdup(reader(pnd).about.c_str());
        if (reader(pnd).aboutResult != 0) {
            std::free(*buf); // a failed call leaves nothing to release
            *buf = nullptr;
        }
        return reader(pnd).aboutResult;
    }
    int pollTarget(::nfc_device* pnd, const nfc_modulation* modulations, size_t count, uint8_t pollCount,
                   uint8_t period, ::nfc_target* target) override {
        const FakeReader& r = reader(pnd);
        calls.push_back("poll " + r.name + " " + std::to_string(pollCount) + "x" + std::to_string(period));
        polledModulations.assign(modulations, modulations + count);
        // Only a positive result fills the target, as an ISO14443A card at 106 kbps with the
        // scripted UID. A zero or negative result leaves the target untouched.
        if (r.pollResult > 0) {
            *target = {};
            target->nm = {NMT_ISO14443A, NBR_106};
            target->nti.nai.szUidLen = r.uid.size();
            std::memcpy(target->nti.nai.abtUid, r.uid.data(), r.uid.size());
        }
        return r.pollResult;
    }
    // The text lives in `lastError` because the caller gets only a pointer into it, and that
    // pointer stays valid until the next call.
    const char* strerror(const ::nfc_device* pnd) override {
        lastError = reader(pnd).name + " failed";
        return lastError.c_str();
    }
    void perror(const ::nfc_device* pnd, const char* prefix) override {
        calls.push_back(std::string("perror ") + prefix + " " + reader(pnd).name);
    }
    // A negative result gives a null buffer. Otherwise the buffer is a copy of `strTargetText`,
    // which is empty unless a test sets it.
    int strTarget(char** buf, const ::nfc_target*, bool) override {
        *buf = strTargetResult < 0 ? nullptr : strdup(strTargetText.c_str());
        return strTargetResult;
    }
    const char* strBaudRate(nfc_baud_rate nbr) override { return str_nfc_baud_rate(nbr); }
    void free(void* p) override { std::free(p); }

  private:
    static ::nfc_device* handle(size_t i) { return reinterpret_cast<::nfc_device*>(i + 1); }
    // at() throws std::out_of_range for a handle that open never gave out.
    const FakeReader& reader(const ::nfc_device* pnd) const {
        return readers.at(reinterpret_cast<uintptr_t>(pnd) - 1);
    }
    size_t indexOf(const char* connstring) const {
        for (size_t i = 0; i < readers.size(); ++i)
            if (connstring == "fake:" + readers[i].name) return i;
        std::abort();
    }
    std::string lastError;
};

// Every line of the root logger, at every level, from the first use on.
class RootLines : public client::log::Handler {
  public:
    // The static is initialised once, which adds the handler and lowers the root level to DEBUG.
    // Later calls return the same collector.
    static RootLines& get() {
        static std::shared_ptr<RootLines> lines = [] {
            auto made = std::make_shared<RootLines>();
            client::log::rootLogger().addHandler(made);
            client::log::rootLogger().setLevel(client::log::DEBUG);
            return made;
        }();
        return *lines;
    }
    void handle(const client::log::Record& record) override {
        // Each line is the level name, a space and the message, as in "DEBUG Close libnfc".
        lines.push_back(client::log::levelName(record.level) + " " + record.message);
    }
    std::vector<std::string> lines;
};

} // namespace kvmr::test
