// Explanations of the status words, of the auxiliary status and of the open document: the
// tester's words, then the spooler's.
#include "protocol/status_texts.h"

// The tables are laid out as the command sets read, one row a line.
// clang-format off

// Fiscal status word as the tester shows it, by bit; null: the bit has no message.
const char* const ErrFiscal[15] = {
    "Memoria Fiscal dañada",                        // bit  0, 0001h
    "Memoria de trabajo no consistente",            // bit  1, 0002h
    nullptr,                                        // bit  2, 0004h
    "Comando no reconocido",                        // bit  3, 0008h
    "Campo de datos invalido",                      // bit  4, 0010h
    "Comando invalido para el estado fiscal",       // bit  5, 0020h
    "Desborde de acumulador",                       // bit  6, 0040h
    "Memoria fiscal llena",                         // bit  7, 0080h
    "Memoria fiscal casi llena",                    // bit  8, 0100h
    "Memoria Fiscal inicializada",                  // bit  9, 0200h
    nullptr,                                        // bit 10, 0400h
    "Error en reloj",                               // bit 11, 0800h
    "Recibo abierto",                               // bit 12, 1000h
    "Recibo abierto en Ticket",                     // bit 13, 2000h
    "Recibo abierto en Slip",                       // bit 14, 4000h
};

// Printer status word as the tester shows it, by bit; null: the bit has no message.
const char* const ErrPrinter[15] = {
    "Impresor Ocupado",                             // bit  0, 0001h
    nullptr,                                        // bit  1, 0002h
    "Error Mecánico de Impresor",                   // bit  2, 0004h
    "Impresor Off-Line",                            // bit  3, 0008h
    "Falta Papel Journal",                          // bit  4, 0010h
    "Falta Papel Receipt",                          // bit  5, 0020h
    "Buffer de impresión lleno",                    // bit  6, 0040h
    "Buffer de impresión vacío",                    // bit  7, 0080h
    "Cobertura de Slip abierta",                    // bit  8, 0100h
    "Papel presente en Slip",                       // bit  9, 0200h
    "Cobertura de validación abierta",              // bit 10, 0400h
    "Papel presente en validación",                 // bit 11, 0800h
    nullptr,                                        // bit 12, 1000h
    nullptr,                                        // bit 13, 2000h
    nullptr,                                        // bit 14, 4000h
};

// Auxiliary status, low byte, MX7 family (Versions 1 and 2).
const STATAUX_LOW StAuxLow[] = {
    { 0x00, "Memoria fiscal no formateada" },
    { 0x01, "Memoria fiscal no inicializada" },
    { 0x02, "No hay ningún comprobante abierto" },
    { 0x03, "Un comprobante fiscal se encuentra abierto.\nLa venta se encuentra habilitada" },
    { 0x04, "Comprobante fiscal abierto.\nSe acaba de imprimir un texto fiscal" },
    { 0x05, "Un comprobante no fiscal se encuentra abierto" },
    { 0x06, "Comprobrobante fiscal abierto.\nSe realizó al menos un pago" },
    { 0x07, "Comprobrobante fiscal abierto.\nSe saldó el monto" },
    { 0x08, "Comprobrobante fiscal abierto.\nSe ha emitido el comando de percepciones" },
    { 0x09, "El controlador ha sido dado de baja" },
    { 0xFF, nullptr },
};

// Auxiliary status, high bits, MX7 family.
const STATAUX_HIGH StAuxHigh[] = {
    { 0x8000, "Operando en modo entrenamiento" },
    { 0x4000, "Código de barras almacenado en memoria de trabajo" },
    { 0x2000, "Datos del comprador almacenados" },
    { 0x0000, nullptr },
};

// Auxiliary status, low byte, Vexo family (Versions 3 and 4).
const STATAUX_LOW StAuxLow_K50[] = {
    { 0x00, "Memoria fiscal no formateada" },
    { 0x01, "Memoria fiscal no inicializada" },
    { 0x02, "No hay ningún comprobante abierto" },
    { 0x03, "Un comprobante fiscal se encuentra abierto.\nLa venta se encuentra habilitada" },
    { 0x04, "Comprobante fiscal abierto.\nSe acaba de imprimir un texto fiscal" },
    { 0x05, "Un comprobante no fiscal se encuentra abierto" },
    { 0x06, "Comprobrobante fiscal abierto.\nSe realizó al menos un pago" },
    { 0x07, "Comprobrobante fiscal abierto.\nSe saldó el monto" },
    { 0x08, "Comprobrobante fiscal abierto.\nSe ha emitido el comando de percepciones" },
    { 0x09, "El controlador ha sido dado de baja" },
    { 0x0A, "Comprobrobante fiscal abierto.\nSe realizó un descuento / recargo general" },
    { 0x0B, "Comprobrobante fiscal abierto.\nSe realizó una bonificación / recargo / devolución de envases" },
    { 0x0C, "Recibo fiscal abierto.\nSe acaba de imprimir una línea con el concepto del recibo" },
    { 0x0D, "Nota de Crédito o Recibo X abierto.\nSe puede hacer un crédito o una venta" },
    { 0x0E, "Nota de crédito o Recibo X abierto.\nSe realizó un descuento / recargo general" },
    { 0x0F, "Nota de crédito o Recibo X abierto.\nSe realizó una bonificación / recargo / devolución de envases" },
    { 0x10, "Nota de crédito o Recibo X abierto.\nSe ha emitido el comando de percepciones" },
    { 0x11, "Nota de crédito o Recibo X abierto.\nSe acaba de escribir una línea de texto" },
    { 0x12, "Recibo X abierto.\nSe acaba de imprimir una línea con el concepto del recibo" },
    { 0x13, "Una cotización se encuentra abierta" },
    { 0x14, "Un remito / orden de salida se encuentra abierto" },
    { 0x15, "Un resumen de cuenta / cargo a la habitación se encuentra abierto" },
    { 0x16, "Controlador Fiscal Bloqueado\n" },
    { 0xFF, nullptr },
};

// Auxiliary status, high bits, Vexo family.
const STATAUX_HIGH StAuxHigh_K50[] = {
    { 0x8000, "Operando en modo entrenamiento" },
    { 0x4000, "Código de barras almacenado en memoria de trabajo" },
    { 0x2000, "Datos del comprador almacenados" },
    { 0x0000, nullptr },
};

// Type of the open document (high byte of the document state), Vexo family.
const STDOC StDoc[] = {
    { 0x01, "Factura A" },
    { 0x02, "Factura B" },
    { 0x03, "Factura C" },
    { 0x04, "Nota de débito A" },
    { 0x05, "Nota de débito B" },
    { 0x06, "Nota de débito C" },
    { 0x07, "Recibo A" },
    { 0x08, "Recibo B" },
    { 0x09, "Recibo C" },
    { 0x20, "Documento no fiscal" },
    { 0x40, "Nota de crédito A" },
    { 0x41, "Nota de crédito B" },
    { 0x42, "Nota de crédito C" },
    { 0x43, "Remito" },
    { 0x44, "Recibo de uso interno (X)" },
    { 0x45, "Orden de salida" },
    { 0x46, "Resumen de cuenta" },
    { 0x47, "Cargo a la habitación" },
    { 0x48, "Cotización" },
    { 0x00, nullptr },
};

// Printer status word as the spooler logs it, by bit: the conditions it waits out.
const char* const PrinterMessages[16] = {
    nullptr, nullptr,                               // bits  0,  1
    "Error Mecánico de Impresora",                  // bit   2, 0004h
    "Impresora OffLine",                            // bit   3, 0008h
    "Falta Papel del Diario",                       // bit   4, 0010h
    "Fatal Papel de Tickets",                       // bit   5, 0020h
    nullptr, nullptr,                               // bits  6,  7
    "Tapa de Slip Abierta",                         // bit   8, 0100h
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // bits 9 to 15
};

// Fiscal status word as the spooler logs it, by bit: the errors that stop a job.
const char* const FiscalMessages[16] = {
    "Error en memoria fiscal",                      // bit   0, 0001h
    "Error en memoria de trabajo",                  // bit   1, 0002h
    nullptr,                                        // bit   2
    "Comando desconocido",                          // bit   3, 0008h
    "Datos no validos en un campo",                 // bit   4, 0010h
    "Comando invalido para el estado actual",       // bit   5, 0020h
    "Desborde de total",                            // bit   6, 0040h
    "Memoria fiscal llena",                         // bit   7, 0080h
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // bits 8 to 15
};
