// The programs show what they log on standard output; a fuzz run has no reader for it.
#pragma once
#include <fcntl.h>
#include <unistd.h>

inline void QuietStdout() {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, 1);
        close(fd);
    }
}
