/*
 * Implements Fernet sealing and opening with OpenSSL, using QByteArray for Base64. The constructor
 * splits the 32-byte key into a signing half and an encryption half, and the destructor wipes
 * both. encryptAtTime lays out the version, a big-endian timestamp, the IV and the AES-128-CBC
 * ciphertext, signs them with HMAC-SHA256 and encodes the lot. decrypt checks the layout and the
 * signature before it decrypts, and every failure in it, from Base64 to padding, becomes
 * InvalidToken.
 */
#include "client/store/lcred/fernet.h"

#include <QByteArray>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>

namespace client::lcred {

namespace {

constexpr unsigned char VERSION = 0x80;
// Version byte, 8-byte timestamp and IV: 1 + 8 + 16 = 25 bytes before the ciphertext.
constexpr std::size_t HEADER_SIZE = 1 + 8 + Fernet::IV_SIZE;
constexpr std::size_t MAC_SIZE = 32;
constexpr std::size_t BLOCK_SIZE = 16;

const char* const INVALID_TOKEN = "invalid token";

QByteArray bytesOf(const std::string& s) {
    return QByteArray(s.data(), int(s.size()));
}

std::string urlDecode(const std::string& text) {
    // AbortOnBase64DecodingErrors makes malformed text a decoding failure instead of a partly
    // decoded result.
    auto result = QByteArray::fromBase64Encoding(bytesOf(text), QByteArray::Base64UrlEncoding |
                                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) throw InvalidToken(INVALID_TOKEN);
    return result.decoded.toStdString();
}

std::array<unsigned char, MAC_SIZE> mac(const std::array<unsigned char, 16>& key, const std::string& data) {
    std::array<unsigned char, MAC_SIZE> out{};
    unsigned int length = 0;
    // The HMAC key is the 16-byte signing half, and the result must be exactly 32 bytes.
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out.data(), &length) ||
        length != MAC_SIZE)
        throw client::Error("HMAC-SHA256 failed");
    return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The returned context frees itself through EVP_CIPHER_CTX_free, also when a later OpenSSL call
// throws.
CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw client::Error("AES context could not be made");
    return ctx;
}

} // namespace

Fernet::Fernet(const std::string& key) {
    auto decoded = QByteArray::fromBase64Encoding(bytesOf(key), QByteArray::Base64UrlEncoding |
                                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.size() != 32)
        throw client::Error("Fernet key must be 32 url-safe base64-encoded bytes.");
    // Key layout: bytes 0 to 15 sign, bytes 16 to 31 encrypt.
    std::copy_n(decoded.decoded.constData(), 16, signingKey_.begin());
    std::copy_n(decoded.decoded.constData() + 16, 16, encryptionKey_.begin());
    // The decoded copy of the key is wiped once both halves are taken.
    OPENSSL_cleanse(decoded.decoded.data(), std::size_t(decoded.decoded.size()));
}

Fernet::~Fernet() {
    OPENSSL_cleanse(signingKey_.data(), signingKey_.size());
    OPENSSL_cleanse(encryptionKey_.data(), encryptionKey_.size());
}

std::string Fernet::encrypt(const std::string& data) const {
    Iv iv;
    std::string random = randomBytes(IV_SIZE);
    std::copy(random.begin(), random.end(), iv.begin());
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return encryptAtTime(data, std::uint64_t(now.count()), iv);
}

std::string Fernet::encryptAtTime(const std::string& data, std::uint64_t time, const Iv& iv) const {
    // PKCS#7 padding adds 1 to 16 bytes, so data.size() + 16 always holds the output: 5 bytes
    // become 16, and 16 bytes become 32.
    std::string ciphertext(data.size() + BLOCK_SIZE, '\0');
    auto* out = reinterpret_cast<unsigned char*>(ciphertext.data());
    int written = 0, finalWritten = 0;
    auto ctx = newContext();
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryptionKey_.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(data.data()),
                          int(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &finalWritten) != 1)
        throw client::Error("AES encryption failed");
    // Trimmed to what OpenSSL actually wrote.
    ciphertext.resize(std::size_t(written + finalWritten));

    std::string token;
    token.reserve(HEADER_SIZE + ciphertext.size() + MAC_SIZE);
    token.push_back(char(VERSION));
    // The timestamp goes in big-endian order, most significant byte first.
    for (int shift = 56; shift >= 0; shift -= 8)
        token.push_back(char((time >> shift) & 0xff));
    token.append(reinterpret_cast<const char*>(iv.data()), iv.size());
    token += ciphertext;
    // The MAC covers the version, timestamp, IV and ciphertext; a 5-byte input gives 25 + 16 + 32
    // = 73 bytes, which is 100 Base64 characters.
    auto signature = mac(signingKey_, token);
    token.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    return base64UrlEncode(token);
}

std::string Fernet::decrypt(const std::string& token) const {
    const std::string raw = urlDecode(token);
    // 73 bytes is the smallest possible token: the header, one cipher block and the MAC.
    if (raw.size() < HEADER_SIZE + BLOCK_SIZE + MAC_SIZE || static_cast<unsigned char>(raw[0]) != VERSION)
        throw InvalidToken(INVALID_TOKEN);
    const std::string signedPart = raw.substr(0, raw.size() - MAC_SIZE);
    auto expected = mac(signingKey_, signedPart);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, and the signature is checked
    // before anything is decrypted.
    if (CRYPTO_memcmp(expected.data(), raw.data() + signedPart.size(), MAC_SIZE) != 0)
        throw InvalidToken(INVALID_TOKEN);

    // The IV follows the version byte and the 8-byte timestamp; the timestamp is never read.
    const auto* iv = reinterpret_cast<const unsigned char*>(raw.data()) + 1 + 8;
    const std::size_t cipherSize = signedPart.size() - HEADER_SIZE;
    if (cipherSize % BLOCK_SIZE != 0) throw InvalidToken(INVALID_TOKEN);
    std::string plain(cipherSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0, finalWritten = 0;
    auto ctx = newContext();
    // A last block whose padding does not check out fails EVP_DecryptFinal_ex and counts as an
    // invalid token.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryptionKey_.data(), iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(signedPart.data()) + HEADER_SIZE,
                          int(cipherSize)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &finalWritten) != 1)
        throw InvalidToken(INVALID_TOKEN);
    plain.resize(std::size_t(written + finalWritten));
    return plain;
}

std::string randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(size)) != 1)
        throw client::Error("The cryptographic random generator failed");
    return bytes;
}

std::string base64Encode(const std::string& bytes) {
    return bytesOf(bytes).toBase64().toStdString();
}

std::string base64UrlEncode(const std::string& bytes) {
    return bytesOf(bytes).toBase64(QByteArray::Base64UrlEncoding).toStdString();
}

} // namespace client::lcred
