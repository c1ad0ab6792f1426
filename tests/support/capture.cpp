/*
 * Collects the library's log output in g_messages, in order of arrival, so that tests can count or
 * locate messages by exact level and text.
 */
#include "support/capture.h"

#include <cstdarg>
#include <cstdio>

#include "fiscal/fiscal.h"

std::vector<Message> g_messages;

void FISdebug(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[2048];
    // Text beyond 2047 characters is cut off, so a longer expected string never matches.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_messages.push_back(Message{level, text});
}

int CountMessages(int level, const std::string& text) {
    int n = 0;
    for (const Message& m : g_messages) n += m.level == level && m.text == text;
    return n;
}

int FindMessage(int level, const std::string& text, int from) {
    for (int i = from; i < static_cast<int>(g_messages.size()); ++i) {
        if (g_messages[i].level == level && g_messages[i].text == text) return i;
    }
    return -1;
}
