#include "support/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kicklet {
namespace {

struct DecodeCase {
  const char* label;
  std::vector<std::string> chunks;
  std::string expected;
};

TEST(Utf8StreamDecoder, DecodesChunkedInput) {
  const DecodeCase cases[] = {
      {"ascii", {"hello"}, "hello"},
      {"split two-byte", {"\xC3", "\xA9!"}, "\xC3\xA9!"},
      {"split four-byte over three chunks", {"a\xF0\x9F", "\x98", "\x80z"}, "a\xF0\x9F\x98\x80z"},
      {"lone continuation", {"a\x80z"}, "a\xEF\xBF\xBDz"},
      {"bad lead then ascii", {"\xFFok"}, "\xEF\xBF\xBDok"},
      {"truncated at end of stream", {"ok\xE2\x82"}, "ok\xEF\xBF\xBD"},
      {"truncated then ascii", {"\xE2\x82", "x"}, "\xEF\xBF\xBDx"},
      {"surrogate encoding refused", {"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong refused", {"\xC0\xAF"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Utf8StreamDecoder decoder;
    std::string out;
    for (const auto& chunk : c.chunks) out += decoder.decode(chunk);
    out += decoder.finish();
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(isValidUtf8(out));
  }
}

TEST(Utf8, CountsUtf16UnitsAndRoundTrips) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, an emoji
  EXPECT_EQ(utf16Length(text), 4u);
  EXPECT_EQ(toUtf16(text).size(), 4u);
  EXPECT_EQ(toUtf8(toUtf16(text)), text);
  // A lone low surrogate, as left by cutting a pair, shows as U+FFFD.
  EXPECT_EQ(toUtf8(toUtf16(text).substr(3)), "\xEF\xBF\xBD");
}

// One character of each sequence length at each end of the range it covers, then a sequence
// cut short by the end of the text.
TEST(Utf8, StepsOverOneCharacter) {
  const struct {
    const char* bytes;
    char32_t codePoint;
    std::size_t length;  // bytes it takes, and bytes nextCodePoint moves on
    std::size_t units;   // UTF-16 units
  } cases[] = {
      {"\x00", 0x0, 1, 1},
      {"\x7F", 0x7F, 1, 1},
      {"\xC2\x80", 0x80, 2, 1},
      {"\xDF\xBF", 0x7FF, 2, 1},
      {"\xE0\xA0\x80", 0x800, 3, 1},
      {"\xEF\xBF\xBD", 0xFFFD, 3, 1},
      {"\xEF\xBF\xBF", 0xFFFF, 3, 1},
      {"\xF0\x90\x80\x80", 0x10000, 4, 2},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, 2},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.codePoint));
    const std::string text = std::string(c.bytes, c.length) + "z";
    const auto lead = static_cast<unsigned char>(text[0]);
    EXPECT_FALSE(isUtf8Continuation(lead));
    for (std::size_t k = 1; k < c.length; ++k) {
      EXPECT_TRUE(isUtf8Continuation(static_cast<unsigned char>(text[k])));
    }
    EXPECT_EQ(utf8SequenceLength(lead), c.length);
    EXPECT_EQ(utf16UnitsOfLead(lead), c.units);
    EXPECT_EQ(utf8EncodedLength(c.codePoint), c.length);
    EXPECT_EQ(utf16Length(text), c.units + 1);
    std::size_t at = 0;
    EXPECT_EQ(nextCodePoint(text, at), c.codePoint);
    EXPECT_EQ(at, c.length);
    EXPECT_EQ(nextCodePoint(text, at), U'z');
    EXPECT_EQ(at, text.size());
  }
  std::size_t at = 0;
  EXPECT_EQ(nextCodePoint("\xE2\x82", at),
            char32_t{(0x2 << 6) | 0x02});  // "€" without its last byte
  EXPECT_EQ(at, 2u);
}

TEST(Utf8, FindsTheTailThatFitsInUtf16Units) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // 1 + 1 + 2 units
  constexpr std::size_t npos = std::string_view::npos;
  const struct {
    std::size_t units;
    std::size_t start;
    std::size_t exactStart;  // none where the cut falls inside the emoji or before the text
  } cases[] = {{0, 7, 7}, {1, 7, npos}, {2, 3, 3}, {3, 1, 1}, {4, 0, 0}, {9, 0, npos}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(utf16TailStart(text, c.units), c.start);  // the emoji is never split
    EXPECT_EQ(utf16SuffixStart(text, c.units), c.exactStart);
  }
}

TEST(Utf8, TrimsTheSharedWhiteSpaceSet) {
  EXPECT_EQ(trimWhiteSpace("\t\n name \r"), "name");
  EXPECT_EQ(trimWhiteSpace("\xC2\xA0\xE3\x80\x80x y\xEF\xBB\xBF"),
            "x y");                                           // NBSP, ideographic, BOM
  EXPECT_EQ(trimWhiteSpace("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not white
  EXPECT_TRUE(isBlank(" \xE2\x80\xA8 "));
  EXPECT_FALSE(isBlank(" x "));
  EXPECT_TRUE(isBlank(""));
  EXPECT_FALSE(isBlank(" \x80 "));         // a broken byte is not white space
  EXPECT_FALSE(isBlank("\t\xE2\x80"));     // nor is a cut sequence
  EXPECT_FALSE(isBlank("\xE2\x80\x8B "));  // nor zero-width space
}

// Long ASCII runs are skipped a block at a time, so each sequence is judged at every offset
// from the first byte of a block to past the second one, with ASCII on both sides.
TEST(Utf8, JudgesValidityWhereverASequenceFalls) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},          {"\xE2\x82\xAC", true},  {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  {"\x80", false},         {"\xC3", false},
      {"\xC0\xAF", false},         {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false}, {"\xFF", false},         {"\xE2\x82", false},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 33; ++before) {
      for (const std::size_t after : {0, 3, 9, 31}) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::string(c.bytes))
                                          << " after " << before << ", before " << after);
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        EXPECT_EQ(isValidUtf8(text), c.valid);
      }
    }
  }
  EXPECT_TRUE(isValidUtf8(std::string(64, 'q')));
}

}  // namespace
}  // namespace kicklet
