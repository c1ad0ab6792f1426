// Text that came from outside (a request line, a header, an address, a file name) as a log line
// may quote it: control bytes (below 20h, and DEL) shown as \xHH, so that such text can never
// start a line of its own or reach a terminal as an escape sequence. Everything else is kept.
#pragma once
#include <string>
#include <string_view>

namespace util {

std::string ShowControls(std::string_view text);

}  // namespace util
