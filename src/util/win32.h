// What the Windows parts of the platform layer share (included by *_windows.cpp files only): the
// Windows API itself, UTF-8 and UTF-16 for names and texts, and the C library's errno for the
// system's error codes, so that callers see failures as on POSIX.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace os::win {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The errno value nearest to a Windows error code (ENOENT, EACCES, EEXIST, EBUSY, ...; EIO for
// anything else).
int ErrnoOf(DWORD error);
// Sets errno from GetLastError() and returns -1.
int FailWithLastError();
// The system's own words for a Windows or Winsock error code, without the closing line break and
// full stop; "error N" where the system has none.
std::string SystemText(DWORD error);

}  // namespace os::win
