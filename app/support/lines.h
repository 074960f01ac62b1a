#pragma once

#include <string_view>
#include <vector>

namespace kicklet {

// Lines end at LF, CRLF or a lone CR; the line ends are not part of the lines, and a final
// line end does not start another line. The views point into `text`.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace kicklet
