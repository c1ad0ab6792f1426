// The spooler's log as the tests read it: its messages without their time stamps, and a wait for
// a message to be logged.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/wait.h"

// The messages of the log, without their time stamps; each line's format is checked.
std::vector<std::string> LogMessages(const std::string& path = "spooler.log");

// Until the log at path holds at least count lines containing part, at most timeoutMs. Only whole
// lines count (one being written is not there yet); the log's own format is not checked here.
[[nodiscard]] testing::AssertionResult WaitForLogged(const std::string& path,
                                                     const std::string& part, size_t count = 1,
                                                     int timeoutMs = kEventMs);
