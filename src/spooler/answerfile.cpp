// Answer files: the name of a command file's answer file, and putting the temporary answer file
// in place as that file.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "spooler/spooler.h"
#include "util/dosfile.h"

std::string AnswerFileName(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    const char* dir = AnswerDir != nullptr ? AnswerDir : CommandDir != nullptr ? CommandDir : ".";
    std::string name = std::string(dir) + "/" + base;
    size_t lastSlash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > lastSlash) name.erase(dot);
    return name + ".ans";
}

int PutAnswerInPlace(const std::string& target) {
    if (os::RenameNoReplace(TmpAnswerFile, target.c_str()) == 0) {
        os::SyncDirectoryOf(target.c_str());
        os::SyncDirectoryOf(TmpAnswerFile);
        return 0;
    }
    if (errno != EXDEV) return -1;
    // The answer directory lies on another file system: copy under a name the scan passes
    // over, make it durable, link it into place (never replacing), then drop the original.
    std::string part = target + ".part";
    int in = open(TmpAnswerFile, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    unlink(part.c_str());
    int out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = out >= 0;
    char buf[8192];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) ok = false;
            if (w > 0) done += w;
        }
    }
    close(in);
    if (out >= 0) {
        if (fsync(out) != 0) ok = false;
        close(out);
    }
    ok = ok && link(part.c_str(), target.c_str()) == 0;
    unlink(part.c_str());
    if (!ok) return -1;
    os::SyncDirectoryOf(target.c_str());
    os::DeleteFile(TmpAnswerFile);
    return 0;
}
