#include "fixture.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "fiscal/fiscal.h"
#include "scripted_port.h"
#include "spooler/spooler.h"
#include "spooler/status.h"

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
    status::Reset();
    SingleCommandMode = false;
    SpoolerMode = false;
    AnswerFile = "respuesta.ans";
    PortOpened = false;
    PortHandle = -1;
    PrinterTrouble = false;
    CommandCode = 0;
    ResetKeepAliveCounters();
    SpoolerExitHook = ThrowExit;
    SetKeepAliveHandler(SpoolerKeepAlive);
    SetCommandRetries(3);
    ResetController();
}

void SpoolerTest::TearDown() {
    SpoolerExitHook = nullptr;
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd_;
    std::filesystem::remove_all(dir_);
}
