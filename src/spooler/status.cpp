/*
 * Keeps one set of facts about the controller behind a mutex and tells a listener when they
 * change. The setters and the observer overrides all end in Change, which edits the facts in
 * place, compares them with a copy taken before and raises the version only on a difference.
 * Snapshot returns a copy, so a reader holds no lock while using it.
 */
#include "spooler/status.h"

#include "util/escape.h"

namespace status {

// Applies change under the lock; the listener hears of it afterwards, outside the lock, when
// something changed.
template <class F>
void Board::Change(F change) {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mu_);
        Facts before = current_;
        change(current_);
        // The version is left out because it is the result of this comparison; a repeated error
        // still counts as a change once its time text differs.
        bool same = before.family == current_.family && before.model == current_.model &&
                    before.speed == current_.speed && before.lineFailing == current_.lineFailing &&
                    before.condition == current_.condition &&
                    before.warnings == current_.warnings &&
                    before.lastError == current_.lastError &&
                    before.lastErrorTime == current_.lastErrorTime;
        if (same) return;
        ++current_.version;
        // Copied under the lock and called after it, so the listener may call Snapshot, which
        // takes the same non-recursive mutex.
        listener = listener_;
    }
    if (listener) listener();
}

Facts Board::Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return current_;
}

void Board::SetLineFailing(bool failing, const char* why) {
    Change([&](Facts& f) {
        f.lineFailing = failing;
        // Recovery clears only the flag; the last error and its time stay.
        if (failing) {
            f.lastError = why != nullptr ? why : "Error de comunicaciones con la impresora";
            f.lastErrorTime = util::LocalTimeNow();
        }
    });
}

void Board::SetCondition(const std::string& text) {
    Change([&](Facts& f) { f.condition = text; });
}

void Board::SetWarnings(const std::vector<std::string>& warnings) {
    Change([&](Facts& f) { f.warnings = warnings; });
}

void Board::SetLastError(const std::string& text) {
    Change([&](Facts& f) {
        f.lastError = text;
        f.lastErrorTime = util::LocalTimeNow();
    });
}

void Board::SetController(const std::string& family, const std::string& model, long speed) {
    Change([&](Facts& f) {
        f.family = family;
        f.model = model;
        f.speed = speed;
    });
}

void Board::SetListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mu_);
    listener_ = std::move(listener);
}

void Board::LineState(bool failing, const std::string& why) {
    // An empty reason becomes null, which selects the default text.
    SetLineFailing(failing, why.empty() ? nullptr : why.c_str());
}

void Board::Condition(const std::string& text) {
    SetCondition(text);
}

void Board::Warnings(const std::vector<std::string>& warnings) {
    SetWarnings(warnings);
}

}  // namespace status
