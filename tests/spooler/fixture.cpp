/*
 * Gives each test a known start in a scratch directory of its own. SetUp remembers the working
 * directory, moves, sets the global settings and calls NewParts, which a test may call again to
 * stand for a restarted process. TearDown drops the parts, then leaves the directory and deletes
 * it.
 */
#include "fixture.h"

#include <cstdlib>
#include <filesystem>

#include "support/files.h"

#include "fiscal/fiscal.h"
#include "scripted_port.h"
#include "spooler/spooler.h"

// Thrown through SpoolerExitHook, the status unwinds to ExitOf instead of ending the test process.
static void ThrowExit(int status) {
    throw ExitStatus{status};
}

void SpoolerTest::SetUp() {
    oldCwd_ = std::filesystem::current_path().string();
    dir_ = MakeScratchDir("spooler-test");
    ASSERT_FALSE(dir_.empty());
    std::filesystem::current_path(dir_);

    // The settings of the command line.
    PortNumber = 1;
    PortArgument = "1";
    RequestedBaud = -1;
    SearchAllSpeeds = false;
    TraceProtocol = false;
    LogFileName = "spooler.log";
    KeepCommandCode = false;
    CommandDir = nullptr;
    AnswerDir = nullptr;
    CommandFilesUtf8 = false;
    SingleCommandMode = false;
    SpoolerMode = false;
    AnswerFile = "respuesta.ans";
    NewParts();
    SpoolerExitHook = ThrowExit;
    SetKeepAliveHandler(SpoolerKeepAlive);
    SetCommandRetries(3);
    ResetController();
}

void SpoolerTest::NewParts(ObserverRelay* watch) {
    front_.reset();
    // Destroys the old parts before the new ones are built, so the two sets never overlap.
    parts_.reset();
    parts_ = std::make_unique<SpoolerParts>();
    if (watch != nullptr) front_ = std::make_unique<ObserverInFront>(parts_->observer, *watch);
    // The executor's state that the program keeps by name.
    PortOpened = false;
    PortHandle = -1;
    PrinterTrouble = false;
    CommandCode = 0;
    ResetKeepAliveCounters();
}

void SpoolerTest::TearDown() {
    front_.reset();
    parts_.reset();
    SpoolerExitHook = nullptr;
    std::error_code error;
    // The error_code overload reports failure without throwing, so the cleanup below still runs.
    std::filesystem::current_path(oldCwd_, error);
    if (error) ADD_FAILURE() << "cannot return to " << oldCwd_;
    std::filesystem::remove_all(dir_, error);
}
