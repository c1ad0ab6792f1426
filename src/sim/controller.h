// The emulator's fiscal model: documents, counters and accumulators, daily closings, header and
// trailer lines, configuration and the factory state, for the four families. It knows nothing of
// frames: a command text goes in, the answer's code, fiscal status, result fields and the lines
// the printer would print come out. Texts are in code page 437, as on the line.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/codes.h"
#include "sim/fields.h"
#include "sim/sim.h"

namespace sim {

// Fiscal status bits.
inline constexpr uint16_t kFiscalMemoryError = 0x0001;
inline constexpr uint16_t kFiscalWorkingMemory = 0x0002;
inline constexpr uint16_t kFiscalUnknownCommand = 0x0008;
inline constexpr uint16_t kFiscalBadField = 0x0010;
inline constexpr uint16_t kFiscalBadState = 0x0020;
inline constexpr uint16_t kFiscalOverflow = 0x0040;
inline constexpr uint16_t kFiscalMemoryFull = 0x0080;
inline constexpr uint16_t kFiscalMemoryAlmostFull = 0x0100;
inline constexpr uint16_t kFiscalInitialised = 0x0200;
inline constexpr uint16_t kFiscalDocumentOpen = 0x1000;
inline constexpr uint16_t kFiscalOpenOnTicket = 0x2000;
inline constexpr uint16_t kFiscalOpenOnSlip = 0x4000;
inline constexpr uint16_t kFiscalErrorBits = 0x01FF;  // bits 0 to 8
inline constexpr uint16_t kFiscalAnyError = 0x8000;   // set whenever one of kFiscalErrorBits is

struct Outcome {
    uint8_t code = 0;                 // command code of the answer
    uint16_t fiscal = 0;              // fiscal status word
    std::vector<std::string> fields;  // result fields
    std::vector<std::string> paper;   // printed lines, at most 40 characters each
    int busyExtraMs = 0;              // time beyond the printing of the lines (daily closing)
    long newSpeed = 0;                // nonzero: switch to this speed once answered
    bool changed = false;             // the state worth keeping changed
};

// Amounts are kept in hundredths.
struct Totals {
    int64_t sales = 0, iva = 0, internal = 0, perceptions = 0, ivaNonReg = 0;
};

struct ClosingRecord {
    int number = 0;
    std::string date;  // AAMMDD
    long lastBC = 0, lastA = 0, lastNcBC = 0, lastNcA = 0, lastRemito = 0;
    Totals df, nc;
};

class Controller {
public:
    Controller(Family family, bool factoryFresh);

    void Execute(const std::string& text, Outcome* out);
    // The command refused as a field not valid, without executing it (a fault of the script).
    void Refuse(const std::string& text, Outcome* out);
    Family family() const { return family_; }

    // The counters and settings worth keeping across runs, as lines "key value".
    std::string SaveText() const;
    bool LoadText(const std::string& text, std::string* error);

    // For tests.
    long LastDocumentBC() const { return lastBC_; }
    int ClosingNumber() const { return zNumber_; }
    bool DocumentOpen() const { return doc_.kind != DocKind::None; }

private:
    enum class DocKind { None, Fiscal, NonFiscal, Dnfh };
    struct Doc {
        DocKind kind = DocKind::None;
        char type = 0;  // document letter as opened
        char station = 'T';
        uint8_t phase = 0;  // auxiliary status low byte while open
        int items = 0;
        Totals totals;
        std::map<int, std::pair<int64_t, int64_t>> byRate;  // rate (hundredths): net, iva
        int64_t paid = 0;
        bool settled = false;
        bool lastItem = false;
        int lastRate = 0;
        int64_t lastGross = 0;
    };

    Family family_;
    bool vexo_;
    bool formatted_ = true, initialised_ = true, decommissioned_ = false;
    // Counters.
    long lastBC_ = 0, lastA_ = 0, lastNcBC_ = 0, lastNcA_ = 0, lastRemito_ = 0, lastDnfh_ = 0;
    int zNumber_ = 0, xNumber_ = 0, copyNumber_ = 0;
    int cancelled_ = 0, dnfhCount_ = 0, dnfCount_ = 0, dfCount_ = 0;
    Totals day_, dayNc_;
    std::map<int, std::pair<int64_t, int64_t>> dayByRate_;
    std::vector<ClosingRecord> history_;
    bool previousCancelled_ = false;
    int ivaRecord_ = 0;
    // Settings.
    // Header lines 1 to 10 head every document, 11 to 20 end it (the trailer).
    static constexpr int kHeaderLines = 20, kTrailerFirst = 10, kShortLines = 2;
    // The customer's address and a receipt's text, printed over as many lines as they take.
    static constexpr size_t kAddressColumns = 50, kReceiptTextColumns = 106;
    std::string header_[kHeaderLines], fantasy_[kShortLines], remitLines_[kShortLines],
        receiptText_;
    std::string cuit_ = "30123456789", name_ = "COMERCIO DE PRUEBA S.A.", register_ = "QTR0001234";
    std::string initDate_ = "260101", pos_ = "0001", startDate_ = "260101",
                grossIncome_ = "901-123456-7";
    char ivaResp_ = 'I';
    std::string limitCF_ = "1000.00", limitA_ = "9999999.99", pctNonReg_ = "10.50";
    char copies_ = '1', printChange_ = 'P', printLegends_ = 'P', cut_ = 'F', frame_ = 'P',
         reprint_ = 'P', sound_ = 'P';
    std::string balanceText_ = "Efectivo";
    long clockOffset_ = 0;  // seconds added to the host machine's clock
    // Data held for the next document.
    bool customer_ = false;
    std::string customerName_, customerDoc_, customerAddress_;  // the address: second family
    char customerResp_ = 'C', customerDocType_ = ' ';
    bool barcode_ = false;
    std::string barcodeText_;
    bool voucher1_ = false, voucher2_ = false;
    int logoState_ = 0;  // 0 none or loaded, 1 loading
    Doc doc_;
    std::string lastDocTitle_;
    long lastDocNumber_ = 0;

    bool Knows(uint8_t code) const;
    int FieldsRequired(uint8_t code) const;
    uint16_t StateBits() const;
    uint16_t AuxStatus() const;
    uint16_t DocState() const;
    bool CreditOpen()
        const;  // a credit note or a receipt X, which take sales like a fiscal document
    std::string Now(const char* format) const;

    void Command(uint8_t code, const std::vector<std::string>& f, Outcome* out);
    void Status(Outcome* out);
    void OpenFiscal(const std::vector<std::string>& f, Outcome* out);
    void SaleCommand(uint8_t code, const std::vector<std::string>& f, Outcome* out);
    void Payment(const std::vector<std::string>& f, Outcome* out);
    void CloseFiscal(Outcome* out, bool autoPay);
    void CancelDocument(Outcome* out);
    void DailyClose(char kind, Outcome* out);
    void NonFiscal(uint8_t code, const std::vector<std::string>& f, Outcome* out);
    void Reports(uint8_t code, const std::vector<std::string>& f, Outcome* out);
    void Dnfh(uint8_t code, const std::vector<std::string>& f, Outcome* out);
    void Settings(uint8_t code, const std::vector<std::string>& f, Outcome* out);
    void Factory(uint8_t code, const std::vector<std::string>& f, Outcome* out);
    void FirstFamilyPrintouts(uint8_t code, const std::vector<std::string>& f, Outcome* out);

    void PrintHeader(const std::string& title, long number, Outcome* out);
    void PrintTrailer(Outcome* out);
    void AddTotalsToDay();
    ClosingRecord Today() const;  // the day so far, as a closing would record it
    void ClosingFields(const ClosingRecord& r, bool full, bool withCounts, Outcome* out) const;
    bool FiscalReady(Outcome* out);
    // Refuses the command with the fiscal status bits given.
    static void Fail(Outcome* out, uint16_t bits) { out->fiscal = bits; }
    char LetterBC() const;
};

// The state file at path: loaded into controller (a missing file leaves it as it is) and saved
// from it. false with *error set, naming the file and the reason.
bool LoadStateFile(const std::string& path, Controller* controller, std::string* error);
bool SaveStateFile(const std::string& path, const Controller& controller, std::string* error);

}  // namespace sim
