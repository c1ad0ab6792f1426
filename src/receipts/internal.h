// What the library's files share beyond the public header.
#pragma once
#include <string_view>

#include "receipts/receipts.h"

namespace receipts {

// {"kind": "X"} or {"kind": "Z"}: the kind, or false with *refusal.
bool ParseClosingKind(std::string_view json, char* kind, Refusal* refusal);

}  // namespace receipts
