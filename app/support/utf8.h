#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kicklet {

// Incremental UTF-8 decoder for byte streams: a sequence split across chunks is decoded
// whole, malformed bytes become U+FFFD. Output is always valid UTF-8.
class Utf8StreamDecoder {
 public:
  // Decodes the chunk, holding back an incomplete sequence at its end for the next call.
  std::string decode(std::string_view bytes);
  // Ends the stream: a held-back incomplete sequence becomes U+FFFD.
  std::string finish();

 private:
  void decodeInto(std::string_view bytes, std::string& out, bool final);
  std::string pending_;
};

// Decodes a whole byte string, replacing malformed sequences with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// Number of UTF-16 code units the valid UTF-8 text would take (non-BMP characters count two).
std::size_t utf16Length(std::string_view utf8);

// Where, in valid UTF-8 text, the last whole characters that take at most `units` UTF-16
// code units start (a byte offset).
std::size_t utf16TailStart(std::string_view utf8, std::size_t units);

// The byte offset where exactly the last `units` UTF-16 units of valid UTF-8 begin; npos when
// that falls inside a character (or there are fewer).
std::size_t utf16SuffixStart(std::string_view utf8, std::size_t units);

std::u16string toUtf16(std::string_view utf8);
// Lone surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// Removes leading and trailing white space by the trimming rule shared by launch files and
// the view's checks (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF).
std::string trimWhiteSpace(std::string_view utf8);
std::string trimLeadingWhiteSpace(std::string_view utf8);
bool isBlank(std::string_view utf8);

}  // namespace kicklet
