// A terminal for the tester's fuzz targets: keys come from a list, the screen is dropped. A key
// asked for beyond the list ends the run with NoMoreKeys.
#pragma once
#include <deque>
#include <string>

#include "kolta/kolta.h"

struct NoMoreKeys {};

struct FuzzConsole {
    static inline std::deque<int> keys;
    static inline size_t shown = 0;

    static void Write(const char*, size_t n) { shown += n; }
    static void Direct(const char* t) { shown += std::char_traits<char>::length(t); }
    static void Clear() {}
    static void Goto(int, int) {}
    static int Get() {
        if (keys.empty()) throw NoMoreKeys();
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    static bool Waiting() { return !keys.empty(); }

    static void Install() {
        static const ConsoleHooks hooks{Write, Direct, Clear, Goto, Get, Waiting};
        keys.clear();
        SetConsoleHooks(&hooks);
    }
    static void Type(const std::string& s) {
        for (unsigned char c : s) keys.push_back(c);
    }
};
