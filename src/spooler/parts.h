// The spooler's own parts, with their state inside, for one run of the program: the status
// facts, the journal and its records, the delivery of answers, reconnection, the executor, the
// command directory's watch and the status file. The mandated functions of spooler.h act on the
// parts in use: the innermost SpoolerParts alive (a test makes a fresh one for each test, and a
// new one stands for a new process), else the program's own.
#pragma once
#include "spooler/answers.h"
#include "spooler/dirwatch.h"
#include "spooler/executor.h"
#include "spooler/journal.h"
#include "spooler/observer.h"
#include "spooler/reconnect.h"
#include "spooler/status.h"
#include "spooler/statusfile.h"

class SpoolerParts {
public:
    SpoolerParts();   // in use from now on
    ~SpoolerParts();  // the parts in use before it are again
    SpoolerParts(const SpoolerParts&) = delete;
    SpoolerParts& operator=(const SpoolerParts&) = delete;

    static SpoolerParts& Current();

    status::Board status;
    // What the executor tells, passed on to the status facts; whoever else watches (HTTP mode's
    // engine, a test) goes in front of them (ObserverInFront).
    ObserverRelay observer{&status};
    DiskSpace disk;
    Journal journal{observer, disk};
    AnswerDelivery answers{disk, status, journal};
    Reconnection line{observer};
    Executor executor{observer, journal, answers, line};
    StatusFile statusFile{status};
    DirectoryWatch directory{statusFile};

private:
    SpoolerParts* before_;
};
