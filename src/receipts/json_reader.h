// JSON read for documents whose numbers are money: the text of every number that is not an
// integer is kept as it stood (nlohmann-json would make it a double), a name given twice in one
// object is refused (which of the two would count is anybody's guess), and so is nesting deeper
// than any document needs.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "receipts/receipts.h"

namespace receipts {

inline constexpr int kMaxJsonDepth = 16;

// The document as a DOM in which a number with a fraction or an exponent is a binary value of
// subtype kNumberText holding the number's text. False with *refusal (its path: where the fault
// is, when known).
bool ReadJson(std::string_view text, nlohmann::json* out, Refusal* refusal);

inline constexpr std::uint64_t kNumberText = 0x4E;

// The text of a JSON number of that DOM (integers too); false when v is no number.
bool NumberText(const nlohmann::json& v, std::string* text);

// A name from outside as a path may show it: printable ASCII as it is, anything else as \xHH.
std::string PathName(const std::string& name);

}  // namespace receipts
