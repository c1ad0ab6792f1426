// What fiscalsim needs of the system around it, each platform in a file of its own:
// host_posix.cpp (signals through a pipe, symbolic links, poll() on standard input),
// host_windows.cpp (the console's control events, no links, standard input read on a thread).
#pragma once
#include <functional>
#include <string>

namespace fiscalsim {

// Whether the emulator can sit behind a pseudo-terminal here (Windows has none: TCP only).
bool HasPseudoTerminals();
// From now on Ctrl-C, the termination signal and a hang-up (on Windows: Ctrl-C, Ctrl-Break, the
// console closed, shut-down) end ServeOrders. False with *error set when that cannot be arranged.
bool WatchEndRequests(std::string* error);
// A symbolic link at link to target (an existing link is replaced; anything else is left alone).
bool MakeLink(const std::string& link, const std::string& target, std::string* error);
// Removes the link if it still points at target.
void RemoveLink(const std::string& link, const std::string& target);
// Hands each line typed on standard input (its line end and trailing blanks taken off) to order,
// until an end is requested; at the end of the input it goes on waiting for that alone.
void ServeOrders(const std::function<void(const std::string&)>& order);

}  // namespace fiscalsim
