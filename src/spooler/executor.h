// The executor: the one road by which the spooler sends a command, in every mode. It opens the
// port at first use, sends each command until it is answered, judges the answer's status words,
// waits out printer conditions, writes the answer's record, and tells an observer what happens
// (journal steps, the line, conditions, warnings, each answer judged). The mandated functions of
// spooler.h (ExecuteCommand, JudgeAnswer, ...) are this object's, for the parts in use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "spooler/journal.h"
#include "spooler/observer.h"
#include "spooler/reconnect.h"

class AnswerDelivery;

class Executor {
public:
    Executor(ExecutionObserver& observer, Journal& journal, AnswerDelivery& answers,
             Reconnection& line);

    // ExecuteCommand, RefuseCommand, FirstUse, SendUntilAnswered, CloseOpenDocuments,
    // JudgeAnswer, AppendAnswerRecord and SpoolerKeepAlive (spooler.h).
    int Execute(char* command);
    int Refuse(char code);
    void FirstUse();
    int SendUntilAnswered(int portHandle, const char* command, char* answer);
    void CloseOpenDocuments();
    int Judge(char* answer);
    int AppendRecord(char* answer);
    void KeepAlive(int controlByte);

private:
    void JudgeWarnings(unsigned fiscal);
    void TellCondition(const std::string& text);
    void Unrecoverable(bool documentOpen);
    void WaitOutPrinterCondition();

    ExecutionObserver& observer_;
    Journal& journal_;
    AnswerDelivery& answers_;
    Reconnection& line_;
    // While a printer condition lasts, its message is logged when it starts and then once a
    // minute.
    bool quietCondition_ = false;
    const char* loggedCondition_ = nullptr;
    std::vector<std::string> warnings_;  // the warnings last told
    // The answer last judged (its words, its verdict and why it was unrecoverable), then the
    // record last written.
    unsigned printer_ = 0, fiscal_ = 0;
    int verdict_ = 0;
    std::vector<std::string> reasons_;
    RecordedAnswer recorded_;
};
