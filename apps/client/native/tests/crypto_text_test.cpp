// Hex text and UTF-8 checks at the command boundary: accepted inputs and failure texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/utf8.h"

namespace hushlane::crypto {
namespace {

// Encoding writes each byte as two lower-case digits, so 0xab becomes "ab". Decoding accepts
// upper, lower or mixed case. An empty string decodes to an empty vector, not an error.
TEST(CryptoHex, DecodesEitherCaseAndWritesLowerCase) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fabcdefff");
  EXPECT_EQ(from_hex("000FabCDefFF").value(), bytes);
  EXPECT_TRUE(from_hex("").value().empty());
  // secret_from_hex parses the same text but yields SecretBytes. The braces around the expected
  // value keep its commas out of the macro's arguments.
  EXPECT_EQ(secret_from_hex("ABcd").value(), (SecretBytes{0xab, 0xcd}));
}

TEST(CryptoHex, FailureTextsNameTheProblem) {
  struct Case {
    const char* input;
    const char* error;
  };
  // A bad digit is reported quoted with its zero-based position. A byte above ASCII, like the
  // first byte of the two-byte "\xc3\xa9", appears as a \x escape. "0x12" fails at position 1, so
  // no "0x" prefix is accepted.
  const Case cases[] = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0x12", "Invalid character 'x' at position 1"},
      {"\xc3\xa9", "Invalid character '\\xc3' at position 0"},
      // The length is checked before the digits.
      {"zzz", "Odd number of digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Both decoders must give identical texts for every case.
    EXPECT_EQ(from_hex(c.input).error(), c.error);
    EXPECT_EQ(secret_from_hex(c.input).error(), c.error);
  }
}

TEST(CryptoUtf8, AcceptsWellFormedText) {
  // The list covers empty text, ASCII, and two-, three- and four-byte sequences. It includes
  // "\xef\xbf\xbf" and "\xf4\x8f\xbf\xbf", the largest three- and four-byte forms that must pass.
  for (const char* text : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x94\x92",
                           "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(check_utf8(std::string_view(text)).ok());
  }
}

TEST(CryptoUtf8, RejectsMalformedTextAtTheRightIndex) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // A byte that cannot begin a valid sequence reports "1 byte" at its own index. The overlong,
  // surrogate and out-of-range leads fall here too. A sequence broken by a non-continuation byte
  // reports the bytes read before the break: e2 82 then 'A' gives "2 bytes from index 1". Input
  // ending mid-sequence reports "incomplete" instead.
  const Case cases[] = {
      {"ab\xff", "invalid utf-8 sequence of 1 byte from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 byte from index 0"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 byte from index 0"},          // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 byte from index 0"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 byte from index 0"},  // past U+10FFFF
      {"x\xe2\x82"
       "A",
       "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x94"
       "A",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xf0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    // The trace uses the error text because the inputs hold unprintable bytes.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(check_utf8(c.bytes).error(), c.error);
  }
}

}  // namespace
}  // namespace hushlane::crypto
