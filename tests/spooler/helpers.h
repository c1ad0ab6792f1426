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
