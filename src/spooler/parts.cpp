#include "spooler/parts.h"

namespace {

SpoolerParts* InUse = nullptr;

}  // namespace

SpoolerParts::SpoolerParts() : before_(InUse) {
    InUse = this;
}

SpoolerParts::~SpoolerParts() {
    InUse = before_;
}

SpoolerParts& SpoolerParts::Current() {
    // The program's own: made at first use, never destroyed, so that whatever still runs at exit
    // (an exit hook, a thread being stopped) finds it whole.
    if (InUse == nullptr) new SpoolerParts;
    return *InUse;
}
