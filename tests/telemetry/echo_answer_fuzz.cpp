// The IP-echo service's answer is outside input: whatever it holds, parsing yields either nothing
// or a dotted-quad address that parses to itself.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/public_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string address = arden::parseEchoAnswer(body);
  if (address.empty()) {
    return 0;
  }
  in_addr parsed{};
  if (address.size() > 15 || inet_pton(AF_INET, address.c_str(), &parsed) != 1 ||
      arden::parseEchoAnswer(address) != address) {
    std::abort();
  }
  return 0;
}
