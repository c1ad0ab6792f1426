// The text console on a terminal: the controlling terminal in raw mode (no echo, no line
// editing, Ctrl-C still raising SIGINT), restored on every way out; ANSI screen control; keys
// decoded to the PC's codes (extended keys as 0 then the scan code: PgUp 73, PgDn 81). On
// Windows the console itself: keys read from its input as events, output in UTF-8 with
// virtual-terminal sequences, its modes and code pages restored on every way out.
#pragma once
#include <cstddef>
#include <string>

namespace os {

bool StdinIsTerminal();  // standard input is the terminal (not a file, a pipe or the null device)
bool ConsoleOpen();   // raw mode on /dev/tty (Windows: CONIN$); false when there is no terminal
void ConsoleClose();  // restores the terminal (also run at exit)
void ClearScreen();
void GotoXY(int column, int row);  // counted from 1
int Getch();                       // one key; blocks without spinning
bool KeyWaiting();                 // a key is waiting; does not wait
// Job control and size: Ctrl-Z gives the terminal its settings back while the program is
// stopped; on continuing the key-by-key mode returns at once, and the handler (if any) is called
// from the next Getch, as after a change of the terminal's size.
void SetRedrawHandler(void (*handler)());
// Called by Getch for a key it refuses (a character outside code page 437).
void SetKeyRefusedHandler(void (*handler)());
bool TerminalSize(int* columns, int* rows);  // false when unknown
void ConsoleWrite(const char* text);  // directly to the terminal (/dev/tty, CONOUT$), not standard output
// Text in UTF-8 to standard output, flushed. Where that is a Windows console it goes through the
// console's UTF-16 interface: the C library's byte path may take the bytes in another code page.
void WriteOutput(const char* text, std::size_t length);

// Code page 437 (the controller's one byte a character) to UTF-8 (the terminal's), whole
// characters only; util/codepage.h has the rest.
void Cp437ToUtf8(const char* cp437, char* out, int outSize);
// One code page 437 character in UTF-8 (one to three bytes).
std::string Cp437CharToUtf8(unsigned char c);
int Utf8Width(const char* utf8);  // characters, not bytes

}  // namespace os
