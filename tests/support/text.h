// Texts of the tests: command and answer texts built from their fields, counting and ordering
// what a run left, and bytes shown readably in a failure.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The fields joined with FS (1Ch), as command and answer texts carry them:
// Fields({"@", "B", "T"}) is "@" FS "B" FS "T".
std::string Fields(std::initializer_list<std::string_view> fields);

// How many times what appears in text (overlapping appearances counted).
size_t Occurrences(const std::string& text, const std::string& what);

// Whether seq appears in order (not necessarily adjacent) within all.
bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& seq);

// The bytes with those below 20h shown as <n> (decimal), for a failure message.
std::string Printable(const std::string& bytes);
