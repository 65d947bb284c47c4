/*
 * Writes and reads signed statements and key lists. A statement is a header line followed by
 * fields in a fixed order: role, product, serial, expiry, the SHA-256 of the content and the
 * signer's key id. writeStatement Ed25519-signs every line through the key line and appends that
 * signature as the last line. readStatement parses the same layout strictly and keeps the signed
 * lines as signedText. statementAccepts checks, in order, the signature over signedText, the
 * content digest, then role, product, expiry and serial against the expectation. A key list pairs
 * each 16-digit key id with its base64 public key, and readKeyList recomputes every id.
 */
#include "manifest/content_statement.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "manifest/content_signature.h"

namespace arden {

namespace {

constexpr std::string_view kStatementHeader = "arden-statement 1\n";
constexpr std::string_view kKeyListHeader = "arden-key-list 1\n";
constexpr size_t kMaxStatementBytes = 4096;
constexpr size_t kMaxFieldChars = 200;
constexpr size_t kMaxKeys = 64;
// readStatement walks these names in order, and each must start its own line. Any other order, a
// missing field or an extra line is refused.
constexpr const char* kFieldOrder[] = {"role",   "product", "serial",   "expires",
                                       "sha256", "key",     "signature"};

bool isFieldText(std::string_view value) {
  // One to 200 printable ASCII characters. This rules out line feeds, so a value can never add a
  // line of its own.
  return !value.empty() && value.size() <= kMaxFieldChars &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool isLowerHex(std::string_view value, size_t length) {
  return value.size() == length && std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool readNumber(std::string_view text, int64_t& out) {
  // A positive decimal number with no leading zero and at most 18 digits, which always fits in
  // int64_t. "0" is refused, so a parsed serial or expiry is at least 1.
  if (text.empty() || text.size() > 18 || text[0] == '0' ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Formats at minute precision in UTC. The text is empty if gmtime_r fails.
std::string dayText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32] = "";
  if (::gmtime_r(&t, &tm))
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

// The base64 body of a one-line PEM public key.
std::string pemBody(std::string_view pem) {
  // Takes everything between the first line and the END line and drops line feeds. "-----BEGIN
  // PUBLIC KEY-----\n<base64>\n-----END PUBLIC KEY-----\n" gives "<base64>".
  const size_t begin = pem.find('\n');
  const size_t end = pem.find("\n-----END");
  if (begin == std::string_view::npos || end == std::string_view::npos || end <= begin)
    return {};
  std::string body(pem.substr(begin + 1, end - begin - 1));
  body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
  return body;
}

}  // namespace

std::string patchListRole(std::string_view fromVersion) {
  return "patch-list from " + std::string(fromVersion);
}

bool isStatementText(std::string_view signatureText) {
  // The header contains a space, which is not a base64 character, so a bare 88-character signature
  // can never match.
  return signatureText.substr(0, kStatementHeader.size()) == kStatementHeader;
}

bool writeStatement(std::string_view privatePem,
                    std::string_view content,
                    const StatementFields& fields,
                    std::string& text,
                    std::string& error) {
  if (!isFieldText(fields.role) || !isFieldText(fields.product) ||
      fields.product.find(' ') != std::string::npos || fields.serial <= 0 || fields.expires < 0) {
    error = "a statement needs a role, a product without spaces and a positive serial";
    return false;
  }
  // The id is taken from the private key. It equals the id of its public half, which verifiers
  // look up.
  const std::string keyId = contentKeyId(privatePem);
  if (keyId.empty()) {
    error = "not an Ed25519 private key";
    return false;
  }
  std::string body(kStatementHeader);
  body += "role " + fields.role + "\n";
  body += "product " + fields.product + "\n";
  body += "serial " + std::to_string(fields.serial) + "\n";
  // 0 is written as "never", because readNumber would refuse "0".
  body += "expires " + (fields.expires ? std::to_string(fields.expires) : "never") + "\n";
  body += "sha256 " + sha256Hex(content) + "\n";
  body += "key " + keyId + "\n";
  std::string signature;
  // The signature covers the header and every field through the key line. The signature line
  // itself is not signed.
  if (!signContent(privatePem, body, signature, error))
    return false;
  text = body + "signature " + signature;  // signContent ends it with a line feed
  return true;
}

bool readStatement(std::string_view text, Statement& out, std::string& error) {
  out = Statement{};
  error = "the signature file holds no valid signed statement";
  // The size cap is checked before any parsing, so a large file is rejected without being scanned.
  if (text.size() > kMaxStatementBytes || !isStatementText(text))
    return false;
  size_t at = kStatementHeader.size();
  for (const char* field : kFieldOrder) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
      return false;
    const std::string_view line = text.substr(at, end - at);
    const std::string_view name(field);
    // Each line must be the field name, one space and a non-empty value.
    if (line.substr(0, name.size()) != name || line.size() <= name.size() + 1 ||
        line[name.size()] != ' ')
      return false;
    const std::string_view value = line.substr(name.size() + 1);
    if (!isFieldText(value))
      return false;
    if (name == "role") {
      out.role = value;
    } else if (name == "product") {
      out.product = value;
    } else if (name == "serial") {
      if (!readNumber(value, out.serial))
        return false;
    } else if (name == "expires") {
      // "never" leaves expires at 0, which statementAccepts treats as no expiry.
      if (value != "never" && !readNumber(value, out.expires))
        return false;
    } else if (name == "sha256") {
      if (!isLowerHex(value, 64))
        return false;
      out.digest = value;
    } else if (name == "key") {
      if (!isLowerHex(value, 16))
        return false;
      out.keyId = value;
      // The signed text ends after the key line's line feed, exactly the bytes writeStatement
      // signed.
      out.signedText = text.substr(0, end + 1);
    } else {
      out.signature = value;
    }
    at = end + 1;
  }
  // Nothing may follow the signature line's line feed.
  if (at != text.size())
    return false;
  error.clear();
  return true;
}

bool statementAccepts(const Statement& statement,
                      std::string_view publicPem,
                      std::string_view content,
                      const StatementExpectation& expected,
                      std::string& reason) {
  // The signature is checked over the statement's own lines first. Only then is the content tied
  // to it through the digest.
  if (!verifyContent(publicPem, statement.signedText, statement.signature, reason))
    return false;
  if (statement.digest != sha256Hex(content)) {
    reason = "the signature does not match its bytes";
    return false;
  }
  if (statement.role != expected.role) {
    reason = "it is signed as \"" + statement.role + "\", not as \"" + expected.role + "\"";
    return false;
  }
  if (statement.product != expected.product) {
    reason = "it is signed for the product \"" + statement.product + "\", not \"" +
             expected.product + "\"";
    return false;
  }
  // Expired only when now is strictly later. With expires 1000, now 1000 is still accepted.
  if (statement.expires != 0 && expected.now > statement.expires) {
    reason = "the signed content has expired (valid until " + dayText(statement.expires) +
             "; now is " + dayText(expected.now) + "); the computer's clock may be wrong";
    return false;
  }
  // A serial equal to lowestSerial is accepted. Only a strictly lower one is refused.
  if (statement.serial < expected.lowestSerial) {
    reason = "serial " + std::to_string(statement.serial) +
             " is older than what is installed (serial " + std::to_string(expected.lowestSerial) +
             ")";
    return false;
  }
  reason.clear();
  return true;
}

bool writeKeyList(const std::vector<std::string>& publicPems,
                  std::string& text,
                  std::string& error) {
  text = kKeyListHeader;
  for (const std::string& pem : publicPems) {
    const std::string id = contentKeyId(pem);
    const std::string body = pemBody(pem);
    // contentKeyId would also accept a private PEM, so private text is refused separately to keep
    // it out of the list.
    if (id.empty() || pem.find("PRIVATE") != std::string::npos || body.empty()) {
      error = "not an Ed25519 public key";
      return false;
    }
    text += "key " + id + " " + body + "\n";
  }
  return true;
}

bool readKeyList(std::string_view text,
                 std::map<std::string, std::string>& keysById,
                 std::string& error) {
  keysById.clear();
  error = "not a key list";
  // At most 16384 bytes, and at most 64 keys through the check below.
  if (text.size() > kMaxStatementBytes * 4 ||
      text.substr(0, kKeyListHeader.size()) != kKeyListHeader)
    return false;
  size_t at = kKeyListHeader.size();
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // A last line without a line feed fails. So does a 65th key line.
    if (end == std::string_view::npos || keysById.size() >= kMaxKeys)
      return false;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // "key " is 4 characters and the id fills positions 4 to 19. The space must sit at 20 and the
    // base64 body starts at 21, so 22 characters is the shortest possible line.
    if (line.size() < 22 || line.substr(0, 4) != "key " || line[20] != ' ')
      return false;
    const std::string id(line.substr(4, 16));
    // Rebuilt as a one-line PEM, the form pemBody reads back.
    const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + std::string(line.substr(21)) +
                            "\n-----END PUBLIC KEY-----\n";
    // The id must be the key's own, so a list cannot lend one key's name to another.
    if (!isFieldText(line.substr(21)) || contentKeyId(pem) != id)
      return false;
    // A repeated id rewrites the same entry. Because the id was just recomputed from the key, it
    // cannot point to a different key.
    keysById[id] = pem;
  }
  error.clear();
  return true;
}

}  // namespace arden
