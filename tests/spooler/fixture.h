// Common ground of the spooler's unit tests: a scratch directory as the working directory, the
// settings back at their defaults, fresh parts of the spooler for each test, program exits turned
// into exceptions, log and file readers.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helpers.h"
#include "spooler/observer.h"
#include "spooler/parts.h"

struct ExitStatus {
    int status;
};

class SpoolerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What a new process of the spooler starts from: fresh parts (in use from now on), the port
    // closed, nothing judged yet. watch, when given, watches the executor in front of the status.
    void NewParts(ObserverRelay* watch = nullptr);
    SpoolerParts& parts() { return *parts_; }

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

private:
    std::unique_ptr<SpoolerParts> parts_;
    std::unique_ptr<ObserverInFront> front_;  // goes before the parts it stands in front in
};
