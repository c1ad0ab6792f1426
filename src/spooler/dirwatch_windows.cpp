// The command directory's changes on Windows: ReadDirectoryChangesW on an overlapped handle of the
// directory, its event waited on with the console's control events (os::WaitAny). A file made,
// written or renamed in counts; Windows says when a file is written, not when it is closed, so a
// file still being written may wake the scan as on Linux a file closed does (the scan takes what
// the directory holds, as it does every second anyway).
#include "spooler/dirwatch.h"
#include "util/os.h"
#include "util/win32.h"

namespace {

constexpr DWORD Watched =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

}  // namespace

struct DirectoryChanges::State {
    HANDLE dir = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped = {};
    bool pending = false;  // a read of changes is under way
    alignas(DWORD) unsigned char buffer[16384];

    ~State() {
        Close();
        if (event != nullptr) CloseHandle(event);
    }
    void Close() {
        if (dir == INVALID_HANDLE_VALUE) return;
        if (pending) {
            CancelIoEx(dir, &overlapped);
            DWORD ignored;
            GetOverlappedResult(dir, &overlapped, &ignored, TRUE);
            pending = false;
        }
        CloseHandle(dir);
        dir = INVALID_HANDLE_VALUE;
    }
    // Asks for the next changes; false (and the watch closed) when the directory refuses.
    bool Ask() {
        ResetEvent(event);
        overlapped = {};
        overlapped.hEvent = event;
        if (!ReadDirectoryChangesW(dir, buffer, sizeof buffer, FALSE, Watched, nullptr, &overlapped,
                                   nullptr)) {
            Close();
            return false;
        }
        pending = true;
        return true;
    }
    // The changes read; true when one names a file the scan would take (or there were more than
    // the buffer held, when any may).
    bool Read(DWORD bytes) {
        if (bytes == 0) return true;  // more changes than the buffer held: unknown ones
        bool relevant = false;
        for (DWORD at = 0;;) {
            auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer + at);
            if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED ||
                info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
                if (WakesTheScan(os::win::Narrow(name).c_str())) relevant = true;
            }
            if (info->NextEntryOffset == 0 || at + info->NextEntryOffset >= bytes) break;
            at += info->NextEntryOffset;
        }
        return relevant;
    }
};

DirectoryChanges::DirectoryChanges() : state_(std::make_unique<State>()) {
    state_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

DirectoryChanges::~DirectoryChanges() = default;

void DirectoryChanges::Watch(const char* dir) {
    State& s = *state_;
    if (s.dir != INVALID_HANDLE_VALUE || s.event == nullptr) return;
    s.dir = CreateFileW(os::win::Wide(dir).c_str(), FILE_LIST_DIRECTORY,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (s.dir != INVALID_HANDLE_VALUE) s.Ask();
}

bool DirectoryChanges::watching() const {
    return state_->dir != INVALID_HANDLE_VALUE && state_->pending;
}

bool DirectoryChanges::Wait(int timeoutMs) {
    State& s = *state_;
    os::Waitable event = reinterpret_cast<os::Waitable>(s.event);
    int r = os::WaitAny(&event, watching() ? 1 : 0, timeoutMs);
    os::ExitIfSignalled();
    if (r < 0) return false;
    DWORD bytes = 0;
    s.pending = false;
    if (!GetOverlappedResult(s.dir, &s.overlapped, &bytes, FALSE)) {
        s.Close();  // the directory went away: watched again at the next pass
        return false;
    }
    bool relevant = s.Read(bytes);
    s.Ask();
    return relevant;
}
