/*
 * Checks Fernet against the published test vectors and against python3's cryptography package, in
 * both directions. The python helper runs one python3 script per call, and vectors finds the
 * vector files through the installed cryptography_vectors package, so both packages must be
 * present on the test host. The generate vectors fix the time and IV through encryptAtTime, while
 * the verify and invalid vectors go through decrypt only. A Fernet is built from each vector's own
 * secret.
 */
#include "client/store/lcred/fernet.h"
#include "client/store/lcred/token.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using client::lcred::Fernet;
using client::lcred::InvalidToken;

namespace {

// Runs /usr/bin/python3 with `script`, feeding `input` on standard input; its standard output.
std::string python(const std::string& script, const std::string& input = {}) {
    QProcess process;
    process.start("/usr/bin/python3", {"-c", QString::fromStdString(script)});
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(input.data(), qint64(input.size()));
    // Closing standard input lets a script that reads it, such as json.load(sys.stdin), see the
    // end of its input; without this the script would wait until the 30-second timeout.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    // These checks are EXPECT, not ASSERT, so a failed run still returns whatever output there was
    // and the caller's comparison fails as well.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

nlohmann::json vectors(const std::string& name) {
    // Static, so python3 is asked for the package directory only on the first call; end='' keeps a
    // newline off the path.
    static const std::string dir = python(
        "import os, cryptography_vectors; print(os.path.dirname(cryptography_vectors.__file__), end='')");
    std::ifstream in(dir + "/fernet/" + name);
    // A missing file is reported with its path, but parsing still runs on the failed stream and
    // throws.
    EXPECT_TRUE(in) << dir << "/fernet/" << name;
    return nlohmann::json::parse(in);
}

std::uint64_t epoch(const std::string& iso) {
    // Turns the vector's ISO 8601 time into Unix seconds, the form encryptAtTime takes.
    return std::uint64_t(QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate).toSecsSinceEpoch());
}

} // namespace

TEST(FernetVectors, GenerateGivesThePublishedTokens) {
    for (const auto& v : vectors("generate.json")) {
        Fernet::Iv iv;
        // The vector gives the IV as a JSON array of byte values, copied one by one for as many
        // bytes as the Iv holds.
        for (std::size_t i = 0; i < iv.size(); ++i)
            iv[i] = v["iv"][i].get<unsigned char>();
        EXPECT_EQ(Fernet(v["secret"]).encryptAtTime(v["src"], epoch(v["now"]), iv),
                  v["token"].get<std::string>());
    }
}

TEST(FernetVectors, VerifyOpensThePublishedTokens) {
    for (const auto& v : vectors("verify.json"))
        EXPECT_EQ(Fernet(v["secret"]).decrypt(v["token"]), v["src"]);
}

TEST(FernetVectors, InvalidTokensAreRefused) {
    for (const auto& v : vectors("invalid.json")) {
        const std::string desc = v["desc"];
        Fernet fernet(v["secret"]);
        // Age is never examined: the vectors that fail only by their time open.
        if (desc.find("TTL") != std::string::npos || desc.find("clock skew") != std::string::npos)
            EXPECT_NO_THROW(fernet.decrypt(v["token"])) << desc;
        else
            EXPECT_THROW(fernet.decrypt(v["token"]), InvalidToken) << desc;
    }
}

TEST(Fernet, KeyMustBe32UrlSafeBytes) {
    // An empty key, eight Base64 characters that give at most six bytes, and characters outside
    // the Base64 alphabet must each throw client::Error.
    for (const char* key : {"", "c2hvcnQ=", "%%%%"})
        EXPECT_THROW(Fernet{key}, client::Error) << key;
}

// The format is shared with python3-cryptography both ways, keys made from a PSK included.
TEST(FernetInterop, TokensOpenOnTheOtherSide) {
    // Only the first 32 characters make the key; the tail shows that both sides ignore what
    // follows.
    const std::string psk = "0123456789abcdef0123456789ABCDEF-tail-not-used";
    const std::string password = "pä$$wörd \"quoted\" \xF0\x9F\x94\x91";
    // No service name is given, so the key comes from the PSK passed here.
    client::lcred::token::Credential ours(std::nullopt, psk);
    const std::string token = ours.setPassword("user", password);

    // The script reads the PSK and token as JSON from stdin, keys Fernet with the URL-safe Base64
    // of the PSK's first 32 characters, and writes the decrypted bytes raw so the UTF-8 password
    // compares byte for byte.
    const std::string opener = R"(
import base64, json, sys
from cryptography.fernet import Fernet
d = json.load(sys.stdin)
key = base64.urlsafe_b64encode(d["psk"][:32].encode())
sys.stdout.buffer.write(Fernet(key).decrypt(d["token"].encode()))
)";
    EXPECT_EQ(python(opener, nlohmann::json{{"psk", psk}, {"token", token}}.dump()), password);

    // end="" keeps a newline off the output, so it is exactly the token.
    const std::string maker = R"(
import base64, json, sys
from cryptography.fernet import Fernet
d = json.load(sys.stdin)
key = base64.urlsafe_b64encode(d["psk"][:32].encode())
print(Fernet(key).encrypt(d["password"].encode()).decode(), end="")
)";
    const std::string theirs = python(maker, nlohmann::json{{"psk", psk}, {"password", password}}.dump());
    // A token made by python3 opens with the key derived here from the same PSK, the other
    // direction of the round trip.
    EXPECT_EQ(ours.getPassword("user", theirs), password);
}
