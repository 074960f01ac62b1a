#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace kicklet {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Step { Char, Invalid, Incomplete };

struct Decoded {
  Step step;
  std::size_t length;  // bytes consumed (for Invalid: the maximal bad prefix, at least 1)
  char32_t codePoint;
};

// Decodes one sequence at the start of `s`, following the "maximal subpart" rule so that
// a broken sequence is replaced by one U+FFFD and decoding resumes at the next byte that
// could start a character.
Decoded decodeOne(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {Step::Char, 1, b0};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {Step::Invalid, 1, 0};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {Step::Incomplete, i, 0};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return {Step::Invalid, i, 0};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Step::Char, need + 1, cp};
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void Utf8StreamDecoder::decodeInto(std::string_view bytes, std::string& out, bool final) {
  std::size_t i = 0;
  std::size_t plainStart = 0;  // run of bytes copied as they are, for speed on valid text
  auto flushPlain = [&](std::size_t end) {
    out.append(bytes.substr(plainStart, end - plainStart));
  };
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decodeOne(bytes.substr(i));
    if (d.step == Step::Char) {
      i += d.length;
      continue;
    }
    flushPlain(i);
    if (d.step == Step::Incomplete && !final) {
      _pending.assign(bytes.substr(i));
      return;
    }
    out.append(kReplacement);
    i += d.step == Step::Incomplete ? bytes.size() - i : d.length;
    plainStart = i;
  }
  flushPlain(i);
}

std::string Utf8StreamDecoder::decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + _pending.size());
  if (_pending.empty()) {
    decodeInto(bytes, out, false);
  } else {
    // Rare: a sequence was split across reads. Joining costs one copy of this chunk.
    std::string joined = std::move(_pending);
    _pending.clear();
    joined.append(bytes);
    decodeInto(joined, out, false);
  }
  return out;
}

std::string Utf8StreamDecoder::finish() {
  std::string out;
  if (!_pending.empty()) {
    std::string rest = std::move(_pending);
    _pending.clear();
    decodeInto(rest, out, true);
  }
  return out;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  Utf8StreamDecoder decoder;
  std::string out = decoder.decode(bytes);
  out += decoder.finish();
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  // Launch files run to tens of megabytes of mostly ASCII: 32 bytes with no high bit set are 32
  // characters, looked at as four words at once.
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  constexpr std::size_t kWords = 4;
  constexpr std::size_t kBlock = kWords * sizeof(std::uint64_t);
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes.size() - i >= kBlock) {
      std::uint64_t words[kWords];
      std::memcpy(words, bytes.data() + i, kBlock);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
        i += kBlock;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decodeOne(bytes.substr(i));
    if (d.step != Step::Char) return false;
    i += d.length;
  }
  return true;
}

std::size_t utf16Length(std::string_view utf8) {
  // Without branches: it runs over every chunk of a command's output.
  std::size_t n = 0;
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    n += static_cast<std::size_t>(!isUtf8Continuation(c)) + static_cast<std::size_t>(c >= 0xF0);
  }
  return n;
}

std::size_t utf16TailStart(std::string_view utf8, std::size_t units) {
  std::size_t counted = 0;
  std::size_t start = utf8.size();
  while (start > 0) {
    std::size_t lead = start - 1;
    while (lead > 0 && isUtf8Continuation(static_cast<unsigned char>(utf8[lead]))) --lead;
    const std::size_t width = utf16UnitsOfLead(static_cast<unsigned char>(utf8[lead]));
    if (counted + width > units) break;
    counted += width;
    start = lead;
  }
  return start;
}

std::size_t utf16SuffixStart(std::string_view utf8, std::size_t units) {
  const std::size_t start = utf16TailStart(utf8, units);
  return utf16Length(utf8.substr(start)) == units ? start : std::string_view::npos;
}

std::u16string toUtf16(std::string_view utf8) {
  // Never more units than bytes; filled by index, since output of commands is mostly ASCII
  // and goes through here in bulk.
  std::u16string out(utf8.size(), u'\0');
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out[n++] = b;
      ++i;
      continue;
    }
    const Decoded d = decodeOne(utf8.substr(i));
    char32_t cp = d.step == Step::Char ? d.codePoint : 0xFFFD;
    i += d.step == Step::Incomplete ? utf8.size() - i : d.length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(cp);
    }
  }
  out.resize(n);
  return out;
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

namespace {
std::size_t leadingWhiteSpaceLength(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    // Most text starts with an ASCII letter, which needs no decoding to judge.
    const auto b = static_cast<unsigned char>(utf8[begin]);
    if (b < 0x80) {
      if (!isWhiteSpace(b)) break;
      ++begin;
      continue;
    }
    const Decoded d = decodeOne(utf8.substr(begin));
    if (d.step != Step::Char || !isWhiteSpace(d.codePoint)) break;
    begin += d.length;
  }
  return begin;
}
}  // namespace

std::string trimLeadingWhiteSpace(std::string_view utf8) {
  return std::string(utf8.substr(leadingWhiteSpaceLength(utf8)));
}

std::string trimWhiteSpace(std::string_view utf8) {
  const std::size_t begin = leadingWhiteSpaceLength(utf8);
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && isUtf8Continuation(static_cast<unsigned char>(utf8[start]))) --start;
    const Decoded d = decodeOne(utf8.substr(start, end - start));
    if (d.step != Step::Char || d.length != end - start || !isWhiteSpace(d.codePoint)) break;
    end = start;
  }
  return std::string(utf8.substr(begin, end - begin));
}

// Blank when the leading white space is all of it: white space decoded from the end is valid
// text, which decodes the same from the front.
bool isBlank(std::string_view utf8) { return leadingWhiteSpaceLength(utf8) == utf8.size(); }

}  // namespace kicklet
