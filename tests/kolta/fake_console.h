// A scripted terminal for the tester's logic: keys come from a queue, everything shown is
// collected in one string ("<CLS>" for a cleared screen, "<XY c,r>" for a cursor move).
#pragma once
#include <deque>
#include <stdexcept>
#include <string>

#include "kolta/kolta.h"

struct NoMoreKeys : std::runtime_error {
    NoMoreKeys() : std::runtime_error("the program asked for a key that the test did not type") {}
};

struct FakeConsole {
    static inline std::string out;
    static inline std::deque<int> keys;

    static void Write(const char* t, size_t n) { out.append(t, n); }
    static void Direct(const char* t) { out += t; }
    static void Clear() { out += "<CLS>"; }
    static void Goto(int c, int r) {
        out += "<XY " + std::to_string(c) + "," + std::to_string(r) + ">";
    }
    static int Get() {
        if (keys.empty()) throw NoMoreKeys();
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    static bool Waiting() { return !keys.empty(); }

    static void Install() {
        static const ConsoleHooks hooks{Write, Direct, Clear, Goto, Get, Waiting};
        out.clear();
        keys.clear();
        SetConsoleHooks(&hooks);
    }
    static void Type(const std::string& s) {
        for (unsigned char c : s) keys.push_back(c);
    }
    static void Extended(int scan) {
        keys.push_back(0);
        keys.push_back(scan);
    }
    static size_t Count(const std::string& what) {
        size_t n = 0;
        for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + what.size()))
            ++n;
        return n;
    }
};

// The tester's state back to that of a fresh start.
inline void ResetTester(int version) {
    FakeConsole::Install();
    Version = static_cast<int16_t>(version);
    Programming = Playing = 0;
    KeepAliveCounter = 0;
    UltimoComando = nullptr;
    UltimoFormatoRespuestas = nullptr;
    UltimoCodOper = 0;
    UltimaDescripcion = "";
    PendingCodOper = 0;
    PendingDescripcion = "";
    CommHandler = -1;
}

inline const COMMANDSET* Row(const COMMANDSET* table, char key) {
    for (const COMMANDSET* r = table; r->Opcion != 0xFF; ++r)
        if (r->Opcion == static_cast<unsigned char>(key)) return r;
    return nullptr;
}
