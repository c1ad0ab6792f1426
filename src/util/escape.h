// Text that came from outside (a request line, a header, an address, a file name) as a log line
// may quote it: control bytes (below 20h, and DEL) shown as \xHH, so that such text can never
// start a line of its own or reach a terminal as an escape sequence. Everything else is kept.
#pragma once
#include <string>
#include <string_view>

namespace util {

std::string ShowControls(std::string_view text);

// The same for a reply that must stay ASCII (a JSON or HTTP answer quoting bytes that may not be
// UTF-8): every byte outside 20h-7Eh shown as \xHH.
std::string ShowAscii(std::string_view text);

// A moment as local time in ISO 8601 without the zone ("2026-12-15T21:46:04").
std::string LocalTimeText(long long seconds);
std::string LocalTimeNow();

}  // namespace util
