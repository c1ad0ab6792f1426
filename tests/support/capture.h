// The tests' logging hook: every library message with its level, for assertions.
#pragma once
#include <string>
#include <vector>

struct Message {
    int level;
    std::string text;
};

extern std::vector<Message> g_messages;
int CountMessages(int level, const std::string& text);
// Index of the first message with this level and text at or after from, or -1.
int FindMessage(int level, const std::string& text, int from = 0);
