// spooler: the unattended transmitter. Sends one command, the lines of a command file, or every
// command file dropped into a directory, to a fiscal controller; writes an answer record for each
// command and a timestamped log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ---- Settings, set once from the command line ----
extern int16_t PortNumber;        // -p: COM number (1 for a device path or the built-in controller)
extern std::string PortArgument;  // -p as given ("1" when absent); resolved when the port opens
extern long RequestedBaud;        // -v, -1 when not given; -t leaves the speed found here
extern bool SearchAllSpeeds;      // -t
extern bool TraceProtocol;        // -l
extern std::string LogFileName;   // -d, "spooler.log"
extern bool KeepCommandCode;      // -n
extern const char* CommandDir;    // -s, or null
extern const char* AnswerDir;     // -a, or null

extern const char* HttpListen;       // -H [ADDRESS:]TCPPORT, or null
extern const char* TokenFile;        // -k, or null
extern const char* CertificateFile;  // -C: HTTPS with this certificate (chain), or null
extern const char* KeyFile;          // -K: the certificate's private key, or null
extern bool CommandFilesUtf8;        // -e utf-8: command files read as UTF-8, sent in code page 437

// ---- Mode flags ----
extern bool SingleCommandMode;
extern bool SpoolerMode;

// ---- Answer files ----
inline constexpr const char* TmpAnswerFile = "TmpAns.Ans";
extern std::string AnswerFile;  // final answer file of the current run or command file

// ---- Keep-alive counters ----
extern int16_t PaperOutCount;
extern int16_t BusyCount;

// ---- Command execution state ----
extern int PortHandle;
extern bool PortOpened;
extern char AnswerText[500];
extern char CommandCode;
extern char PrinterBits[17];
extern char FiscalBits[17];
extern bool PrinterTrouble;
inline constexpr unsigned UnrecoverableMask = 0x00FB;

// ---- Main and modes ----
int SpoolerMain(int argc, char* argv[]);
// What a command line (argv[0] the program) asks for: its usage errors are said and end the
// program with status 1 as at a start, and nothing is run.
enum class SpoolerRun { None, Command, File, Directory, Http };
SpoolerRun CheckSpoolerOptions(int argc, char* argv[]);
// The three modes: one command (-c), a command file once or, with repeat, over and over (-f),
// the endless watch of the command directory (-s).
void RunSingleCommand(const char* command);
void RunFileMode(const char* file, bool repeat);
[[noreturn]] void RunSpoolerMode();
// HTTP mode (-H): jobs of command lines received over HTTP, run one at a time.
[[noreturn]] void RunHttpMode();
// Why this build has no HTTP mode (-H is then refused with it), or null when it has one.
extern const char* const HttpModeMissing;
// Spooler mode's parts: the file an earlier run left unfinished, then, at every pass, the kept
// answers and the files of the command directory.
void TakeUpUnfinished();
void ScanCommandDirectory();
[[noreturn]] void PrintUsage(const char* programName);
// Sends every command line of a command file. answerPath (when given) names the answer file in
// place of path: in spooler mode the lower-cased name of the file found in the directory.
int SendCommandFile(const char* path, const char* answerPath = nullptr);
std::string AnswerFileName(const char* path);
// Whether the answer file's own name is one that Windows takes for a device (NUL, CON.ans,
// COM1.x.ans, ...): no answer is ever written there (on Windows it would go to the device).
bool AnswerNameReserved(const std::string& answerPath);
namespace os {
class TextReader;
}
// Sends the command lines of an open command file, path naming it in the log, after skipping
// the first skip command lines (answered before a restart).
void SendLines(os::TextReader* reader, const char* path, int skip);
// Directory scan: regular, non-hidden files whose lower-cased name holds no ".ans". realName
// receives the name on disk, the result is the lower-cased one; false when none is left.
bool FirstCommandFile(const char* dir, std::string* lowerName, std::string* realName);
bool NextCommandFile(std::string* lowerName, std::string* realName);
void SpoolerKeepAlive(int controlByte, int portHandle);
// What the log says while the controller holds its answer back for paper (DC4).
inline constexpr const char* PaperOutNotice = "Falta Papel...";

// ---- Command execution and answer files ----
// 0 when the command's record is written; -2 when the answer was unrecoverable (its record is
// written too).
int ExecuteCommand(char* command);
// A command line that cannot go out in a frame: answered and recorded as refused (fiscal status
// "field data not valid"), like an unrecoverable answer; returns -2.
int RefuseCommand(char code);
int SendUntilAnswered(int portHandle, const char* command, char* answer);
// Spooler and HTTP modes between files or jobs: a device that went away while the port was idle
// is noticed now, logged, and opened again (blocking until it is back, as during an exchange).
void CheckIdleDevice();
// The first use of the port: opens it (status 5 when it cannot), the speed, the first status
// requests and the closing of open documents (skipped as a restart's resume point says).
void FirstUse();
void CloseOpenDocuments();
int JudgeAnswer(char* answer);
int AppendAnswerRecord(char* answer);
void ResetKeepAliveCounters();
int HexWord(const char* text);
void StatusBits(unsigned value, char* text);
char* BarSeparators(char* text);
// The record line (with its final line feed) for an answer whose bits are already judged.
std::string FormatAnswerRecord(const char* answer);
// The messages of a fiscal status word's unrecoverable bits, highest bit first.
std::vector<std::string> UnrecoverableReasons(unsigned fiscal);

// Opens the port chosen with -p: binds the line, then OpenCommFiscal(PortNumber). Returns the
// handle, or a negative value with *reason naming the device and the system's reason.
int OpenSpoolerPort(std::string* reason);
// Closes the port opened by OpenSpoolerPort (a device that went away, before it is opened again).
void CloseSpoolerPort(int handle);

// ---- Log ----
int LogMessage(int echo, const char* format, ...) __attribute__((format(printf, 2, 3)));
int OpenLogFile(const char* name);
std::string RotatedLogName(const std::string& name);

// Ends the program with status (through exit(), so that the port is restored). Tests may
// install a hook that does not return normally (it throws).
extern void (*SpoolerExitHook)(int status);
[[noreturn]] void SpoolerExit(int status);
// Blocks for ms milliseconds; a terminating signal ends the program meanwhile.
void PauseMs(long ms);
