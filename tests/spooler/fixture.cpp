#include "fixture.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "fiscal/fiscal.h"
#include "scripted_port.h"
#include "spooler/spooler.h"

static void ThrowExit(int status) {
    throw ExitStatus{status};
}

void SpoolerTest::SetUp() {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    char tmpl[] = "/tmp/spooler-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);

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
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd_;
    std::filesystem::remove_all(dir_);
}
