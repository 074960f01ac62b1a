#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace kicklet {

// Deepest nesting of arrays and objects a JSON text may have. Copying, writing and freeing a
// document recurse once per level, so a deeper text is refused before anything touches it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// What is wrong with text that is not JSON, as far as a reader can say it shortly.
enum class JsonSyntaxProblem {
  endOfText,          // the text stops inside the document
  textAfterDocument,  // something follows a complete document
  missingColon,
  missingComma,
  trailingComma,  // a comma before the closing bracket of an object
  invalidString,
  invalidValue,  // a misspelt literal, a malformed number or a stray word
  nulByte,
  other,
};

// Text that is not JSON, with where the reader stopped: 1-based line and column, the column
// counted in characters.
class JsonSyntaxError : public FormatError {
 public:
  JsonSyntaxError(const std::string& message, JsonSyntaxProblem problem, std::size_t line,
                  std::size_t column)
      : FormatError(message), _problem(problem), _line(line), _column(column) {}
  JsonSyntaxProblem problem() const { return _problem; }
  std::size_t line() const { return _line; }
  std::size_t column() const { return _column; }

 private:
  JsonSyntaxProblem _problem;
  std::size_t _line;
  std::size_t _column;
};

// Reads text that must be exactly one JSON document. Throws FormatError (with the JSON
// reader's message; JsonSyntaxError where the text is not JSON) for anything else: invalid JSON,
// trailing text or NUL bytes, nesting deeper than kMaxJsonDepth, a real beyond the range of a
// double. Integers that do not fit in 64 bits keep their digits: they are held as binary values
// of subtype kBigIntegerSubtype, which writeJson writes back verbatim.
nlohmann::ordered_json readJson(std::string_view text);

// Subtype of the binary values readJson uses for integers beyond 64 bits (JSON text itself
// has no binary values).
inline constexpr std::uint8_t kBigIntegerSubtype = 0x6e;

// The exact decimal digits of an integer, whatever its size; none for other values.
std::optional<std::string> integerDigits(const nlohmann::ordered_json& value);

// Writes a value without a final line feed: a two-space indent, members and elements one per
// line, "{}" and "[]" for empty ones, non-ASCII text unescaped, integers as their digits and
// reals in their shortest form that reads back the same (always with a fraction or an
// exponent). Throws FormatError for text that is not UTF-8 and for nesting deeper than
// kMaxJsonDepth. `expectedSize` is room made for the text at once, so that a large one is not
// copied as it grows.
std::string writeJson(const nlohmann::ordered_json& document, std::size_t expectedSize = 0);

}  // namespace kicklet
