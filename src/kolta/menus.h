// The tester's menu pages. The command tables behind them are the protocol library's.
#pragma once

// Menu pages: each a list of lines (without the header line), ended by a null entry; every line
// ends with "\n"; the right column starts at character 41.
extern const char* const* const Comandos_Vexo[3];
extern const char* const* const Comandos_MX7[3];
