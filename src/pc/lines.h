// The host lines behind the emulated serial ports: which device each COM number is bound to,
// what became of it, and the waits of the machine on them. The port layer (fiscal/port.h) asks
// these questions for the programs.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

// Binding host lines to COM numbers 1..4. COM n starts bound to the host's port n (HostComDevice:
// /dev/ttyS(n-1), on Windows \\.\COMn). A binding takes effect when the firmware's table entry
// is next read: the device is opened then (exclusively: TIOCEXCL and a non-blocking flock; on
// Windows CreateFile without sharing), and an entry whose device cannot be opened reads 0.
// Besides a device path, a line may be a device server on the network: "socket://HOST:PORT"
// (raw TCP; the server keeps its own speed) or "rfc2217://HOST:PORT" (the UART's speed, format,
// break, DTR and RTS go to the server; its modem and line state come back).
void BindComDevice(int com, const std::string& path);
// The host's own serial port number com (1..4): "/dev/ttyS0".."/dev/ttyS3", "\\.\COM1"..
std::string HostComDevice(int com);
// Whether an argument names a device rather than a COM number: a path (with a "/"; on Windows
// also "\\" or a port's name, COM12 or \\.\COM12).
bool IsDeviceName(const std::string& text);
// The device a path names is not there at all (unplugged, never there); false when it is, or when
// the system cannot tell.
bool DeviceMissing(const std::string& device);
// True when text has the form of a network line ("socket://" or "rfc2217://" first); then
// LineUrlError tells what is wrong with it, or is empty when it is well formed.
bool IsLineUrl(const std::string& text);
std::string LineUrlError(const std::string& text);
// True for a raw network line ("socket://"): its speed and format are the device server's own
// setting, and what the UART is programmed with never reaches the server.
bool IsRawLineUrl(const std::string& text);
// Whether a speed set on COM com reaches its line: false when it is bound to a raw network line.
bool ComCanSetSpeed(int com);
void BindComFd(int com, int fd);  // an open tty, e.g. the slave of an in-process peer's pty;
                                  // the caller keeps the descriptor: it is never closed here
void UnbindCom(int com);
// Closes the line of com and binds it afresh to the same device or descriptor, so that a line
// that hung up opens anew when the firmware's table is next read. Nothing for an unbound com.
void RebindCom(int com);
std::string ComDevice(int com);  // the path (or a description) bound to com
// Why the device of com could not be opened: the path, the system's error text and a hint
// (for example membership of the dialout group); empty when it opened or was never tried.
std::string ComOpenError(int com);
// Why com could not be opened, in one line for the operator: a number outside 1..4, the
// device's open error, or the device named with "no se pudo abrir".
std::string ComOpenFailure(int com);
// The open line of com has hung up: a tty that reports EIO or POLLHUP, a connection the server
// closed. Nothing more will come from it until it is bound and opened again.
bool ComHungUp(int com);
// Looks at the open line of com without taking anything from it, for a program that holds the
// port open while it has nothing to send: true when the device has hung up meanwhile (and
// ComHungUp from then on).
bool ComCheckHangUp(int com);
// Why the line of com hung up, in words for the log (a connection the server closed or reset, one
// that timed out); empty while it has not.
std::string ComHangUpReason(int com);
// The tick count (os::TickCount) at which the open line of com last brought anything at all (a
// byte of data, or on a network line any telnet traffic), or at which it was opened when nothing
// came since; 0 while it is not open. A program that hears nothing for long on a network line may
// take the connection for lost.
uint32_t ComLastHeard(int com);
// Whether the line bound to com is a device server on the network (socket:// or rfc2217://).
bool ComIsNetworked(int com);

// The processor's HLT: blocks until a bound line has input, a terminating signal is pending
// or the next clock tick; delivers the interrupts that follow. Uses no processor while it waits.
void WaitForEvent();
// Takes in what bound lines have delivered and delivers pending interrupts, without waiting.
void PollLines();
// Hands what the program wrote to the UARTs to their devices now, without waiting.
void FlushLines();

// Closes every bound device, giving it back the termios settings it had and releasing its lock.
// Registered to run at exit after the driver's own clean-up; safe to call twice.
void ReleaseLines();

}  // namespace pc
