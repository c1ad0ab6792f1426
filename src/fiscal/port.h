// The port layer's answers about the line behind a port handle, for the programs: whether its
// device is gone and why, its name, whether it is a device server on the network and how long it
// has been silent, and the reopening of a lost device. The programs ask here instead of the
// emulated machine (pc/lines.h), and read or set a port's sequence number here instead of in
// Puertos.
#pragma once
#include <cstdint>
#include <string>

// True when the device behind handle has gone (unplugged or switched off on the other side, its
// connection closed, reset or timed out): nothing more comes from it until the port is opened
// again. *why (when not null) then says how, in words for the log.
bool PortGone(int handle, std::string* why);
// The same after a look at the line that takes nothing from it, for a program that holds the port
// open while it has nothing to send.
bool PortCheckGone(int handle, std::string* why);
// The device path, network line or description the handle's COM number is bound to; empty for a
// handle outside 0..3.
std::string PortDevice(int handle);
// The line is a device server on the network (socket:// or rfc2217://).
bool PortIsNetworked(int handle);
// A speed set on the port reaches its line: false on a raw network line (socket://), whose speed
// is the device server's own.
bool PortCanSetSpeed(int handle);

// About three byte time-outs of silence.
inline constexpr uint32_t PORT_SILENT_TICKS = 110;
// A network line from which nothing at all came (not a byte, not a telnet command) since the tick
// count since, for PORT_SILENT_TICKS or more: a device server that lost power, or a NAT that
// forgot the connection, leaves it open and silent without a word. *ticks (when not null)
// receives the length of the silence. Always false on other lines, whose controller may simply
// be off.
bool PortSilent(int handle, uint32_t since, uint32_t* ticks);

// Opens COM com on the line bound to it now, also after an earlier port of this run was closed
// (the device is opened first, as the firmware's table is read): the handle, or a negative
// result with *why naming the device and the reason.
int OpenBoundPort(int com, std::string* why);

// Opens the port of handle again on the same device, after the device went away: the handle is
// closed if it is still open, its line bound afresh and opened, set to baud (-1: left at the
// speed of opening), and given back the sequence number it had when keepSequence (so that the
// command in flight goes out again as the same frame and the controller does not execute it
// twice) or the opening's 0x20. The handle, or a negative result with *why set.
int ReopenPort(int handle, long baud, bool keepSequence, std::string* why);

// The sequence number the next command on handle goes out with (0 for a handle outside 0..3), and
// setting it: a command taken up after a restart must go out with the number it had.
unsigned char PacketNumber(int handle);
void SetPacketNumber(int handle, unsigned char number);
