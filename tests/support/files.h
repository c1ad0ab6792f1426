// Files of the tests: a scratch directory of their own, whole files read and written, a link
// moved to another target in one step.
#pragma once
#include <string>

// A directory of its own under /tmp for one test or run, removed with everything in it when it
// goes (or at Remove).
class ScratchDir {
public:
    // Made at once as /tmp/<prefix>-XXXXXX; ok() says whether it was.
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir() { Remove(); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // The path of name inside it.
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    // Removes it and all it holds now (before what still writes there is gone, say); whether all
    // of it went.
    bool Remove();

private:
    std::string path_;
};

// A new directory of its own in the system's temporary directory (/tmp), <prefix>-XXXXXX; its path
// with '/' between names, or empty when none could be made.
std::string MakeScratchDir(const std::string& prefix);

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes bytes as the whole file.
void WriteFile(const std::string& path, const std::string& bytes);
// What the platform's file system has that Windows' has not (or gives only to an administrator):
// FIFOs, symbolic links made by anyone, and control characters (TAB, LF, ...) in names.
#ifdef _WIN32
inline constexpr bool kHasFifos = false;
inline constexpr bool kHasSymlinks = false;
inline constexpr bool kControlsInNames = false;
#else
inline constexpr bool kHasFifos = true;
inline constexpr bool kHasSymlinks = true;
inline constexpr bool kControlsInNames = true;
#endif
// A FIFO made at path; false where there are none (kHasFifos) or it could not be made.
bool MakeFifo(const std::string& path);
// Points link at target, replacing what it pointed at in one step (a device node that comes back
// under the same path); a failure is the test's.
void PointLink(const std::string& link, const std::string& target);
