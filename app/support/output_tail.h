#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kicklet {

// The output text of one command run: it starts as the command line, every decoded chunk is
// appended, and only the last `limit` UTF-16 code units are kept (a character outside the
// BMP counts two, and a cut may leave half of one). Written by the reading thread, read by
// the UI thread once per frame.
class OutputTail {
 public:
  explicit OutputTail(std::string_view initial, std::size_t limit = 30000);

  void append(std::string_view utf8);

  struct Snapshot {
    std::u16string text;
    std::uint64_t total = 0;  // UTF-16 units ever appended, the initial text included
  };
  // Whether text was appended since `seenTotal` (a Snapshot's total).
  bool changedSince(std::uint64_t seenTotal) const;
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::u16string text_;
  std::uint64_t total_ = 0;
  std::size_t limit_;
};

}  // namespace kicklet
