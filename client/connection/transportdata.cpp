/*
 * Unpacks connection scripts in three layers, base64 then bzip2 then a UTF-8 check, each failure
 * raising an Error that names its layer, and compares dotted version strings.
 */
#include "client/connection/transportdata.h"

#include "client/core/error.h"
#include "client/core/textforms.h"

#include <bzlib.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace client {

namespace {

std::string decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    // bits counts buffered bits not yet written out, quad the position within a four-character
    // group, and pads the '=' seen in that group.
    int bits = 0, quad = 0, pads = 0;
    for (unsigned char c : text) {
        if (c >= 0x80) throw Error("Wrong script data: the base64 text holds non-ASCII characters");
        if (c == '=') {
            // Padding counts only after two or three data characters and closes the group at four;
            // for example two characters plus two '=' make 4 and reset; any other '=' is ignored.
            if (quad >= 2 && ++pads + quad == 4) quad = pads = bits = 0, buffer = 0;
            continue;
        }
        auto at = alphabet.find(char(c));
        if (at == std::string::npos) continue; // line breaks and the like are skipped
        // A data character after '=' in an unfinished group is a padding error.
        if (pads > 0) throw Error("Wrong script data: Incorrect padding");
        // Only the low 24 bits, one full group, are kept; each character adds 6 bits and a byte is
        // written whenever 8 are buffered, so four characters give three bytes.
        buffer = ((buffer << 6) | unsigned(at)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
        quad = (quad + 1) % 4;
        if (quad == 0) bits = 0, buffer = 0;
    }
    // A lone character in the last group holds too few bits for a byte; two or three without
    // padding are a padding error.
    if (quad == 1) throw Error("Wrong script data: invalid base64 text");
    if (quad != 0) throw Error("Wrong script data: Incorrect padding");
    return out;
}

std::string decompressBzip2(const std::string& data) {
    std::string out;
    size_t offset = 0;
    char buffer[1 << 16];
    // Each pass decodes one stream and the next begins where it stopped, so concatenated streams
    // are joined; empty input gives an empty result.
    while (offset < data.size()) {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            throw Error("Wrong script data: bzip2 set-up failed");
        stream.next_in = const_cast<char*>(data.data() + offset);
        stream.avail_in = unsigned(data.size() - offset);
        int rc;
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            rc = BZ2_bzDecompress(&stream);
            const size_t produced = sizeof buffer - stream.avail_out;
            // A few kilobytes of bzip2 can stand for gigabytes.
            if (out.size() + produced > MAX_SCRIPT_SIZE) {
                BZ2_bzDecompressEnd(&stream);
                throw Error("Wrong script data: the script is larger than " +
                            std::to_string(MAX_SCRIPT_SIZE >> 20) + " MiB");
            }
            out.append(buffer, produced);
            // Without this, input cut short inside a stream would keep returning BZ_OK with
            // nothing produced and loop forever.
            if (rc == BZ_OK && stream.avail_in == 0 && produced == 0) break; // input ends inside the stream
        } while (rc == BZ_OK);
        // The bytes this stream used, counted from offset, so data after its end starts the next
        // stream.
        const size_t consumed = data.size() - offset - stream.avail_in;
        BZ2_bzDecompressEnd(&stream);
        if (rc != BZ_STREAM_END) {
            throw Error(rc == BZ_OK
                            ? "Wrong script data: compressed data ended before the end-of-stream marker"
                            : "Wrong script data: Invalid data stream");
        }
        offset += consumed;
    }
    return out;
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

std::string decodeConnectionScript(const std::string& transport) {
    std::string text = decompressBzip2(decodeBase64(transport));
    if (!text::isValidUtf8(text)) throw Error("Wrong script data: the script is not valid UTF-8 text");
    return text;
}

int compareVersions(const std::string& a, const std::string& b) {
    const auto left = text::split(a, '.'), right = text::split(b, '.');
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing part counts as 0, so 1.0 equals 1.
        const std::string x = i < left.size() ? left[i] : "0", y = i < right.size() ? right[i] : "0";
        int order;
        if (allDigits(x) && allDigits(y)) {
            // Leading zeros are stripped, keeping at least one digit, so a longer number is larger
            // and equal lengths compare as text: 010 against 9 gives 1.
            const std::string nx = x.substr(std::min(x.find_first_not_of('0'), x.size() - 1));
            const std::string ny = y.substr(std::min(y.find_first_not_of('0'), y.size() - 1));
            order = nx.size() != ny.size() ? (nx.size() < ny.size() ? -1 : 1) : nx.compare(ny);
        } else {
            // Otherwise parts compare byte by byte, so 1a ranks after 10.
            order = x.compare(y);
        }
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace client
