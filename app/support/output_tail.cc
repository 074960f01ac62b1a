#include "support/output_tail.h"

#include "support/utf8.h"

namespace kicklet {

OutputTail::OutputTail(std::string_view initial, std::size_t limit) : limit_(limit) {
  append(initial);
}

void OutputTail::append(std::string_view utf8) {
  // Convert only what can survive the cut: the chunk's last `limit` units at most, plus one,
  // so a pair split by the cut is counted right.
  const std::size_t start = utf16TailStart(utf8, limit_ + 1);
  const std::size_t skippedUnits = utf16Length(utf8.substr(0, start));
  std::u16string tail = toUtf16(utf8.substr(start));
  std::lock_guard lock(mutex_);
  total_ += skippedUnits + tail.size();
  if (tail.size() >= limit_) {
    text_.assign(tail, tail.size() - limit_, limit_);
    return;
  }
  text_ += tail;
  if (text_.size() > limit_) text_.erase(0, text_.size() - limit_);
}

bool OutputTail::changedSince(std::uint64_t seenTotal) const {
  std::lock_guard lock(mutex_);
  return total_ != seenTotal;
}

OutputTail::Snapshot OutputTail::snapshot() const {
  std::lock_guard lock(mutex_);
  return {text_, total_};
}

}  // namespace kicklet
