// Common ground of the spooler's unit tests: a scratch directory as the working directory, the
// settings back at their defaults, program exits turned into exceptions, log and file readers.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"

struct ExitStatus {
    int status;
};

class SpoolerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn; returns the exit status it ended the program with, or -1 when it returned.
    template <class F>
    int ExitOf(F fn) {
        try {
            fn();
        } catch (const ExitStatus& e) {
            return e.status;
        }
        return -1;
    }

    std::string dir_;  // the scratch directory (the working directory meanwhile)
    std::string oldCwd_;
};
