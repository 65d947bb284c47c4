/*
 * Wraps OpenSSL's EVP interface for Ed25519 keys and signatures. readKey parses a PEM into an
 * owned EVP_PKEY and rejects any other key type. Signing, verification, key ids and public-key
 * extraction all go through it. Signatures are exactly 64 bytes and travel as 88 base64 characters
 * plus a line feed: signContent writes that form, and decodeSignature accepts nothing else. Every
 * OpenSSL object is held by a unique_ptr with a matching free function, so each early return
 * releases it. The OpenSSL error queue is cleared after expected failures so stale entries do not
 * reach later messages.
 */
#include "manifest/content_signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "manifest/file_util.h"

namespace arden {

namespace {

constexpr size_t kSignatureBytes = 64;
constexpr size_t kSignatureTextChars = 88;  // base64 of 64 bytes, with "==" padding
// Bounds both key text passed inline and key files read from disk. It also keeps the int cast for
// BIO_new_mem_buf in range.
constexpr size_t kMaxKeyFileBytes = 16384;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Reports the earliest queued OpenSSL error and clears the rest. A later call therefore never
// returns an error left over from this one.
std::string sslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0)
    return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

Key readKey(std::string_view pem, bool isPrivate, std::string& error) {
  if (pem.size() > kMaxKeyFileBytes) {
    error = "key is too large to be a PEM key";
    return nullptr;
  }
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    error = sslError();
    return nullptr;
  }
  Key key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                    : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // A failed PEM parse leaves entries in the error queue. They are dropped here because the
  // message below replaces them.
  ERR_clear_error();
  if (!key) {
    error = isPrivate ? "not a PEM private key" : "not a PEM public key";
    return nullptr;
  }
  // A PEM holding another key type parses fine and is refused only here.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    error = "not an Ed25519 key";
    return nullptr;
  }
  return key;
}

bool writePem(EVP_PKEY* key, bool isPrivate, std::string& pem, std::string& error) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      !(isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                  : PEM_write_bio_PUBKEY(bio.get(), key))) {
    error = sslError();
    return false;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's buffer, so it is copied before the BIO is freed at return.
  pem.assign(data, size > 0 ? static_cast<size_t>(size) : 0);
  return true;
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Exactly 88 base64 characters ending in "==", optionally followed by white space.
bool decodeSignature(std::string_view text, unsigned char (&out)[kSignatureBytes]) {
  // Trailing line feeds, carriage returns, spaces and tabs are trimmed, so both "...==\n" and
  // "...==\r\n" are accepted.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  // 64 bytes are 21 full groups of three plus one byte. That makes 22 groups of four characters,
  // 88 in all, and the last group ends in two padding characters.
  if (text.size() != kSignatureTextChars || text.substr(86) != "==")
    return false;
  for (size_t i = 0; i < 86; ++i) {
    if (!isBase64Char(text[i]))
      return false;
  }
  // EVP_DecodeBlock counts the padded group as three bytes and returns 66. Only the first 64 are
  // the signature.
  unsigned char decoded[kSignatureTextChars / 4 * 3];
  const int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n != static_cast<int>(sizeof(decoded)))
    return false;
  std::copy(decoded, decoded + kSignatureBytes, out);
  return true;
}

}  // namespace

std::string signatureFileName(const std::string& signedName) {
  return signedName + ".sig";
}

bool generateSigningKeys(std::string& privatePem, std::string& publicPem, std::string& error) {
  std::unique_ptr<EVP_PKEY_CTX, ContextFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0) {
    error = sslError();
    return false;
  }
  // Key takes ownership of raw, so it is freed on every path from here on.
  Key key(raw);
  // The private text is written first. If the public one then fails, privatePem is already filled
  // while the result is false.
  return writePem(key.get(), true, privatePem, error) &&
         writePem(key.get(), false, publicPem, error);
}

bool signContent(std::string_view privatePem,
                 std::string_view content,
                 std::string& signatureText,
                 std::string& error) {
  Key key = readKey(privatePem, true, error);
  if (!key)
    return false;
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  unsigned char signature[kSignatureBytes];
  size_t length = sizeof(signature);
  // Ed25519 signs the message in one pass, so no digest is named. The length check ensures exactly
  // 64 bytes reach the encoder.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) <= 0 ||
      EVP_DigestSign(ctx.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(content.data()), content.size()) <= 0 ||
      length != kSignatureBytes) {
    error = sslError();
    return false;
  }
  char text[kSignatureTextChars + 1];
  // EVP_EncodeBlock also writes a terminating NUL, which is why text has one spare byte. Only the
  // 88 characters are kept.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), signature, kSignatureBytes);
  signatureText.assign(text, kSignatureTextChars);
  signatureText += '\n';
  return true;
}

bool verifyContent(std::string_view publicPem,
                   std::string_view content,
                   std::string_view signatureText,
                   std::string& error) {
  Key key = readKey(publicPem, false, error);
  if (!key)
    return false;
  unsigned char signature[kSignatureBytes];
  if (!decodeSignature(signatureText, signature)) {
    error = "the signature file does not hold a base64 Ed25519 signature";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) <= 0) {
    error = sslError();
    return false;
  }
  const int ok =
      EVP_DigestVerify(ctx.get(), signature, sizeof(signature),
                       reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // A failed check leaves queued errors. The reason given is always the mismatch message below.
  ERR_clear_error();
  if (ok != 1) {
    error = "the signature does not match the content key";
    return false;
  }
  return true;
}

bool loadContentKey(const std::string& setting, std::string& publicPem, std::string& error) {
  std::string text;
  // A setting that contains a PEM header is used as the key text. Anything else is treated as a
  // path.
  if (setting.find("-----BEGIN") != std::string::npos) {
    text = setting;
  } else if (std::error_code ec; std::filesystem::file_size(setting, ec) > kMaxKeyFileBytes || ec ||
                                 !readWholeFile(setting, text)) {
    error = "content key " + setting + ": cannot be read";
    return false;
  }
  std::string why;
  if (!readKey(text, false, why)) {
    // Names the file in the message, or just "text" when the setting was itself the PEM.
    error = "content key " + (text == setting ? std::string("text") : setting) + ": " + why;
    return false;
  }
  publicPem = std::move(text);
  return true;
}

std::string contentKeyId(std::string_view pem) {
  std::string error;
  // The text is parsed as a private key when it mentions "PRIVATE KEY". Both halves of a pair
  // yield the same 32-byte public key and so the same id.
  Key key = readKey(pem, pem.find("PRIVATE KEY") != std::string_view::npos, error);
  unsigned char raw[32];
  size_t length = sizeof(raw);
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != sizeof(raw)) {
    ERR_clear_error();
    return {};
  }
  // Keeps 16 of the 64 hex digits, which is the first 8 bytes of the hash.
  return sha256Hex(std::string_view(reinterpret_cast<const char*>(raw), length)).substr(0, 16);
}

std::string publicKeyOf(std::string_view privatePem) {
  std::string error, pem;
  Key key = readKey(privatePem, true, error);
  if (!key || !writePem(key.get(), false, pem, error))
    return {};
  return pem;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace arden
