// The value encoding and the container reader/writer.

#include <gtest/gtest.h>

#include "patch/patch_format.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

TEST(PatchFormat, ValueEncoding) {
  struct Case {
    std::string bytes;
    int64_t value;
    bool canonical;  // what encodePatchValue writes for value
  };
  // A value is eight little-endian bytes with the sign in the top bit of byte 7, so 05 00 00 00 00
  // 00 00 80 is -5. Only bytes 0-3 carry magnitude, which is why 0xFFFFFFFF is the largest value
  // shown.
  const Case cases[] = {
      {std::string("\0\0\0\0\0\0\0\0", 8), 0, true},
      {std::string("\x05\0\0\0\0\0\0\0", 8), 5, true},
      {std::string("\x05\0\0\0\0\0\0\x80", 8), -5, true},
      {std::string("\xff\xff\xff\xff\0\0\0\0", 8), 0xFFFFFFFFll, true},
      {std::string("\xff\xff\xff\xff\0\0\0\x80", 8), -0xFFFFFFFFll, true},
      {std::string("\x01\x02\x03\x04\0\0\0\0", 8), 0x04030201, true},
      // Bytes 4-7 carry nothing but the sign bit.
      {std::string("\x05\0\0\0\xff\xff\xff\x7f", 8), 5, false},
      {std::string("\x05\0\0\0\x01\0\0\xff", 8), -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.value, decodePatchValue(reinterpret_cast<const unsigned char*>(c.bytes.data())));
    // Non-canonical rows only check decoding, since the encoder writes zeros where those rows hold
    // stray bits.
    if (c.canonical) {
      unsigned char out[8];
      encodePatchValue(c.value, out);
      EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out), 8));
    }
  }
}

TEST(PatchFormat, ContainerRoundTripAndHeader) {
  const std::string inner = innerPatch({{3, 1, -2}, {0, 0, 7}}, "abc", "d", 4);
  std::string packed, back, error;
  // Three pieces, one of them empty, must come back as the single inner string.
  ASSERT_TRUE(writePatchContainer({inner.substr(0, 10), "", inner.substr(10)}, packed, error));
  // Header bytes 0-1 hold the low bits of N, the inner length. Bytes 4-5 hold the compressed
  // length, which is everything after the 8-byte header.
  EXPECT_EQ(inner.size(), size_t(uint8_t(packed[0])) | size_t(uint8_t(packed[1])) << 8);
  EXPECT_EQ(packed.size() - 8, size_t(uint8_t(packed[4])) | size_t(uint8_t(packed[5])) << 8);
  ASSERT_TRUE(readPatchContainer(packed, back, error)) << error;
  EXPECT_EQ(inner, back);
  // Bytes after the stream are not part of it.
  ASSERT_TRUE(readPatchContainer(packed + "trailing", back, error)) << error;
  EXPECT_EQ(inner, back);

  InnerHeader header;
  ASSERT_TRUE(parseInnerHeader(inner, header));
  // Two 24-byte triples give 48.
  EXPECT_EQ(48, header.controlLength);
  EXPECT_EQ(3, header.diffLength);
  EXPECT_EQ(4, header.newSize);
  InnerPatch decoded;
  ASSERT_TRUE(decodeInnerPatch(inner, decoded, error));
  EXPECT_EQ((std::vector<PatchTriple>{{3, 1, -2}, {0, 0, 7}}), decoded.control);
  EXPECT_EQ("abc", decoded.diff);
  EXPECT_EQ("d", decoded.extra);

  ASSERT_TRUE(writePatchContainer({}, packed, error));
  ASSERT_TRUE(readPatchContainer(packed, back, error)) << error;
  EXPECT_EQ("", back);
}

TEST(PatchFormat, ReaderErrorsNameTheMismatch) {
  std::string packed, back, error;
  ASSERT_TRUE(writePatchContainer({std::string(100, 'a')}, packed, error));
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // N is set to 99 and to 101 against 100 real bytes, and M to one more than the file holds. cut
  // drops 3 bytes and lowers M by 3, so header and file agree but the stream ends early.
  std::string lyingN = packed;
  lyingN[0] = 99;
  std::string longN = packed;
  longN[0] = 101;
  std::string lyingM = packed;
  lyingM[4] = char(lyingM[4] + 1);
  std::string cut = packed.substr(0, packed.size() - 3);
  cut[4] = char(cut[4] - 3);
  const Case cases[] = {
      {cut, "ends early after"},
      {"abc", "no 8-byte header"},
      {lyingM, "compressed bytes, file holds"},
      {lyingN, "inflates to more than N (99)"},
      {longN, "inflates to 100 bytes, N is 101"},
      {packed.substr(0, packed.size() - 3), "compressed bytes, file holds"},
      {packed.substr(0, 8) + std::string(packed.size() - 8, '\x33'), "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_FALSE(readPatchContainer(c.bytes, back, error));
    EXPECT_NE(std::string::npos, error.find(c.expected)) << error;
    // The output string is cleared on every failure.
    EXPECT_EQ("", back);
  }
}

TEST(PatchFormat, StrictDecoderRejectsPartialTriples) {
  std::string inner = innerPatch({{1, 0, 0}}, "a", "", 1);
  inner[8] = 20;  // X = 20: not whole triples
  InnerPatch decoded;
  std::string error;
  // 20 is not a multiple of the 24-byte triple size, so the strict decoder refuses it.
  EXPECT_FALSE(decodeInnerPatch(inner, decoded, error));
  EXPECT_NE(std::string::npos, error.find("whole triples"));
}

}  // namespace
}  // namespace arden
