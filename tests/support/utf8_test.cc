#include "support/utf8.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace kicklet
