// The spooler's log: one timestamped line per message, opened, appended and closed each time,
// rotated once the file has reached 500000 bytes. Also the library's logging hook.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "fiscal/fiscal.h"
#include "spooler/spooler.h"
#include "util/dosfile.h"
#include "util/fileio.h"
#include "util/os.h"

namespace {

constexpr off_t LogRotationSize = 500000;

// printf into a string, however long the result.
std::string VFormat(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

int OpenForAppend(const char* name, unsigned extra) {
    int fd;
    do fd = os::OpenFile(name, os::kOpenWrite | os::kOpenCreate | os::kOpenAppend | extra);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

// The rotated name replaces the second-to-last character of the file's own name by '_'
// ("spooler.log" -> "spooler.l_g"). A one-character name gets '_' appended instead, so that a
// rotation never moves the log into another directory.
std::string RotatedLogName(const std::string& name) {
    size_t base = name.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    std::string rotated = name;
    if (name.size() - base >= 2)
        rotated[name.size() - 2] = '_';
    else
        rotated += '_';
    return rotated;
}

int OpenLogFile(const char* name) {
    if (name == nullptr || *name == '\0') return -1;
    int fd = OpenForAppend(name, 0);
    if (fd < 0) return -1;
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < LogRotationSize) return fd;
    close(fd);
    std::string rotated = RotatedLogName(name);
    os::DeleteFile(rotated.c_str());
    os::RenameNoReplace(name, rotated.c_str());
    fd = OpenForAppend(name, os::kOpenTruncate);
    return fd < 0 ? -1 : fd;
}

int LogMessage(int echo, const char* format, ...) {
    // HTTP mode logs from its server threads too: one message at a time, so that two threads
    // never rotate at once (the second would delete the log the first had just rotated).
    static std::mutex one;
    std::lock_guard<std::mutex> lock(one);
    int fd = OpenLogFile(LogFileName.c_str());
    if (fd < 0) return fd;
    time_t now = time(nullptr);
    struct tm t;
    os::LocalTime(now, &t);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d/%02d-%02d:%02d:%02d: ", t.tm_mday, t.tm_mon + 1, t.tm_hour,
             t.tm_min, t.tm_sec);
    va_list args;
    va_start(args, format);
    std::string line = stamp + VFormat(format, args) + "\n";
    va_end(args);
    if (echo & 0xFF) {
        fwrite(line.data(), 1, line.size(), stdout);
        fflush(stdout);
    }
    // Every LF reaches the file as CR LF, the line's own end included.
    os::WriteText(fd, line.data(), line.size());
    return close(fd);
}

void FISdebug(int level, const char* format, ...) {
    (void)level;
    if (!TraceProtocol) return;
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    LogMessage(0, "%s", text.c_str());
}
