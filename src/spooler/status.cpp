#include "spooler/status.h"

#include <ctime>
#include <mutex>

namespace status {

namespace {

std::mutex Mu;
Facts Current;
std::function<void()> Listener;

std::string Now() {
    char text[32];
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// Applies change under the lock; the listener hears of it afterwards, outside the lock, when
// something changed.
template <class F>
void Change(F change) {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(Mu);
        Facts before = Current;
        change(Current);
        bool same = before.family == Current.family && before.model == Current.model &&
                    before.speed == Current.speed && before.lineFailing == Current.lineFailing &&
                    before.condition == Current.condition && before.warnings == Current.warnings &&
                    before.lastError == Current.lastError &&
                    before.lastErrorTime == Current.lastErrorTime;
        if (same) return;
        ++Current.version;
        listener = Listener;
    }
    if (listener) listener();
}

}  // namespace

Facts Snapshot() {
    std::lock_guard<std::mutex> lock(Mu);
    return Current;
}

void SetLineFailing(bool failing, const char* why) {
    Change([&](Facts& f) {
        f.lineFailing = failing;
        if (failing) {
            f.lastError = why != nullptr ? why : "Error de comunicaciones con la impresora";
            f.lastErrorTime = Now();
        }
    });
}

void SetCondition(const std::string& text) {
    Change([&](Facts& f) { f.condition = text; });
}

void SetWarnings(const std::vector<std::string>& warnings) {
    Change([&](Facts& f) { f.warnings = warnings; });
}

void SetLastError(const std::string& text) {
    Change([&](Facts& f) {
        f.lastError = text;
        f.lastErrorTime = Now();
    });
}

void SetController(const std::string& family, const std::string& model, long speed) {
    Change([&](Facts& f) {
        f.family = family;
        f.model = model;
        f.speed = speed;
    });
}

void SetListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(Mu);
    Listener = std::move(listener);
}

void Reset() {
    std::lock_guard<std::mutex> lock(Mu);
    Current = Facts{};
    Listener = nullptr;
}

}  // namespace status
