// The spooler as a service of the system's, one till to a service: installed, removed and run
// under the service manager on Windows; refused on other platforms, where the system's own service
// units run the spooler as it is (packaging/systemd).
//   spooler --install-service NAME OPTIONS...   registers NAME (automatic start, under the
//                                               virtual account NT SERVICE\NAME) to run the
//                                               spooler with OPTIONS in the current directory
//   spooler --remove-service NAME               stops NAME if it runs, and removes it
//   spooler --run-service NAME DIR OPTIONS...   what the service manager starts
#pragma once
#include <string>

// -1 when argv asks for none of these (a usual start); else the program's exit status. Usage
// errors end the program with status 1, as at a usual start; the run as a service ends the program
// through exit(), as the spooler's modes do.
int ServiceCommand(int argc, char* argv[]);

// Whether name may name a service: letters, digits, '-' and '_' only, 1 to 256 of them (the service manager's limit).
bool ServiceNameValid(const std::string& name);

#if defined(_WIN32)
// The SID of a service's virtual account (NT SERVICE\name) as text, S-1-5-80-...: the system
// derives it from the name alone, so that it can be granted rights before the service exists.
std::string ServiceAccountSid(const std::string& name);
// The command line that the service manager runs: each argument quoted as the C library's
// start-up reads it back.
std::wstring QuotedCommandLine(const std::wstring* args, int count);
#endif
