// Resume records come from disk and may be anything: the parser must answer, never crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/resume_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<arden::BlockRange> ranges;
  std::string error;
  for (int64_t fileSize : {int64_t{0}, int64_t{200}, int64_t{1} << 40}) {
    arden::ResumeParse r =
        arden::parseResumeRecord(text, "0123456789abcdef0123456789abcdef", fileSize, ranges, error);
    if (r == arden::ResumeParse::kUsable) {
      for (const arden::BlockRange& b : ranges) {
        if (b.begin < 0 || b.end >= fileSize || b.begin > b.end)
          __builtin_trap();
      }
    } else if (!ranges.empty() || error.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
