// Receipts as documents: a sale, a credit note or a non-fiscal document written as JSON, checked
// against what the controller's family prints and turned into that family's command lines; and
// the answers to those lines read back into what a point of sale acts on (printed or not, the
// document's number, its totals, the change, and on a refusal the step and whether the document
// was cancelled). Nothing here talks to a controller: the caller sends the lines, as a job, and
// hands the answers back. The field names of the documents and of the results, the kinds each
// family offers and the printed widths are written down in src/receipts/README.md.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "receipts/decimal.h"

namespace receipts {

// ---- Families ----

// The four controller families: "829" and "MX7/830" (the first family: one command set, the
// same forms), "QTR/LK-50V" and "QTR/N-740V" (the second family).
enum class Family { F829, MX7, LK50, N740 };

// A family by its model text as detection gives it ("829", "MX7/830", "QTR/LK-50V",
// "QTR/N-740V") or by the emulator's short name ("829", "mx7", "lk50", "n740"; any case).
bool ParseFamily(std::string_view name, Family* out);
const char* FamilyModel(Family family);
bool SecondFamily(Family family);

// ---- The document ----

// A refusal: the JSON path of the value at fault ("items[2].quantity"; empty: the document as a
// whole) and the reason in words.
struct Refusal {
    std::string path;
    std::string reason;
};

// The kinds of document. Debit notes, receipts and credit notes: the second family only.
enum class Kind {
    Ticket,     // a sale to a final consumer
    InvoiceA,   // Factura A (the first family's tique factura A)
    InvoiceBC,  // Factura B or C, as the controller's own IVA responsibility makes it
    DebitNoteA,
    DebitNoteBC,
    ReceiptA,
    ReceiptBC,
    CreditNoteA,  // credit notes are homologated documents
    CreditNoteBC,
    NonFiscal,  // text lines only
};
const char* KindName(Kind kind);  // "ticket", "invoiceA", ... as the JSON writes them

enum class Station { Ticket, Slip };
enum class TaxIdKind { Cuit, LE, LC, DNI, Passport, CI, None };
enum class VatResponsibility {
    Registered,
    NotRegistered,
    Exempt,
    CapitalGoods,
    FinalConsumer,
    Monotributo,
    NotResponsible,
};
enum class InternalTaxForm { Coefficient, FixedCoefficient, Amount, Percent };

// Texts are in code page 437, as they go on the line.
struct Customer {
    std::string name, taxId;
    TaxIdKind taxIdKind = TaxIdKind::Cuit;
    VatResponsibility vatResponsibility = VatResponsibility::FinalConsumer;
    std::optional<std::string> address;
};

struct InternalTax {
    InternalTaxForm form = InternalTaxForm::Coefficient;
    Decimal value;
};

struct Adjustment {  // a discount or a surcharge
    std::string description;
    Decimal amount;
};

struct Item {
    std::string description;
    Decimal quantity, unitPrice, vatRate;  // the unit price includes IVA
    bool negative = false;                 // the line takes back (an item returned or voided)
    std::optional<InternalTax> internalTax;
    std::optional<Adjustment> discount, surcharge;  // on this item
};

struct Perception {
    std::string description;
    Decimal vatRate, amount;
};

struct Payment {
    std::string description;
    Decimal amount;
};

struct Receipt {
    Kind kind = Kind::Ticket;
    Station station = Station::Ticket;
    std::optional<Customer> customer;
    std::optional<std::string> reference;   // credit notes: the document they refer to
    std::vector<std::string> receiptLines;  // receipts: the receipt's text
    std::vector<std::string> fiscalText;    // lines printed before the items
    std::vector<Item> items;
    std::vector<Adjustment> discounts, surcharges;  // on the whole
    std::vector<Perception> perceptions;
    std::vector<Payment> payments;
    bool printSubtotal = false;
    std::vector<std::string> lines;  // a non-fiscal document's text
};

// The receipt document (JSON text, UTF-8): its typed value, or false with *refusal. Checks what
// holds for every family: the names and types, the kinds and their parts, texts the controller's
// code page can print, numbers that are decimals of the right sign.
bool ParseReceipt(std::string_view json, Receipt* out, Refusal* refusal);

// ---- The command lines ----

enum class Operation { Receipt, Closing, Copy, Cancel };

enum class Role {
    Customer,  // the customer's data, before the document opens
    Open,
    ReceiptText,  // a receipt's line of text
    FiscalText,
    Item,
    ItemDiscount,  // on the last item
    ItemSurcharge,
    Discount,  // on the whole
    Surcharge,
    Perception,
    Subtotal,
    Payment,
    Close,
    NonFiscalText,
    DailyClose,
    Copy,
    Cancel,
};

struct Step {
    std::string line;  // the command text: code page 437, fields joined by FS (1Ch)
    std::string path;  // the JSON path of the part of the document it prints ("items[2]")
    Role role = Role::Open;
};

struct Plan {
    Family family = Family::LK50;
    Operation operation = Operation::Receipt;
    Kind kind = Kind::Ticket;  // receipts: the kind opened (a ticket opens a Factura B/C on the
                               // second family)
    char closing = 0;          // closings: 'X' or 'Z'
    std::vector<Step> steps;
    // Fiscal receipts: the total as the controller works it out (hundredths), and what the
    // payments add up to.
    std::optional<int64_t> total;
    int64_t paid = 0;

    std::vector<std::string> Lines() const;
};

// The receipt for the family: its plan, or false with *refusal when the family cannot print it as
// asked (a kind it lacks, a text wider than it prints, a number outside its form, a total below
// zero or beyond its amounts, payments that do not reach the total).
bool PlanReceipt(Family family, const Receipt& receipt, Plan* out, Refusal* refusal);
// Both steps at once, from the JSON text.
bool PlanReceipt(Family family, std::string_view json, Plan* out, Refusal* refusal);

// A daily closing, 'X' or 'Z'; from JSON, {"kind": "X"} or {"kind": "Z"}.
Plan PlanClosing(Family family, char kind);
bool PlanClosing(Family family, std::string_view json, Plan* out, Refusal* refusal);

// A copy of the last document ("Copia de Documento"): the second family only.
bool PlanCopy(Family family, Plan* out, Refusal* refusal);

// Cancelling the document left open, whatever it is; nothing open is no failure.
Plan PlanCancel(Family family);

// ---- The answers ----

// Fiscal status bits that make the spooler stop a job (its unrecoverable errors).
inline constexpr uint16_t kUnrecoverable = 0x00FB;
inline constexpr uint16_t kBadState = 0x0020;
// Fiscal status bits of an open document: a fiscal one, one on the ticket or on the slip.
inline constexpr uint16_t kDocumentOpen = 0x1000 | 0x2000 | 0x4000;

struct Answer {
    uint16_t printer = 0, fiscal = 0;
    std::vector<std::string> fields;  // the result fields, code page 437
    // The answer to a status request ("*") kept in the command's place: the command met a
    // printer condition and the spooler kept the answer that found it cleared.
    bool statusRequest = false;
};

// An answer text as the exchange gives it ("0000" FS "0600" FS fields...), or an answer file's
// record ("0000000000000000|0000011000000000|fields...", with or without the command code and
// '|' before it). False when the status words are missing or not hexadecimal or bits.
bool AnswerFromText(std::string_view text, Answer* out);
bool AnswerFromRecord(std::string_view record, Answer* out);

struct Execution {
    std::vector<Answer> answers;   // one per step sent, in order; fewer when the run stopped
    bool documentsClosed = false;  // open documents were closed after a refusal
    std::string reason = "";       // the refusal in words, as the spooler gives it
};

struct Totals {
    std::optional<int64_t> total, vat, internalTaxes, perceptions, vatNotRegistered;
};

struct ClosingFacts {
    std::optional<long> number, fiscal, cancelled, nonFiscal, nonFiscalHomologated;
    std::optional<long> lastDocumentBC, lastDocumentA, lastCreditNoteBC, lastCreditNoteA,
        lastDeliveryNote;
    Totals sales;
    std::optional<Totals> credits;  // second family
};

struct Failure {
    int step = 0;         // index into the plan's steps
    std::string path;     // that step's JSON path
    uint8_t command = 0;  // its command code
    std::string reason;
    std::optional<uint16_t> printer, fiscal;  // the refusing answer's words (none: no answer)
};

struct Result {
    bool ok = false;
    Operation operation = Operation::Receipt;
    Kind kind = Kind::Ticket;
    char closing = 0;
    std::optional<long> documentNumber, itemCount, copyNumber;
    std::optional<int64_t> total, vat, change;
    bool cancelled = false;  // the document opened was cancelled (after a refusal, or as asked)
    std::optional<ClosingFacts> closingFacts;
    std::optional<Failure> failure;
};

// What the answers to a plan's lines say. Pure: the plan and what the executor handed over.
Result ReadAnswers(const Plan& plan, const Execution& execution);

// The result as HTTP mode answers it (names in README.md; amounts as decimal strings).
nlohmann::json ResultJson(const Result& result);

}  // namespace receipts
