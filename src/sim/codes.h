// The numbers of the line and of the controller, each named once: control bytes, command codes,
// the auxiliary status and the document state that the status request reports.
#pragma once
#include <cstdint>

namespace sim {

// Control bytes of the line.
inline constexpr uint8_t kSTX = 0x02;  // starts a frame
inline constexpr uint8_t kETX = 0x03;  // ends a frame's text; four checksum digits follow
inline constexpr uint8_t kACK = 0x06;  // frame taken
inline constexpr uint8_t kNAK = 0x15;  // frame damaged: send it again
inline constexpr uint8_t kDC2 = 0x12;  // keep-alive: busy
inline constexpr uint8_t kDC4 = 0x14;  // keep-alive: waiting for paper
inline constexpr uint8_t kESC = 0x1B;  // after the sequence number: the new framing
inline constexpr uint8_t kFS = 0x1C;   // separates the fields of a command or an answer

// Command codes (the first byte of a command text). Codes served by one family only are marked
// with the family: 1 ("829", "MX7/830") or 2 ("QTR/LK-50V", "QTR/N-740V").
namespace op {
enum Code : uint8_t {
    kDisplayMessage = 0x00,  // 1; an empty command text
    kHistoryCapacity = 0x37,
    kDailyClose = 0x39,  // "Z" or "X"
    kReportByDates = 0x3A,
    kReportByClosings = 0x3B,
    kReadClosing = 0x3C,
    kOpenFiscal = 0x40,
    kFiscalText = 0x41,
    kItem = 0x42,
    kSubtotal = 0x43,
    kPayment = 0x44,
    kCloseFiscal = 0x45,
    kOpenNonFiscalSlip = 0x47,
    kOpenNonFiscal = 0x48,
    kNonFiscalText = 0x49,
    kCloseNonFiscal = 0x4A,
    kCutPaper = 0x4B,     // 1
    kFeedReceipt = 0x50,  // 1
    kFeedJournal = 0x51,  // 1
    kFeedBoth = 0x52,     // 1
    kGeneralDiscount = 0x54,
    kLastItemOperation = 0x55,
    kSetDateTime = 0x58,
    kGetDateTime = 0x59,
    kBarcode = 0x5A,
    kSetHeaderLine = 0x5D,
    kGetHeaderLine = 0x5E,
    kSetFantasyLine = 0x5F,  // 2
    kPerceptions = 0x60,
    kNonRegisteredIva = 0x61,
    kCustomerData = 0x62,
    kSetIvaResponsibility = 0x63,
    kConfigOne = 0x64,
    kConfigBlock = 0x65,
    kGetConfig = 0x66,
    kWorkingMemory = 0x67,
    kPharmacyDocument = 0x68,  // 1
    kDeliveryDocument = 0x69,  // 1
    kVoucherData1 = 0x6A,      // 1
    kVoucherData2 = 0x6B,      // 1
    kPrintVoucher = 0x6C,      // 1
    kReturnSurcharge = 0x6D,
    kFirstIvaRecord = 0x70,
    kNextIvaRecord = 0x71,
    kGetInitData = 0x73,
    kFormatMemory = 0x7A,    // 1
    kOpenDrawer = 0x7B,      // 1
    kVersion = 0x7F,         // 2
    kOpenDnfh = 0x80,        // 2
    kCloseDnfh = 0x81,       // 2
    kRemitoItem = 0x82,      // 2
    kAccountItem = 0x83,     // 2
    kQuotationItem = 0x84,   // 2
    kSetLogo = 0x90,         // 2
    kResetLogo = 0x91,       // 2
    kGetFantasyLine = 0x92,  // 2
    kSetRemitLine = 0x93,    // 2
    kGetRemitLine = 0x94,    // 2
    kConfigFull = 0x95,      // 2
    kGetConfigFull = 0x96,   // 2
    kReceiptText = 0x97,     // 2
    kCancelAll = 0x98,       // 2
    kCopyDocument = 0x99,    // 2
    kSetSpeed = 0xA0,
    kPrinterStatus = 0xA1,
    kInitialise = 0xB0,
    kDecommission = 0xB1,
    kStatus = 0x2A,  // "*"
};
}  // namespace op

// Auxiliary status, low byte: the controller's state, or the step an open document has reached.
// The first family knows values up to kDecommissioned only.
namespace aux {
enum Phase : uint8_t {
    kUnformatted = 0x00,
    kUninitialised = 0x01,
    kNoDocument = 0x02,
    kFiscalOpen = 0x03,  // sale allowed
    kFiscalText = 0x04,
    kNonFiscalOpen = 0x05,
    kPaying = 0x06,  // at least one payment
    kSettled = 0x07,
    kPerceptions = 0x08,
    kDecommissioned = 0x09,
    kGeneralDiscount = 0x0A,
    kReturnSurcharge = 0x0B,
    kReceiptText = 0x0C,
    kCreditOpen = 0x0D,  // credit note or receipt X: credit or sale allowed
    kCreditDiscount = 0x0E,
    kCreditReturnSurcharge = 0x0F,
    kCreditPerceptions = 0x10,
    kCreditText = 0x11,
    kReceiptXText = 0x12,
    kQuotationOpen = 0x13,
    kRemitoOpen = 0x14,   // remito or exit order
    kAccountOpen = 0x15,  // account summary or room charge
};
// High bits of the auxiliary status.
inline constexpr uint16_t kBarcodeStored = 0x4000;
inline constexpr uint16_t kCustomerStored = 0x2000;
}  // namespace aux

// Document state (second family), high byte: the kind of the open document.
namespace docstate {
enum Kind : uint8_t {
    kNone = 0x00,
    kInvoiceA = 0x01,
    kInvoiceB = 0x02,
    kInvoiceC = 0x03,
    kDebitA = 0x04,
    kDebitB = 0x05,
    kDebitC = 0x06,
    kReceiptA = 0x07,
    kReceiptB = 0x08,
    kReceiptC = 0x09,
    kNonFiscal = 0x20,
    kCreditA = 0x40,
    kCreditB = 0x41,
    kCreditC = 0x42,
    kRemito = 0x43,
    kReceiptX = 0x44,
    kExitOrder = 0x45,
    kAccount = 0x46,
    kRoomCharge = 0x47,
    kQuotation = 0x48,
};
// Low bits when no document is open.
inline constexpr uint16_t kPreviousCancelled = 0x0001;
}  // namespace docstate

}  // namespace sim
