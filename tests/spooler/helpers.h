// Reading and writing the files the spooler uses.
#pragma once
#include <string>
#include <vector>

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The messages of the log, without their time stamps; each line's format is checked.
std::vector<std::string> LogMessages(const std::string& path = "spooler.log");
// Whether seq appears in order (not necessarily adjacent) within all.
bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& seq);
// Points link at target, replacing what it pointed at in one step (a device node that comes back
// under the same path); a failure is the test's.
void PointLink(const std::string& link, const std::string& target);
// How many times what appears in text.
size_t Occurrences(const std::string& text, const std::string& what);
