// Common ground of the spooler's unit tests: a scratch directory as the working directory, the
// settings back at their defaults, program exits turned into exceptions, log and file readers.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ExitStatus {
    int status;
};

class SpoolerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn; returns the exit status it ended the program with, or -1 when it returned.
    template <class F> int ExitOf(F fn) {
        try {
            fn();
        } catch (const ExitStatus& e) {
            return e.status;
        }
        return -1;
    }

    std::string dir_;       // the scratch directory (the working directory meanwhile)
    std::string oldCwd_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The messages of the log, without their time stamps; each line's format is checked.
std::vector<std::string> LogMessages(const std::string& path = "spooler.log");
// Whether seq appears in order (not necessarily adjacent) within all.
bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& seq);
