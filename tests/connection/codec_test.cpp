/*
 * Checks the decoding of connection-script transport data, dotted version ordering, and
 * RestRequest's query encoding and reply decoding. Transport data is base64 text over one or more
 * bzip2 streams over UTF-8 script text. The helpers build that form with libbzip2 and Qt's base64,
 * so each case controls every layer: good input, one broken layer at a time, and the 16 MiB cap on
 * decoded size. The last test shows that broker replies which are not JSON objects become an
 * "error" entry that gives sizes and positions, never the body.
 */
#include "client/connection/connection.h"
#include "client/broker/rest.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <QByteArray>

namespace {

std::string bzip2(const std::string& text) {
    // The buffer is the input size plus 1% plus 700 bytes, enough for bzip2's worst-case growth. A
    // 20-byte text gets 720 bytes. The call writes the real compressed length back into `length`,
    // and the string is cut to that length below.
    std::string out(text.size() + text.size() / 100 + 700, '\0');
    unsigned length = unsigned(out.size());
    // Block size 9 (900 kB blocks), verbosity 0, work factor 0 (the library default). The C API
    // takes a non-const source pointer, hence the const_cast.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(text.data()),
                                       unsigned(text.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

std::string base64(const std::string& bytes) {
    // QByteArray lengths are int, so the size is narrowed; inputs here stay far below that limit.
    return QByteArray(bytes.data(), int(bytes.size())).toBase64().toStdString();
}

} // namespace

TEST(ScriptTransport, Decodes) {
    // "\xc3\xa9" is the UTF-8 form of é, so the round trip carries a multi-byte character.
    const std::string script = "print('h\xc3\xa9llo')\n";
    EXPECT_EQ(client::decodeConnectionScript(base64(bzip2(script))), script);

    // Line breaks in the base64 text are skipped.
    std::string wrapped = base64(bzip2(script));
    // Each insert shifts later characters by one, so positions 10, 21, 32… put a line break after
    // every ten base64 characters.
    for (size_t at = 10; at < wrapped.size(); at += 11)
        wrapped.insert(at, "\n");
    EXPECT_EQ(client::decodeConnectionScript(wrapped), script);

    // Two streams one after the other give the texts joined.
    EXPECT_EQ(client::decodeConnectionScript(base64(bzip2("a = 1\n") + bzip2("b = 2\n"))), "a = 1\nb = 2\n");
    // Empty transport text decodes to an empty script rather than throwing.
    EXPECT_EQ(client::decodeConnectionScript(""), "");
}

TEST(ScriptTransport, RefusesBrokenLayers) {
    const std::string good = bzip2("x = 1\n");
    const std::string cases[] = {
        base64(good.substr(0, good.size() - 5)),         // ends inside the stream
        base64("not bzip2 at all"),                      // no stream
        base64(good + "trailing"),                       // garbage after a stream
        base64(good).substr(0, base64(good).size() - 1), // padding cut
        "\xc3\xa9" + base64(good),                       // not ASCII
        base64(bzip2("bad \xff utf-8")),                 // not UTF-8
        "A",                                             // one character past a quad
    };
    for (const auto& c : cases)
        EXPECT_THROW(client::decodeConnectionScript(c), client::Error) << c;
}

TEST(ScriptTransport, CapsTheDecodedSize) {
    // Streams of a MiB of zeros each: a few kilobytes that ask for as many MiB as there are streams.
    const std::string mebibyte = bzip2(std::string(1 << 20, '\0'));
    auto streams = [&](int count, const std::string& tail = "") {
        std::string all = tail;
        for (int i = 0; i < count; ++i)
            all += mebibyte;
        return base64(all);
    };
    // Sixteen streams decode to exactly 16 << 20 = 16777216 bytes and are accepted, so the cap
    // allows a script of exactly 16 MiB.
    EXPECT_EQ(client::decodeConnectionScript(streams(16)).size(), size_t(16) << 20);
    // 17 streams exceed the cap by one MiB and 30 by far more. The third case puts a one-byte "x"
    // stream before sixteen MiB streams, so the total exceeds the cap by one byte. This shows the
    // limit counts bytes across all streams, not per stream.
    for (const std::string& transport : {streams(17), streams(30), streams(16, bzip2("x"))}) {
        try {
            client::decodeConnectionScript(transport);
            ADD_FAILURE() << "decoded " << transport.size() << " bytes of transport past the cap";
        } catch (const client::Error& e) {
            EXPECT_STREQ(e.what(), "Wrong script data: the script is larger than 16 MiB");
        }
    }
}

TEST(Versions, DottedNumbers) {
    using client::compareVersions;
    EXPECT_EQ(compareVersions("2.2.0", "2.2.0"), 0);
    EXPECT_GT(compareVersions("2.3.0", "2.2.0"), 0);
    // Parts compare as numbers, not text: 10 > 2 although "10" < "2" as strings.
    EXPECT_GT(compareVersions("2.10.0", "2.2.0"), 0);
    EXPECT_GT(compareVersions("10.0.0", "2.2.0"), 0);
    EXPECT_LT(compareVersions("2.1.9", "2.2.0"), 0);
    // A missing trailing part counts as zero, so "2.2" equals "2.2.0".
    EXPECT_EQ(compareVersions("2.2", "2.2.0"), 0);
    // A suffix after the last number ranks the version above the same bare number.
    EXPECT_GT(compareVersions("2.2.0b", "2.2.0"), 0);
}

TEST(RestRequest, QueryAndBody) {
    // Pairs are joined with '&' in the given order. Space becomes %20 and '~' is escaped, while
    // '/', '.', '_' and '-' pass through. Each UTF-8 byte of é becomes an uppercase %XX.
    EXPECT_EQ(client::RestRequest::encodeQuery(
                  {{"hostname", "my host~"}, {"path", "a/b.c_d-e"}, {"n", "\xc3\xa9"}}),
              "hostname=my%20host%7E&path=a/b.c_d-e&n=%C3%A9");
    EXPECT_EQ(client::RestRequest::encodeQuery({}), "");

    // A JSON object body comes back as parsed, with no "error" key.
    auto ok = client::RestRequest::decodeBody(R"({"result": {"a": 1}})", 200);
    EXPECT_FALSE(ok.contains("error"));
    EXPECT_EQ(ok["result"]["a"], 1);
    // What is no broker reply is described, never shown: it may be a script with credentials.
    EXPECT_EQ(
        client::RestRequest::decodeBody("", 200)["error"],
        "Broker respose decode error: status 200, no JSON: 0 bytes, the text ends before its JSON does");
    EXPECT_EQ(client::RestRequest::decodeBody("<html>", 200)["error"],
              "Broker respose decode error: status 200, no JSON: 6 bytes, parsing stopped at byte 1");
    // A JSON array parses but is not an object: it is reported as an error, and "result" is left
    // null.
    EXPECT_EQ(client::RestRequest::decodeBody("[1]", 200)["error"],
              "Broker respose decode error: status 200, no JSON object: 3 bytes");
    EXPECT_TRUE(client::RestRequest::decodeBody("[1]", 200)["result"].is_null());
    // A string holding a byte that is not valid UTF-8 makes the body an error.
    EXPECT_TRUE(client::RestRequest::decodeBody("{\"a\": \"\xff\"}", 200).contains("error"));
    // The log form replaces the "result" value with asterisks and dumps the object compactly.
    EXPECT_EQ(client::RestRequest::maskedForLog(ok), R"({"result":"*****"})");
}
