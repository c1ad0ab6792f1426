// Reading a document's DOM into typed values, every fault a Refusal naming the value's path.
#pragma once
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "receipts/receipts.h"

namespace receipts::walk {

// Thrown inside the readers and caught where they are called: the first fault ends the reading.
struct Refused {
    Refusal refusal;
};

[[noreturn]] void Fail(const std::string& path, const std::string& reason);

std::string Member(const std::string& path, const char* name);  // "items[2]" + "quantity"
std::string Index(const std::string& path, size_t i);           // "items" + 2

// v must be an object with no names but those given.
void Object(const nlohmann::json& v, const std::string& path,
            std::initializer_list<const char*> names);
// The value of name in the object, or null when it is absent or null.
const nlohmann::json* Find(const nlohmann::json& object, const char* name);
// The same, refusing its absence.
const nlohmann::json& Need(const nlohmann::json& object, const std::string& path, const char* name);

// A JSON string as code page 437 bytes without control characters; not empty unless allowEmpty.
std::string Text(const nlohmann::json& v, const std::string& path, bool allowEmpty = false);
// A decimal from a string or a number; negatives refused unless allowNegative.
Decimal Number(const nlohmann::json& v, const std::string& path, bool allowNegative = false);
bool Bool(const nlohmann::json& v, const std::string& path);
const nlohmann::json& Array(const nlohmann::json& v, const std::string& path);

}  // namespace receipts::walk
