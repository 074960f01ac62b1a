#include "support/json.h"

#include <gtest/gtest.h>

#include <string>

#include "support/errors.h"

namespace kicklet {
namespace {

using namespace std::string_literals;

using Json = nlohmann::ordered_json;

std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(ReadJson, RefusesWhatIsNotExactlyOneDocumentOfSaneDepth) {
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"one level too deep", nested(kMaxJsonDepth + 1)},
      {"100000 brackets", nested(100000)},
      {"unclosed brackets", std::string(100000, '[')},
      {"deep objects", nestedObjects(kMaxJsonDepth + 1)},
      {"deep after a string with brackets", R"(["]]]]\"]]]",)" + nested(kMaxJsonDepth) + "]"},
      {"NUL after the document", "{\"a\":1}\0{\"b\":2}"s},
      {"NUL inside a string", "[\"a\0b\"]"s},
      {"lone NUL", std::string(1, '\0')},
      {"second document", R"({"a":1} {"b":2})"},
      {"text after the document", "[1] x"},
      {"empty", ""},
      {"real too large", "1e400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW(readJson(c.text), FormatError);
  }
}

TEST(ReadJson, AcceptsTheDeepestAllowedNestingAndBracketsInStrings) {
  // One bracket a line, indented two spaces a level.
  EXPECT_EQ(writeJson(readJson(nested(kMaxJsonDepth))).size(), 2 * kMaxJsonDepth * kMaxJsonDepth);
  EXPECT_TRUE(readJson(nestedObjects(kMaxJsonDepth)).is_object());
  // Brackets and escaped quotes inside strings do not count as nesting.
  const std::string opens(2000, '['), braces(2000, '{');
  const std::string brackets = opens + "\\\"" + braces;
  const Json value = readJson("[\"" + brackets + "\"," + nested(kMaxJsonDepth - 1) + "]");
  EXPECT_EQ(value[0], opens + "\"" + braces);
}

TEST(ReadJson, KeepsNumbersThroughAWrite) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"18446744073709551616", "18446744073709551616"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0", "0"},
      {"-12", "-12"},
      {"1E-7", "1e-7"},
      {"1e-07", "1e-7"},
      {"2.5E+300", "2.5e300"},
      {"1e22", "1e22"},
      {"1.50", "1.5"},
      {"1e2", "100.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"123456789012345678901234567890.0", "1.2345678901234568e29"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = readJson(c.text);
    EXPECT_EQ(writeJson(value), c.written);
    EXPECT_EQ(writeJson(readJson(writeJson(value))), c.written);
  }
  EXPECT_EQ(integerDigits(readJson("-123456789012345678901234567890")),
            "-123456789012345678901234567890");
  EXPECT_EQ(integerDigits(readJson("7")), "7");
  EXPECT_EQ(integerDigits(readJson("7.0")), std::nullopt);
  EXPECT_EQ(integerDigits(readJson("\"7\"")), std::nullopt);
}

TEST(ReadJson, SaysWhatIsWrongAndWhere) {
  using P = JsonSyntaxProblem;
  const struct {
    const char* label;
    std::string text;
    JsonSyntaxProblem problem;
    std::size_t line;
    std::size_t column;
  } cases[] = {
      {"nothing", "", P::endOfText, 1, 1},
      {"only white space", " \n ", P::endOfText, 2, 2},
      {"unclosed object", "{\"a\": 1", P::endOfText, 1, 8},
      {"unclosed string", "[\"ab", P::invalidString, 1, 2},
      {"missing colon", "{\"a\" 1}", P::missingColon, 1, 6},
      {"missing comma in an array", "[1\n 2]", P::missingComma, 2, 2},
      {"missing comma before a literal", "[1 true]", P::missingComma, 1, 4},
      {"comma before a closing brace", "{\"a\": 1,\n}", P::trailingComma, 2, 1},
      {"comma before a closing bracket", "[1,]", P::other, 1, 4},
      {"unknown escape", "[\"ok\", \"a\\x\"]", P::invalidString, 1, 8},
      {"escaped quote, then a control character", "[\"a\\\"\x01\"]", P::invalidString, 1, 2},
      {"lone surrogate escape", "[\"\\ud800\"]", P::invalidString, 1, 2},
      {"lone low surrogate escape", "[\"a\\udc00\"]", P::invalidString, 1, 2},
      {"lone low surrogate escape in a key", "{\"ok\": 1, \"\\udfff\": 2}", P::invalidString, 1,
       11},
      {"surrogate written as UTF-8", "[\"\xed\xa0\x80\"]", P::invalidString, 1, 2},
      {"misspelt literal", "[tru]", P::invalidValue, 1, 2},
      {"word after a value", "{\"a\": 1 x}", P::invalidValue, 1, 9},
      {"number without fraction", "[-1.]", P::invalidValue, 1, 2},
      {"number without exponent", "[1e+]", P::invalidValue, 1, 2},
      {"plus sign", "[+1]", P::invalidValue, 1, 2},
      {"comment", "// x\n[]", P::invalidValue, 1, 1},
      {"second value", "[1] 2", P::textAfterDocument, 1, 5},
      {"columns count characters", "[\"é😀\" x]", P::invalidValue, 1, 7},
      {"after a byte order mark", "\xef\xbb\xbf[", P::endOfText, 1, 3},
      {"NUL byte", "{\n\"a\":\0}"s, P::nulByte, 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      readJson(c.text);
      ADD_FAILURE() << "read";
    } catch (const JsonSyntaxError& e) {
      EXPECT_EQ(e.problem(), c.problem) << e.message();
      EXPECT_EQ(e.line(), c.line) << e.message();
      EXPECT_EQ(e.column(), c.column) << e.message();
    }
  }
}

TEST(ReadJson, BuildsTheDocumentTheTextDescribes) {
  const struct {
    const char* label;
    std::string text;
    Json expected;
  } cases[] = {
      {"byte order mark", "\xef\xbb\xbf {\"a\": [true, false, null]}",
       Json{{"a", {true, false, nullptr}}}},
      {"repeated key keeps its place, takes the last value", R"({"a":1,"b":2,"a":3})",
       Json{{"a", 3}, {"b", 2}}},
      {"escapes", R"(["\u0000\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])",
       Json::array({"\0\"\\/\b\f\n\r\t\u00e9\U0001F600"s})},
      {"integers by sign, -0 as 0", "[0, -0, 1, -1]", Json::array({0u, 0u, 1u, -1})},
      {"reals too small for a double", "[1e-400, -4e-320]", Json::array({0.0, -4e-320})},
      {"keys in file order", R"({"z":{},"a":[],"m":""})",
       Json{{"z", Json::object()}, {"a", Json::array()}, {"m", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Json value = readJson(c.text);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(value.dump(), c.expected.dump());
  }
  EXPECT_TRUE(readJson("[1]")[0].is_number_unsigned());
  EXPECT_TRUE(readJson("[-1]")[0].is_number_integer());
  EXPECT_TRUE(readJson("[-0]")[0].is_number_unsigned());
  // Three hundred digits, and one beyond what a double holds.
  const std::string digits = "-" + std::string(299, '9');
  EXPECT_EQ(integerDigits(readJson("[" + digits + "]")[0]), digits);
  EXPECT_THROW(readJson("[" + std::string(400, '9') + "]"), FormatError);
}

// Plain text is copied several bytes at a time, so each character is tried at every place
// around those blocks.
TEST(WriteJson, EscapesACharacterWhereverItStands) {
  const struct {
    std::string character;
    std::string written;
  } cases[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},   {"\n", "\\n"},      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"}, {"\x7f", "\x7f"}, {" ", " "},         {"/", "/"},
      {"é", "é"},          {"😀", "😀"},       {"\0"s, "\\u0000"}, {"\"\\\n", "\\\"\\\\\\n"},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 33; ++before) {
      for (const std::size_t after : {0, 9}) {
        SCOPED_TRACE(c.written + " after " + std::to_string(before) + " letters, " +
                     std::to_string(after) + " after it");
        const std::string head(before, 'a');
        const std::string tail(after, 'b');
        const auto joined = [](std::initializer_list<std::string_view> parts) {
          std::string out;
          for (std::string_view part : parts) out += part;
          return out;
        };
        EXPECT_EQ(writeJson(Json(joined({head, c.character, tail}))),
                  joined({"\"", head, c.written, tail, "\""}));
        EXPECT_THROW(writeJson(Json(joined({head, "\xff", c.character, tail}))), FormatError);
        EXPECT_THROW(writeJson(Json(joined({head, c.character, "\xc3"}))), FormatError);
      }
    }
  }
}

TEST(WriteJson, RefusesValuesItCannotWriteWithoutCrashing) {
  Json deep = Json::array();
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) deep = Json::array({std::move(deep)});
  EXPECT_THROW(writeJson(deep), FormatError);
  EXPECT_THROW(writeJson(Json{{"a", "\xff"}}), FormatError);
  EXPECT_THROW(writeJson(Json::binary({1, 2})), FormatError);
}

}  // namespace
}  // namespace kicklet
