// The readers of the gate and pre-download servers' answers on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/remote_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> content, preDownload, pc;
  std::string error;
  arden::parseDlcAddresses(text, content, preDownload, error, true);
  arden::parseDlcAddresses(text, content, preDownload, error, false);
  arden::parsePcAddresses(text, pc, error);
  return 0;
}
