// fiscalsim's surroundings on Windows: the console's control events end it; standard input (a
// console, a pipe or a file) is read on a thread of its own, whose lines reach the main thread
// through a queue and an event, so that the main thread waits in WaitForMultipleObjects alone.
#include <deque>
#include <mutex>
#include <thread>

#include "host.h"
#include "util/win32.h"

namespace fiscalsim {
namespace {

HANDLE g_end = nullptr;     // set by a control event
HANDLE g_orders = nullptr;  // set while lines wait in g_lines
std::mutex g_mutex;
std::deque<std::string> g_lines;

BOOL WINAPI OnControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        SetEvent(g_end);
        // For the console closed and the system shutting down, the process ends once this
        // returns: give the main thread the moment it needs to stop the emulator.
        if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) Sleep(2000);
        return TRUE;
    default: return FALSE;
    }
}

void ReadInput() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char buf[256];
    DWORD n = 0;
    while (in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, buf, sizeof buf, &n, nullptr) &&
           n > 0) {
        for (DWORD i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                std::lock_guard<std::mutex> lock(g_mutex);
                g_lines.push_back(line);
                SetEvent(g_orders);
                line.clear();
            } else if (line.size() < 200) {
                line += buf[i];
            }
        }
    }
    // The end of the input: no more orders; the emulator goes on serving.
}

}  // namespace

bool HasPseudoTerminals() {
    return false;
}

bool WatchEndRequests(std::string* error) {
    g_end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_orders = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_end == nullptr || g_orders == nullptr) {
        *error = "no se pueden crear los eventos de espera";
        return false;
    }
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnControl, TRUE);
    return true;
}

bool MakeLink(const std::string& link, const std::string&, std::string* error) {
    *error = "-e crea un enlace a un seudoterminal, y Windows no los tiene (" + link + ")";
    return false;
}

void RemoveLink(const std::string&, const std::string&) {}

void ServeOrders(const std::function<void(const std::string&)>& order) {
    std::thread(ReadInput).detach();  // blocked in ReadFile until input comes; ends with the process
    HANDLE handles[2] = {g_end, g_orders};
    for (;;) {
        DWORD rc = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (rc == WAIT_FAILED || WaitForSingleObject(g_end, 0) == WAIT_OBJECT_0) return;
        std::deque<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            lines.swap(g_lines);
            ResetEvent(g_orders);
        }
        for (const std::string& line : lines) order(line);
    }
}

}  // namespace fiscalsim
