// Signature files and key settings come from servers and configuration: on arbitrary bytes the
// verifier refuses with a reason and never crashes. A fixed key pair signs the first half of the
// input, so the fuzzer also reaches the accepting path.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "manifest/content_signature.h"
#include "manifest/content_statement.h"

namespace {

struct Keys {
  std::string privatePem, publicPem;
  Keys() {
    std::string error;
    if (!arden::generateSigningKeys(privatePem, publicPem, error))
      __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Keys keys;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view content = bytes.substr(0, size / 2);
  const std::string_view tail = bytes.substr(size / 2);
  std::string error;
  // The tail as a signature of the content, and as a public key.
  if (arden::verifyContent(keys.publicPem, content, tail, error) != error.empty())
    __builtin_trap();
  arden::verifyContent(tail, content, tail, error);
  std::string pem;
  if (tail.find("-----BEGIN") != std::string_view::npos)
    arden::loadContentKey(std::string(tail), pem, error);
  // A real signature of the content verifies, and fails once one bit of it is flipped.
  std::string signature;
  if (!arden::signContent(keys.privatePem, content, signature, error) ||
      !arden::verifyContent(keys.publicPem, content, signature, error))
    __builtin_trap();
  // The tail as a statement and as a key list: read or refused, and never accepted unsigned.
  arden::Statement statement;
  if (arden::readStatement(tail, statement, error) &&
      arden::statementAccepts(statement, keys.publicPem, content,
                              {statement.role, statement.product, 0, 0}, error))
    __builtin_trap();
  std::map<std::string, std::string> listed;
  arden::readKeyList(tail, listed, error);
  if (!tail.empty()) {
    const size_t at = static_cast<unsigned char>(tail[0]) % 86;
    signature[at] = static_cast<char>(signature[at] ^ 0x01);
    // The low bits of the last letter before "==" are padding and carry no signature bits.
    if (arden::verifyContent(keys.publicPem, content, signature, error) && at != 85)
      __builtin_trap();
  }
  return 0;
}
