#pragma once

// Ed25519 signatures over published manifests. A signed file "F" of a content tree has "F.sig"
// beside it: the 64-byte signature of F's exact bytes, in base64 (88 characters), then a line
// feed. Keys are PEM files (PKCS#8 private key, SubjectPublicKeyInfo public key). Stateless and
// callable from any thread.

#include <string>
#include <string_view>

namespace arden {

// The name of the signature stored beside signedName.
std::string signatureFileName(const std::string& signedName);

// A new key pair as PEM texts.
bool generateSigningKeys(std::string& privatePem, std::string& publicPem, std::string& error);

// The signature file text for content.
bool signContent(std::string_view privatePem,
                 std::string_view content,
                 std::string& signatureText,
                 std::string& error);

// True only when signatureText holds a signature of exactly content under publicPem.
bool verifyContent(std::string_view publicPem,
                   std::string_view content,
                   std::string_view signatureText,
                   std::string& error);

// The PEM text of a key setting: the setting itself when it holds a PEM block, otherwise the file
// it names. False, with the reason, when no Ed25519 public key can be read from it.
bool loadContentKey(const std::string& setting, std::string& publicPem, std::string& error);

// A short name of a key: 16 hex digits of the SHA-256 of its raw public key. pem may hold the
// private or the public key; empty when it holds no Ed25519 key.
std::string contentKeyId(std::string_view pem);

// The public PEM text of an Ed25519 private PEM key; empty when it is none.
std::string publicKeyOf(std::string_view privatePem);

// SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace arden
