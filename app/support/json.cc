#include "support/json.h"

#include <locale.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

using Json = nlohmann::ordered_json;

// Line and column (in characters) of the byte at `offset`.
std::pair<std::size_t, std::size_t> positionOf(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if (!isUtf8Continuation(c)) {
      ++column;  // continuation bytes belong to the character before
    }
  }
  return {line, column};
}

bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-';
}

// The reader stops inside a bad literal or number; a person looks for where that word begins.
std::size_t wordStart(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && isWordChar(text[offset - 1])) --offset;
  return offset;
}

// The opening quote of the string that holds `offset`: the nearest quote before it that no
// backslash escapes.
std::size_t stringStart(std::string_view text, std::size_t offset) {
  for (std::size_t i = std::min(offset, text.size()); i > 0; --i) {
    if (text[i - 1] != '"') continue;
    std::size_t backslashes = 0;
    while (i - 1 > backslashes && text[i - 2 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i - 1;
  }
  return offset;
}

// What the reader found where it stopped, told as a person would: a value that is misplaced,
// a bracket or separator that is misplaced, or a word that is no JSON at all.
enum class Found { end, value, punctuation, nonsense };

Found foundAt(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return Found::end;
  const char c = text[offset];
  if (c == '"' || c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9')) return Found::value;
  if (c == '}' || c == ']' || c == ',' || c == ':') return Found::punctuation;
  std::size_t end = offset;
  while (end < text.size() && isWordChar(text[end])) ++end;
  const std::string_view word = text.substr(offset, end - offset);
  return word == "true" || word == "false" || word == "null" ? Found::value : Found::nonsense;
}

[[noreturn]] void throwSyntaxError(std::string_view text, std::size_t offset,
                                   JsonSyntaxProblem problem, const std::string& message) {
  const auto [line, column] = positionOf(text, offset);
  throw JsonSyntaxError(message, problem, line, column);
}

// Says where the reader stopped and why, in the words of JsonSyntaxProblem.
[[noreturn]] void throwReaderError(std::string_view text, rapidjson::ParseErrorCode code,
                                   std::size_t offset) {
  using P = JsonSyntaxProblem;
  offset = std::min(offset, text.size());
  P problem = P::other;
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      problem = P::endOfText;
      break;
    case rapidjson::kParseErrorDocumentRootNotSingular:
      problem = P::textAfterDocument;
      break;
    case rapidjson::kParseErrorObjectMissName: {
      const Found found = foundAt(text, offset);
      problem = found == Found::end                          ? P::endOfText
                : found == Found::nonsense                   ? P::invalidValue
                : text[offset] == '}' || text[offset] == ']' ? P::trailingComma
                                                             : P::other;
      break;
    }
    case rapidjson::kParseErrorObjectMissColon:
      problem = offset == text.size() ? P::endOfText : P::missingColon;
      break;
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      switch (foundAt(text, offset)) {
        case Found::end:
          problem = P::endOfText;
          break;
        case Found::value:
          problem = P::missingComma;
          break;
        case Found::nonsense:
          problem = P::invalidValue;
          break;
        case Found::punctuation:
          break;
      }
      break;
    case rapidjson::kParseErrorValueInvalid: {
      // Inside a literal ("nope") the reader has taken its first letters already.
      offset = wordStart(text, offset);
      const Found found = foundAt(text, offset);
      problem = found == Found::end           ? P::endOfText
                : found == Found::punctuation ? P::other
                                              : P::invalidValue;
      break;
    }
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      offset = wordStart(text, offset);
      problem = P::invalidValue;
      break;
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringMissQuotationMark:
    case rapidjson::kParseErrorStringInvalidEncoding:
      offset = stringStart(text, offset);
      problem = P::invalidString;
      break;
    default:
      break;
  }
  const auto [line, column] = positionOf(text, offset);
  throw JsonSyntaxError("parse error at line " + std::to_string(line) + ", column " +
                            std::to_string(column) + ": " + rapidjson::GetParseError_En(code),
                        problem, line, column);
}

[[noreturn]] void throwNumberTooLarge(std::string_view number) {
  constexpr std::size_t kShown = 40;
  throw FormatError("The number " + std::string(number.substr(0, kShown)) +
                    (number.size() > kShown ? "…" : "") + " is too large.");
}

// A real as C's reader reads it in the C locale (the desktop's locale may use a decimal
// comma); reals too small for a double become 0 or a denormal, as strtod makes them.
double readReal(std::string_view number) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string digits(number);  // ends where the number ends
  const double value = strtod_l(digits.c_str(), nullptr, cLocale);
  if (!std::isfinite(value)) throwNumberTooLarge(number);
  return value;
}

// The reader lets an escaped low surrogate stand alone ("\udc00"), which is no character. Its
// UTF-8 form, ED A0 to ED BF, is no UTF-8 either, so only such an escape puts it in a string
// that the reader has checked.
bool holdsSurrogate(std::string_view text) {
  for (auto i = text.find('\xED'); i != std::string_view::npos; i = text.find('\xED', i + 1)) {
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
  }
  return false;
}

// Builds the document from the reader's events. Numbers arrive as their text, so an integer
// of any size keeps its digits; nesting is refused one level beyond kMaxJsonDepth, before the
// reader goes deeper. Runs on the calling thread only.
class DocumentBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentBuilder> {
 public:
  explicit DocumentBuilder(Json& root) : _root(root) {}

  bool tooDeep() const { return _tooDeep; }
  bool surrogate() const { return _surrogate; }

  bool Null() { return place(nullptr); }
  bool Bool(bool value) { return place(value); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (holdsSurrogate({text, length})) return refuseSurrogate();
    return place(std::string(text, length));
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view number(text, length);
    if (number.find_first_of(".eE") != std::string_view::npos) return place(readReal(number));
    const char* const end = text + length;
    if (number.front() == '-') {
      std::int64_t value = 0;
      // "-0" is written back as "0", which reads as the unsigned 0; it is that from the start.
      if (std::from_chars(text, end, value).ec == std::errc())
        return value == 0 ? place(std::uint64_t{0}) : place(value);
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(text, end, value).ec == std::errc()) return place(value);
    }
    return place(Json::binary(std::vector<std::uint8_t>(text, end), kBigIntegerSubtype));
  }
  bool StartObject() { return open(Json::object()); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (holdsSurrogate({text, length})) return refuseSurrogate();
    // A repeated key keeps its first place and takes the last value.
    auto& members = _stack.back()->get_ref<Json::object_t&>();
    _member = &members[std::string(text, length)];
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Json::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  bool place(Json&& value) {
    put(std::move(value));
    return true;
  }
  // Where a value goes: the root, the end of the open array, or the member just named.
  Json& put(Json&& value) {
    if (_stack.empty()) {
      _root = std::move(value);
      return _root;
    }
    Json& container = *_stack.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return elements.back();
    }
    *_member = std::move(value);
    return *_member;
  }
  bool open(Json&& container) {
    if (_stack.size() >= kMaxJsonDepth) {
      _tooDeep = true;
      return false;
    }
    _stack.push_back(&put(std::move(container)));
    return true;
  }
  bool close() {
    _stack.pop_back();
    return true;
  }
  bool refuseSurrogate() {
    _surrogate = true;
    return false;
  }

  Json& _root;
  std::vector<Json*> _stack;  // the open containers; each stays put while it is open
  Json* _member = nullptr;
  bool _tooDeep = false;
  bool _surrogate = false;
};

bool isBigInteger(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kBigIntegerSubtype;
}

// Where the first byte at or after `from` is that a string cannot copy as it is (a control, a
// quote or a backslash), or `size`; the high bits of the bytes it passes go into `highBits`.
// Sixteen bytes at a time where the processor has SSE2, then eight.
std::size_t plainEnd(const char* data, std::size_t size, std::size_t from,
                     std::uint64_t& highBits) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1f);
  for (; size - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    highBits |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  // The high bit of each byte below `limit` (at most 0x80); a borrow can mark bytes above the
  // first one found, never below it, so the lowest mark is exact.
  const auto below = [](std::uint64_t bytes, unsigned char limit) {
    return (bytes - kOnes * limit) & ~bytes & kHighBits;
  };
  for (; size - i >= sizeof(std::uint64_t); i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    highBits |= word & kHighBits;
    const std::uint64_t hits =
        below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1);
    if constexpr (std::endian::native == std::endian::little) {
      if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    } else if (hits != 0) {
      break;  // the bytes below find it
    }
  }
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    highBits |= c & 0x80;
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return size;
}

void writeString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::uint64_t highBits = 0;  // any non-ASCII byte, whose UTF-8 is checked at the end
  out += '"';
  // Characters that need no escape are copied a run at a time.
  for (std::size_t run = 0;;) {
    const std::size_t i = plainEnd(data, size, run, highBits);
    out.append(data + run, i - run);
    if (i == size) break;
    run = i + 1;
    const auto c = static_cast<unsigned char>(data[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out += '"';
  if (highBits != 0 && !isValidUtf8(text)) throw FormatError("JSON text must be valid UTF-8.");
}

// The shortest digits that read back to the same value; "1e-07" style exponents lose their
// sign and padding, and a whole number gets ".0" so that it reads back as a real.
void writeReal(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = text.find('e');
  if (e == std::string_view::npos) {
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  out += text.substr(0, e + 1);
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '-') out += '-';
  if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
}

void writeValue(std::string& out, const Json& value, std::size_t depth) {
  // A comma and a line break with the indent of any level, cut from one string.
  static const std::string kBreaks = ",\n" + std::string(2 * kMaxJsonDepth, ' ');
  const auto newLine = [&](bool comma, std::size_t level) {
    out.append(kBreaks, comma ? 0 : 1, (comma ? 2 : 1) + 2 * level);
  };
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      const bool object = value.is_object();
      if (depth + 1 > kMaxJsonDepth)
        throw FormatError("JSON value is nested deeper than " + std::to_string(kMaxJsonDepth) +
                          " levels.");
      if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      bool first = true;
      if (object) {
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
          newLine(!first, depth + 1);
          first = false;
          writeString(out, key);
          out += ": ";
          writeValue(out, member, depth + 1);
        }
      } else {
        for (const Json& element : value.get_ref<const Json::array_t&>()) {
          newLine(!first, depth + 1);
          first = false;
          writeValue(out, element, depth + 1);
        }
      }
      newLine(false, depth);
      out += object ? '}' : ']';
      return;
    }
    case Json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::number_float:
      writeReal(out, value.get<double>());
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::binary:
    case Json::value_t::discarded: {
      const auto digits = integerDigits(value);
      if (!digits) throw FormatError("The value has no JSON text.");
      out += *digits;
      return;
    }
  }
}

}  // namespace

Json readJson(std::string_view text) {
  // The reader takes a NUL byte for the end of the text, so one is refused before it reads.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    throwSyntaxError(text, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()),
                     JsonSyntaxProblem::nulByte, "JSON text holds a NUL byte.");
  }
  // A byte order mark may open UTF-8 text; it is no part of the document.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const std::size_t skipped = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  // Read in place, in a copy that ends with a NUL: the reader then needs no stack of its own,
  // whose first use does arithmetic on a null pointer.
  std::string buffer(text.substr(skipped));
  rapidjson::InsituStringStream stream(buffer.data());
  Json document;
  DocumentBuilder builder(document);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  // One pass over the whole text is several times faster than the reader's check of every
  // string; text that fails it is read with that check, which says where.
  const rapidjson::ParseResult result =
      isValidUtf8(buffer)
          ? reader.Parse<kFlags>(stream, builder)
          : reader.Parse<kFlags | rapidjson::kParseValidateEncodingFlag>(stream, builder);
  if (result) return document;
  if (builder.tooDeep())
    throw FormatError("JSON text is nested deeper than " + std::to_string(kMaxJsonDepth) +
                      " levels.");
  // The reader stopped after the string's closing quote.
  if (builder.surrogate())
    throwReaderError(text, rapidjson::kParseErrorStringUnicodeSurrogateInvalid,
                     skipped + result.Offset() - 1);
  if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
    const std::string_view rest = text.substr(skipped + result.Offset());
    std::size_t length = 0;
    while (length < rest.size() && isWordChar(rest[length])) ++length;
    throwNumberTooLarge(rest.substr(0, length));
  }
  throwReaderError(text, result.Code(), skipped + result.Offset());
}

std::optional<std::string> integerDigits(const Json& value) {
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (isBigInteger(value)) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return std::nullopt;
}

std::string writeJson(const Json& document, std::size_t expectedSize) {
  std::string out;
  out.reserve(expectedSize);
  writeValue(out, document, 0);
  return out;
}

}  // namespace kicklet
