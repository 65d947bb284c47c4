#pragma once

// Signed statements: what a signature beside a published file vouches for. A bare signature only
// says "these bytes"; a statement also says what the file is (its role), for which product, how
// new the signing is (a serial that only grows) and until when it holds. Text form, one field a
// line, in this order (docs/signed-content.md):
//
//   arden-statement 1
//   role game-manifest
//   product ardenvale
//   serial 1765638000
//   expires never            (or seconds since 1970)
//   sha256 <64 hex digits of the file's bytes>
//   key <16 hex digits naming the signing key>
//   signature <base64 Ed25519 signature of every line above, line feeds included>
//
// A key list ("keys.txt", role "key-list", signed by the root key) names the signing keys:
//
//   arden-key-list 1
//   key <id> <base64 of the key's SubjectPublicKeyInfo, the body of its PEM text>
//
// Stateless and callable from any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace arden {

inline constexpr const char* kGameManifestRole = "game-manifest";
inline constexpr const char* kLauncherManifestRole = "launcher-manifest";
inline constexpr const char* kPreDownloadManifestRole = "predownload-manifest";
inline constexpr const char* kBlockIndexRole = "block-index";
inline constexpr const char* kKeyListRole = "key-list";
inline constexpr const char* kKeyListName = "keys.txt";
inline constexpr const char* kDefaultProduct = "ardenvale";

// The role of the patch list that turns fromVersion (its folder name) into the published version.
std::string patchListRole(std::string_view fromVersion);

struct StatementFields {
  std::string role;
  std::string product;
  int64_t serial = 0;
  int64_t expires = 0;  // seconds since 1970; 0: never
};

struct Statement : StatementFields {
  std::string digest;      // SHA-256 of the file, hex
  std::string keyId;       // see contentKeyId
  std::string signedText;  // the lines the signature covers
  std::string signature;   // base64
};

// True when signatureText is in statement form rather than a bare signature.
bool isStatementText(std::string_view signatureText);

// The statement text for content, signed with privatePem.
bool writeStatement(std::string_view privatePem,
                    std::string_view content,
                    const StatementFields& fields,
                    std::string& text,
                    std::string& error);

// Reads the fields of a statement; false, with the reason, when it is not one.
bool readStatement(std::string_view text, Statement& out, std::string& error);

// What the reader of a file expects of its statement.
struct StatementExpectation {
  std::string role;
  std::string product;
  int64_t now = 0;           // seconds since 1970
  int64_t lowestSerial = 0;  // the highest serial accepted before; 0: none
};

// True when statement, signed with publicPem, vouches for content as expected. Otherwise reason
// says why, in words a player can act on ("... is older than what is installed", "... has
// expired ... clock ...").
bool statementAccepts(const Statement& statement,
                      std::string_view publicPem,
                      std::string_view content,
                      const StatementExpectation& expected,
                      std::string& reason);

// The key list text naming publicPems.
bool writeKeyList(const std::vector<std::string>& publicPems,
                  std::string& text,
                  std::string& error);
// Public PEM texts of a key list by key id.
bool readKeyList(std::string_view text,
                 std::map<std::string, std::string>& keysById,
                 std::string& error);

}  // namespace arden
