// The interactive tester: state shared by its modules and their entry points.
//   kolta.cpp    start-up, menu pages, key loop, keep-alive callback, logging hook
//   utils.cpp    console functions and the line editor
//   command.cpp  command building, sending and repetition
//   chkerr.cpp   status words and the detailed answer screen
//   sequence.cpp recording and replay of command sequences
//   cmds.cpp     controller detection and maintenance commands
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/commands.h"

// ---- Program state ----
extern int CommHandler;  // port handle; -1 while no port is open
extern int16_t Version;  // 1 "829", 2 "MX7/830", 3 "QTR/LK-50V", 4 "QTR/N-740V"
extern long BaudRate;    // current line speed, shown in the menu header
extern char Modelo[100];
extern int Verbose;
extern int LogFileEnabled;
extern char LogFile[100];
extern int LogDescriptor;  // -1 until the first message opens the log
extern int Programming, Playing;
extern int KeepAliveCounter;

// The last command (repeated by '$'). Its text, labels, description and code change
// together, only when a command has been built completely.
extern char CommandBuff[512];
extern const char* UltimoComando;  // CommandBuff once a command was built; null before
extern unsigned char UltimoCodOper;
extern const char* UltimaDescripcion;
extern const LABELLIST* UltimoFormatoRespuestas;
// The row being asked for: becomes the last command's header when its command is complete.
extern unsigned char PendingCodOper;
extern const char* PendingDescripcion;

extern char FiscalAnswer[500];
extern uint16_t FiscalStatus, PrinterStatus;
extern char Buffer[300];  // the line editor's text (code page 437)

extern int16_t FlagNewProtocol;
extern const long Baudios[8];

// Thrown by Ask (Esc while typing) and KeepAlive (Esc while the controller keeps the line
// busy) to abandon whatever is under way and go back to the menu.
struct KoltaAbort {};

// ---- kolta.cpp ----
int KoltaMain(int argc, char* argv[]);
void usage(const char* program);
void PrintMenu(int page, int npages);
void CommandHeader(const char* descripcion, unsigned char codOper);
void KeepAlive(int caracter, int port);
// Row 23 of the menu: the sequence being recorded and, for the Vexo family, the framing in
// force; empty when there is nothing to say.
std::string StateLine();
const std::string& PortLabel();  // the line as named with -p ("COM1", a device path)
const COMMANDSET* CurrentCommandSet();
// Versions 3 and 4 ("QTR/LK-50V", "QTR/N-740V"): the Vexo command table and pages, the slip
// question, the speed change and framing keys, the family's status tables.
bool IsVexoFamily();

// ---- utils.cpp: console ----
struct ConsoleHooks {                                // replaces the terminal (tests)
    void (*write)(const char* text, size_t length);  // standard output
    void (*direct)(const char* text);                // straight to the terminal
    void (*clear)();
    void (*gotoxy)(int column, int row);
    int (*getch)();
    bool (*keyWaiting)();
};
void SetConsoleHooks(const ConsoleHooks* hooks);  // null: the real terminal

void ClearScreen();
void GotoXY(int column, int row);
void ShowLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ConsoleEcho(const char* text);  // directly to the terminal
// The next key to act on. While the terminal is below 80x24 (its note is all the screen shows)
// every key but Esc is refused with a bell, and the next one awaited.
int Getch();
int TypedKey();  // the next key as typed, never refused: a look for Esc while a command runs
bool KeyWaiting();
int WaitKey(const char* msg);
char* Ask(const char* msg, int* len);
// At most maxLength characters; a key beyond them rings and shows fullNote (or a general note).
char* AskLimited(const char* msg, int* len, int maxLength, const char* fullNote = nullptr);
// The screen the menu and its screens need.
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 24;
// A bell and a one-line note on the last row, the cursor left where it was (a refused key).
void Note(const char* text);
// Draws again what the screen showed since it was last cleared (after Ctrl-Z and fg, or a
// change of size); on a terminal below 80x24, says what size is needed instead.
void Redraw();
std::string ScreenSizeNote();  // empty when the terminal is big enough (or unknown)
bool AtLineStart();            // the last thing shown ended a line

// Text helpers. Controller text is code page 437; the screen speaks UTF-8.
std::string Scr(const char* cp437);        // for the screen: control bytes as their glyphs
// The library's trace for the screen: its own words are UTF-8, while the bytes of a command or
// an answer inside a message are code page 437; a byte that does not begin a whole UTF-8
// character is taken as code page 437.
std::string ScrTrace(const char* text);
std::string CodeChar(unsigned char code);  // one operation code as a character
std::string RightAligned(const char* utf8, int width);  // "%W.Ws" counting characters
long LeadingDecimal(const char* text);                  // leading decimal value; 0 without digits

// ---- command.cpp ----
unsigned char Intercept(const COMMANDSET* row);
// Asks the form's fields and builds the command into out (512 bytes); false never happens
// silently: an Esc throws KoltaAbort before anything is stored.
void BuildCommand(unsigned char oper, const Formatos* form, const char* extraInfo, char* out);
int MakeCommand(unsigned char oper, const Formatos* form, const char* extraInfo,
                const LABELLIST* respuestas);
int SendFiscalCommand(const char* command, const LABELLIST* respuestas);
// The second line of a failed exchange: why (no ACK, the device gone, too long, a busy line)
// and what to check.
std::string FailureCause(const char* command);
void SendLastCommand();

// ---- chkerr.cpp ----
void CheckFiscalStatus(uint16_t status);
void CheckPrinterStatus(uint16_t status);
// Cuts a copy of an answer text into its fields at FS and line feed (status words first) for
// the detailed screen: every separator ends one field, so an empty field keeps its place (and
// its label) and an answer that ends with a separator ends with an empty field.
int AnswerFields(const char* answer, char (&copy)[sizeof FiscalAnswer], char* (&field)[50]);
void VerRespuesta(unsigned char comandoEnviado, const char* fiscalAnswer,
                  const LABELLIST* respuestas);

// ---- sequence.cpp ----
void ProgramSequence();
void PlaySequence();
int WriteSequenceLine(const char* command);  // 0, or -1 with errno
void EndPlaying();                           // after an abort: replay file closed, Playing off
void CloseRecording();
const char* RecordingName();  // the file being recorded into ("" when none)

// ---- cmds.cpp ----
int CheckController();
int SetNewBaud(long newBaud);
void ChangeBauds();
void KillEprom();
void SendACK();
int NewProtocol();
void PrintCommandSet();
