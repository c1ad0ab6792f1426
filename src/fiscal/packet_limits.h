// Length limit of a command text, shared by the frame builder and the exchange.
#pragma once

// The longest command text that fits BufPaquete with the current New_Protocol (492, or 491
// with ESC): the one limit that the library, the tester's forms and replay, and the spooler use.
int MaxCommandLength();

// 1 when text fits; otherwise logs at level 1 why it is refused and returns 0.
int CommandFits(const char* text);
