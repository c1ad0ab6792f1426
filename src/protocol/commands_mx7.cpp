// Command table, forms and answer labels of the MX7 family (Versions 1 and 2).
#include "protocol/commands.h"

#include <cstddef>

// The tables are laid out as the command sets read, one row a line.
// clang-format off
namespace {

// Holds, as constant data, what is needed to drive one family of fiscal printers: for each command
// its key, its code byte, the prompts for its fields, a fixed suffix and the names of the fields
// in its answer. CommandSet_MX7 at the end ties these together by pointing at the forms and label
// lists above it. A form ends in a null row, because a pointer to it carries no length; a label
// list carries a count, which List deduces from the array type. Position is meaning in both, so
// rows can't be reordered for looks.
template <std::size_t N>
constexpr LABELLIST List(const char* const (&labels)[N]) { return { static_cast<int>(N), labels }; }

// Forms: the prompts of each field, in command order; "\n" ends a screen line.

const Formatos Print_Fiscal_Text[] = {
    { "Texto Fiscal : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { nullptr, nullptr },
};

// Prompt 3 depends on case: 'M' is a surcharge and 'm' a discount, so an answer folded to one case
// would turn one into the other. The last prompt sets how the amount in prompt 2 is read: at 21%
// IVA, 121.00 with 'T' is a total over a base of 100.00, while with any other value 121.00 is
// itself the base.
const Formatos Last_Item_Discount[] = {
    { "Descripción : ", nullptr },
    { "Monto (XXXXXX.XX) : ", nullptr },
    { "Calificador ( 'M'-Recargo; 'm'-Descuento ) : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { "Monto ('T'-Total; Otro-Base Imponible ): ", nullptr },
    { nullptr, nullptr },
};

// The rate is asked for first here, unlike the item and discount forms, which open with the
// description. Code that fills fields by position can't treat them alike.
const Formatos Perceptions[] = {
    { "Alícuota de IVA (XX.XX) : ", nullptr },
    { "Descripción : ", nullptr },
    { "Monto (XXXXXX.XX) : ", nullptr },
    { nullptr, nullptr },
};

// Even a form with one field needs the null row: a reader that walks the rows by pointer would
// otherwise run past the end of the array.
const Formatos Charge_Non_Reg_Tax[] = {
    { "Monto (XXXXXX.XX) : ", nullptr },
    { nullptr, nullptr },
};

// Row 'a' pairs these prompts with Resp_Subtotal, so one command both takes fields and returns
// figures that need names.
const Formatos Subtotal[] = {
    { "Calificador de Impresión ('P'-Imprime; Otro no imprime ) : ", nullptr },
    { "Descripción : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { nullptr, nullptr },
};

// The amount mask has nine integer digits, against six in the item and discount forms: up to
// 999999999.99 here and 999999.99 there.
const Formatos Total_Tender[] = {
    { "Descripción : ", nullptr },
    { "Monto (XXXXXXXXX.XX): ", nullptr },
    { "Calificador de Pago ('T'-Pago; 'C'-Cancelación): ", nullptr },
    { "Identificador de Display : ", nullptr },
    { nullptr, nullptr },
};

// Shared by rows 'i' and 'k', which have the same code 0x3A; only the suffix letter, D for the
// daily report or T for the global one, tells them apart. A change to these prompts reaches both
// commands. The date mask puts the year first, so 15 March 2024 is 240315.
const Formatos Daily_Close_By_Date[] = {
    { "Fecha Inicial (AAMMDD): ", nullptr },
    { "Fecha Final  (AAMMDD) : ", nullptr },
    { nullptr, nullptr },
};

// Serves rows 'j' and 'l', both code 0x3B, in the way the date form serves 0x3A: the range goes in
// these two fields and the row's suffix picks the kind of report.
const Formatos Daily_Close_By_Z_Num[] = {
    { "Nro. de Z Inicial : ", nullptr },
    { "Nro. de Z Final : ", nullptr },
    { nullptr, nullptr },
};

// The second answer decides how the first is read: with 'T' the value 240315 is a date, with 'Z'
// it is a closing number. The rows don't link the two, so the letter has to be chosen to suit the
// value already typed.
const Formatos Get_Daily_Report[] = {
    { "Fecha (AAMMDD) o Nro. de Z : ", nullptr },
    { "Calificador ('T': Fecha, 'Z': Zeta) : ", nullptr },
    { nullptr, nullptr },
};

const Formatos Print_Non_Fiscal_Text[] = {
    { "Texto No Fiscal : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { nullptr, nullptr },
};

const Formatos Set_Fantasy_Name[] = {
    { "Línea ( 1~2 ) : ", nullptr },
    { "Texto de Línea : ", nullptr },
    { nullptr, nullptr },
};

// One numbering covers both blocks: 1 to 10 are header lines and 11 to 20 trailer lines, so 12 is
// the second trailer line. Get_Header_Trailer uses the same scale, and the two must agree for a
// line to be read back from where it was written.
const Formatos Set_Header_Trailer[] = {
    { "Línea ( 1~10-Encabezado; 11~20-Cierre ) : ", nullptr },
    { "Texto de Línea : ", nullptr },
    { nullptr, nullptr },
};

// The type prompt is a single string, since the compiler joins adjacent literals. That is why no
// comma stands between its pieces: one there would end the prompt early and push the next piece
// into the second slot of the row, which is for a format string.
const Formatos Set_Bar_Code[] = {
    { "Tipo de Código ... \n"
      "'1' .... EAN13\n"
      "'2' .... EAN8\n"
      "'3' .... UPCA\n"
      "'4' .... I2OF5 : ", nullptr },
    { "Código : ", nullptr },
    { "Calificador Numérico ... \n( 'N'-Imprime Números; Otro No Imprime ) : ", nullptr },
    { "Calificador de Impresión ( 'P'-Imprime; 'G'-Programa ) :", nullptr },
    { nullptr, nullptr },
};

// The seven fields follow the order of the labels in Resp_GetConfigData, so what row 'y' writes
// can be compared by position with what row 'B' reads. Position 4 differs in wording: copies of
// the invoice here, a reserved field there.
const Formatos Config_Cf_By_Block[] = {
    { "Límite Tique Factura a Cosumidor Final (XXXXXX.XX) : ", nullptr },
    { "Limite de Ticket Factura Otros (XXXXXX.XX) : ", nullptr },
    { "Porcentaje IVA No Inscripto (XX.XX) : ", nullptr },
    { "Copias de Factura (1~3) : ", nullptr },
    { "Leyenda CAMBIO $0.00 ( 'P'-Imprime;Otros No Imprime ) : ", nullptr },
    { "Leyendas Con.Final, Ing Brut, etc.\n'P'-Imprime; Otros No Imprime :", nullptr },
    { "Corte de papel ... \n'F'-Total; 'P'-Parcial; 'N'-No Corta :", nullptr },
    { nullptr, nullptr },
};

const Formatos Get_Header_Trailer[] = {
    { "Línea ( 1~10-Encabezado; 11~20-Cierre ) : ", nullptr },
    { nullptr, nullptr },
};

// Date, then time, the same order in which Resp_GetDateTime names them. Both masks have a fixed
// width and no separators: five past nine in the morning is 090500, so leading zeros have to be
// kept.
const Formatos Set_Date_Time[] = {
    { "Fecha (AAMMDD) : ", nullptr },
    { "Hora  (HHMMSS) : ", nullptr },
    { nullptr, nullptr },
};

// The limit of two copies stands only in the prompt text; the row holds no number that a check
// could use. Form_DNFHReparto allows three, so the two commands can't share a form.
const Formatos Form_DNFHFarmacias[] = {
    { "Ingrese Cantidad de Copias (1~2): ", nullptr },
    { nullptr, nullptr },
};

const Formatos Form_DNFHReparto[] = {
    { "Ingrese Cantidad de Copias (1~3): ", nullptr },
    { nullptr, nullptr },
};

// First part of the voucher data, entered through row 'F'; row 'G' takes the rest and row 'H'
// prints. 'C' means a purchase in the operation field and credit in the card type field, so a
// letter has a meaning only together with its field. The expiry date is year, then month: May 2027
// is 2705.
const Formatos Form_SetVoucher1[] = {
    { "Nombre de Cliente : ", nullptr },
    { "Nombre de Tarjeta : ", nullptr },
    { "Tipo de Operación ( 'C'-Compra; 'V'-Devol. ) : ", nullptr },
    { "Número de Tarjeta : ", nullptr },
    { "Fecha de Vencimiento de Tarjeta (AAMM): ", nullptr },
    { "Tipo de Tarjeta ( 'D'-Déb.; 'C'-Créd. ) : ", nullptr },
    { "Cantidad de Cuotas: ", nullptr },
    { nullptr, nullptr },
};

// In the entry mode field a blank is a real answer: ' ' stands for the magnetic stripe and '*' for
// manual entry. Input that is trimmed, or taken as empty, loses that choice.
const Formatos Form_SetVoucher2[] = {
    { "Código de Comercio : ", nullptr },
    { "Número de Terminal : ", nullptr },
    { "Número de Lote : ", nullptr },
    { "Número de Cupón : ", nullptr },
    { "Tipo de ingreso de datos ( '*'-Manual; ' '-Banda ) : ", nullptr },
    { "Operación ( 'N'-OnLine; 'F'-OffLine ) : ", nullptr },
    { "Número de Autorización : ", nullptr },
    { "Importe de Operación (XXXXXX.XX) : ", nullptr },
    { "Número de Comprobante Fiscal : ", nullptr },
    { nullptr, nullptr },
};

const Formatos Form_PrintVoucher[] = {
    { "Cantidad de Copias (1~3) : ", nullptr },
    { nullptr, nullptr },
};

// One form for rows 'K', 'L' and 'M'. The line count is the only field; the code, 0x50, 0x51 or
// 0x52, chooses the receipt, the journal or both.
const Formatos Form_FeedReceiptJournal[] = {
    { "Cantidad de Lineas (nn) : ", nullptr },
    { nullptr, nullptr },
};

// 'T' answers both prompts with different meanings: a plain ticket as the document, the ticket
// station as the place to print it.
const Formatos Open_Df[] = {
    { "Documento ( 'T'-Tique; 'A'-TiqFact.\"A\"; 'B'-TiqFact.\"B\" ) : ", nullptr },
    { "Estación de Impresion ( 'T'-Tique; 'S'-Slip ) : ", nullptr },
    { nullptr, nullptr },
};

// Field 8 qualifies field 3: it says whether the amount already contains the tax or is the taxable
// base. Field 5 depends on case, 'm' for a negative item and 'M' for a positive one, so the letter
// must reach the command as typed.
const Formatos Print_Line_Item[] = {
    { "Descripción : ", nullptr },
    { "Cantidad (XXX.XXXXXXXXXX) : ", nullptr },
    { "Monto (XXXXXX.XX) : ", nullptr },
    { "Tasa de IVA (XX.XX) : ", nullptr },
    { "Operación ('m'-Negativa; 'M'-Positiva): ", nullptr },
    { "Coeficiente Impuestos Internos (0.XXXXXXXX) : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { "Monto ('T'-Total; Otro-Base Imponible ): ", nullptr },
    { nullptr, nullptr },
};

// The prompts read the same as in Last_Item_Discount, but the arrays are separate, so a change of
// wording in one doesn't reach the other. The code in the row, 0x54 or 0x55, decides whether the
// whole document or the last item is affected.
const Formatos General_Discount[] = {
    { "Descripción : ", nullptr },
    { "Monto (XXXXXX.XX) : ", nullptr },
    { "Calificador ( 'M'-Recargo; 'm'-Descuento ) : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { "Monto ('T'-Total; Otro-Base Imponible ): ", nullptr },
    { nullptr, nullptr },
};

// The last field splits the command into two uses: 'B' is a rebate or surcharge, and any other
// value means containers. A forgotten 'B' therefore still selects something.
const Formatos Return_Recharge[] = {
    { "Descripción : ", nullptr },
    { "Monto (XXXXXX.XX) : ", nullptr },
    { "Tasa de IVA (XX.XX) : ", nullptr },
    { "Calificador ( 'M'-Recargo; 'm'-Descuento ) : ", nullptr },
    { "Coeficiente Impuestos Internos (0.XXXXXXXX) : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { "Monto ('T'-Total; Otro-Base Imponible ): ", nullptr },
    { "Tipo de Operacion ('B'-Bonif/Recargo; Otro-Envases ): ", nullptr },
    { nullptr, nullptr },
};

// 'C' is valid in two fields: final consumer as the IVA status, CUIT as the document type. The
// document number is asked for before its type, so the last answer qualifies one already given;
// the same digits are a DNI with '2' and a passport with '3'.
const Formatos Set_Customer_Data[] = {
    { "Nombre ó Razón Social : ", nullptr },
    { "C.U.I.T. ó Documento : ", nullptr },
    { "Responsabilidad frente al IVA ... \n"
      "'I' .... Inscripto\n"
      "'N' .... No Inscripto\n"
      "'E' .... Exento\n"
      "'B' .... Bienes de Uso\n"
      "'C' .... Consumidor Final\n"
      "'A' .... No Responsable : ", nullptr },
    { "\nCalificador de C.U.I.T. ó Documento ... \n"
      "'C' .... CUIT\n"
      "'0' .... LE\n"
      "'1' .... LC\n"
      "'2' .... DNI\n"
      "'3' .... Pasaporte\n"
      "'4' .... CI : ", nullptr },
    { nullptr, nullptr },
};

// The first answer picks a setting and the second gives its value, so the meaning of a letter
// depends on the setting: 'P' prints for '4' but cuts partially for '6'. For the settings shared
// with Config_Cf_By_Block the selector is one below the field position there: the paper cut is
// field 7 in the block and '6' here.
const Formatos Config_Cf_By_One[] = {
    { "Configuración a modificar ... \n"
      "'4' .... Impresión de CAMBIO $0.00\n"
      "'5' .... Impresión de leyendas opcionales\n"
      "'6' .... Corte de Papel\n"
      "'7' .... Impresión de marco\n"
      "'8' .... Re-Impresión de documentos cancelados : ", nullptr },
    { "Parámetro de la configuración a modificar ... \n"
      "CAMBIO $0.00 ..... 'P' - Imprime; Otros NO Imprime\n"
      "Leyend Opc.  ..... 'P' - Imprime; Otros NO Imprime\n"
      "Corte Papel  ..... 'F' - Corte Total; 'P' - Parcial; 'N' No corta\n"
      "Imp de marco ..... 'P' - Imprime; Otros NO Imprime\n"
      "Re-Impresión ..... 'P' - Re-Imprime Doc Cancelados; Otros NO Re-Impr. : ", nullptr },
    { nullptr, nullptr },
};

// These letters include 'M' and leave out the 'B' and 'C' of Set_Customer_Data, so the two lists
// can't be merged or swapped.
const Formatos Change_Iva_Resp[] = {
    { "Nueva Responsabilidad :\n"
      "'I' .... Inscripto\n"
      "'N' .... No Inscripto\n"
      "'E' .... Exento\n"
      "'A' .... No Responsable\n"
      "'M' .... Monotributo : ", nullptr },
    { nullptr, nullptr },
};

// Two rows use the second slot, a printf format. With %-40.40s a short name is padded on the right
// to 40 and a longer one is cut at 40, so a 4-letter name gets 36 spaces; %-20.20s does the same
// at 20. The eight fields come back in this order in Resp_GetInitData.
const Formatos Init_Eprom[] = {
    { "C.U.I.T. : ", nullptr },
    { "Nombre ó Razón Social : ", "%-40.40s" },
    { "MBM y Nro.de Serie : ", nullptr },
    { "Fecha de Inicializacion (AAMMDD): ", nullptr },
    { "Nro. de POS: ", nullptr },
    { "Fecha Inicio de Actividades (AAMMDD): ", nullptr },
    { "Ingresos Brutos : ", "%-20.20s" },
    { "Responsabilidad frente al IVA\n'I'-Insc; 'N'-NoInsc; 'E'-Exen; 'A'-NoResp : ", nullptr },
    { nullptr, nullptr },
};

// Answer labels: label k names result field k (the first field after the status words).

const char* const Resp_StatusRequest_Text[] = {
    "Número de último ticket emitido",                      // 1
    "Status auxiliar",                                      // 2
    "Número de último ticket-factura A emitido",            // 3
};
// The count, 3 here, comes from the array type, so a label added above needs no number changed.
// List has to be given the array itself: a plain pointer doesn't match its parameter and won't
// compile.
const LABELLIST Resp_StatusRequest = List(Resp_StatusRequest_Text);

// Label 4 names nothing useful but has to stay: without it the CAMBIO label would move to field 4,
// and the ones after it would be one off as well.
const char* const Resp_GetConfigData_Text[] = {
    "Límite obligación datos consumidor final",             // 1
    "Límite ticket-factura",                                // 2
    "Porcentaje IVA Responsable no inscripto",              // 3
    "Reservado",                                            // 4
    "Impresión CAMBIO $0.00",                               // 5
    "Impresión leyendas",                                   // 6
    "Tipo de corte del papel del ticket",                   // 7
};
const LABELLIST Resp_GetConfigData = List(Resp_GetConfigData_Text);

const char* const Resp_GetInitData_Text[] = {
    "CUIT",                                                 // 1
    "Razón Social",                                         // 2
    "Número de  Registro",                                  // 3
    "Fecha de inicialización",                              // 4
    "Número de PV",                                         // 5
    "Fecha inicio actividades",                             // 6
    "Número. Ingresos Brutos",                              // 7
    "Responsabilidad frente al IVA",                        // 8
};
const LABELLIST Resp_GetInitData = List(Resp_GetInitData_Text);

// Both fields count records, so the room left is field 1 minus field 2: 2000 in total with 350
// used leaves 1650.
const char* const Resp_HistoryCapacity_Text[] = {
    "Cantidad total de registros",                          // 1
    "Registros utilizados",                                 // 2
};
const LABELLIST Resp_HistoryCapacity = List(Resp_HistoryCapacity_Text);

// Serves the Z and the X closing, which share code 0x39, so field 1 is a Z or an X number
// depending on the row chosen. Fields 7 to 11 hold the same kinds of figures as fields 4 to 8 of
// Resp_GetWorkingMemory and 3 to 7 of Resp_GetDailyReport; an index can't be carried from one list
// to another.
const char* const Resp_DailyClose_Text[] = {
    "Nro. de Z ó X",                                        // 1
    "Cant. de documentos fiscales cancelados",              // 2
    "Cant. de documentos no-fiscales homologados",          // 3
    "Cant. de documentos no-fiscales",                      // 4
    "Cant. de tickets emitidos",                            // 5
    "Reservado",                                            // 6
    "Nro. últ. ticket / ticket-factura B/C emitidos",       // 7
    "Nro. últ. ticket-factura A emitido",                   // 8
    "Monto vendido",                                        // 9
    "Monto IVA",                                            // 10
    "Monto Impuestos Internos",                             // 11
};
const LABELLIST Resp_DailyClose = List(Resp_DailyClose_Text);

// The date and the Z number both come back, whichever of the two was given in Get_Daily_Report to
// find the closing.
const char* const Resp_GetDailyReport_Text[] = {
    "Fecha del cierre reportado",                           // 1
    "Nro. de Z del cierre reportado",                       // 2
    "Nro. últ. ticket / tick-fact. B/C del cierre",         // 3
    "Nro. último ticket-factura A reportado",               // 4
    "Monto vendido durante el cierre reportado",            // 5
    "IVA acumulado durante el cierre reportado",            // 6
    "Impuestos internos acumulados de la jornada fiscal",   // 7
};
const LABELLIST Resp_GetDailyReport = List(Resp_GetDailyReport_Text);

// Three counters precede the last document numbers, which puts sales in field 6, against field 9
// in the daily closing and field 5 in the stored report.
const char* const Resp_GetWorkingMemory_Text[] = {
    "Cantidad de tickets cancelados",                       // 1
    "Cantidad de documentos no fiscales emitidos",          // 2
    "Cantidad de documentos fiscales emitidos",             // 3
    "Ultimo ticket / ticket-factura B/C emitido",           // 4
    "Ultimo ticket-factura A emitido",                      // 5
    "Ventas acumuladas",                                    // 6
    "IVA acumulado",                                        // 7
    "Impuestos internos acumulados (porc. y fijos)",        // 8
};
const LABELLIST Resp_GetWorkingMemory = List(Resp_GetWorkingMemory_Text);

// Rows 'D' and 'E' share this list: 0x70 starts the IVA report and 0x71 fetches the rest, with the
// same names for the fields of both answers.
const char* const Resp_SendIva_Text[] = {
    "Número de registro",                                   // 1
    "Alícuota de IVA",                                      // 2
    "Monto de IVA / Percep",                                // 3
    "Monto impuestos internos porc. del ticket",            // 4
    "Monto de IVA no inscr. acumulado en el ticket",        // 5
    "Venta neta (sin IVA)",                                 // 6
};
const LABELLIST Resp_SendIva = List(Resp_SendIva_Text);

const char* const Resp_Subtotal_Text[] = {
    "Cantidad de items vendidos",                           // 1
    "Monto ventas",                                         // 2
    "Monto IVA",                                            // 3
    "Monto pagado (solo tras un pago parcial)",             // 4
    "IVA corresp. a responsable no inscripto",              // 5
};
const LABELLIST Resp_Subtotal = List(Resp_Subtotal_Text);

// One field covers two outcomes: paying 100.00 on a balance of 80.00 gives 20.00 of change, while
// paying 50.00 leaves 30.00 to pay.
const char* const Resp_TotalTender_Text[] = {
    "Vuelto o Monto faltante",                              // 1
};
const LABELLIST Resp_TotalTender = List(Resp_TotalTender_Text);

const char* const Resp_CloseDF_Text[] = {
    "Nro. del comprobante fiscal recién emitido",           // 1
};
const LABELLIST Resp_CloseDF = List(Resp_CloseDF_Text);

const char* const Resp_GetDateTime_Text[] = {
    "Fecha",                                                // 1
    "Hora",                                                 // 2
};
const LABELLIST Resp_GetDateTime = List(Resp_GetDateTime_Text);

const char* const Resp_GetHeaderTrailer_Text[] = {
    "Texto de header o trailer",                            // 1
};
const LABELLIST Resp_GetHeaderTrailer = List(Resp_GetHeaderTrailer_Text);

}  // namespace

// The key identifies a row; the code can't, as 0x39 serves both 'g' and 'h'. Key 0xFF marks the
// end, which code 0x00 couldn't do, since row 'J' has it too. The suffixes with D are split into
// two literals because a hex escape takes in every hex digit after it, and D is one. A const array
// at namespace scope is private to its file unless an earlier declaration makes it extern.
const COMMANDSET CommandSet_MX7[] = {
    // Key  Code  Description                                Form                     Suffix      Answer labels
    { '1', 0x2A, "Status Fiscal",                           nullptr,                 nullptr,    &Resp_StatusRequest    },
    { '2', 0x40, "Apertura de Documento Fiscal",            Open_Df,                 nullptr,    nullptr                },
    { '3', 0x41, "Impresión de Texto Fiscal",               Print_Fiscal_Text,       nullptr,    nullptr                },
    { '4', 0x42, "Impresión de Item",                       Print_Line_Item,         nullptr,    nullptr                },
    { '5', 0x54, "Recargo ó Descuento General",             General_Discount,        nullptr,    nullptr                },
    { '6', 0x55, "Operación sobre último Item",             Last_Item_Discount,      nullptr,    nullptr                },
    { '7', 0x6D, "Bonific/Recargo/Envases",                 Return_Recharge,         nullptr,    nullptr                },
    { '8', 0x60, "Percepciones",                            Perceptions,             nullptr,    nullptr                },
    { '9', 0x61, "Carga IVA No Inscripto",                  Charge_Non_Reg_Tax,      nullptr,    nullptr                },
    { 'a', 0x43, "Subtotal  ",                              Subtotal,                nullptr,    &Resp_Subtotal         },
    { 'b', 0x44, "Pago",                                    Total_Tender,            nullptr,    &Resp_TotalTender      },
    { 'c', 0x45, "Cierre de Documento Fiscal",              nullptr,                 nullptr,    &Resp_CloseDF          },
    { 'd', 0x48, "Apertura de Documento NO Fiscal",         nullptr,                 nullptr,    nullptr                },
    { 'e', 0x49, "Impresión Texto NO Fiscal",               Print_Non_Fiscal_Text,   nullptr,    nullptr                },
    { 'f', 0x4A, "Cierre de Documento NO Fiscal",           nullptr,                 nullptr,    nullptr                },
    { 'g', 0x39, "Cierre Diario Z",                         nullptr,                 "\x1c" "Z", &Resp_DailyClose       },
    { 'h', 0x39, "Cierre Diario X",                         nullptr,                 "\x1c" "X", &Resp_DailyClose       },
    { 'i', 0x3A, "Reporte Diario por Fecha",                Daily_Close_By_Date,     "\x1c" "D", nullptr                },
    { 'j', 0x3B, "Reporte Diario por Z",                    Daily_Close_By_Z_Num,    "\x1c" "D", nullptr                },
    { 'k', 0x3A, "Reporte Global por Rango de Fechas",      Daily_Close_By_Date,     "\x1c" "T", nullptr                },
    { 'l', 0x3B, "Reporte Global por Z",                    Daily_Close_By_Z_Num,    "\x1c" "T", nullptr                },
    { 'm', 0x3C, "Leer Cierre Z",                           Get_Daily_Report,        nullptr,    &Resp_GetDailyReport   },
    { 'n', 0x37, "Capacidad de Cierres Z",                  nullptr,                 nullptr,    &Resp_HistoryCapacity  },
    { 'o', 0x68, "DNFH Farmacias",                          Form_DNFHFarmacias,      nullptr,    nullptr                },
    { 'p', 0x69, "DNFH Reparto",                            Form_DNFHReparto,        nullptr,    nullptr                },
    { 'q', 0x47, "Abrir DNF en slip",                       nullptr,                 nullptr,    nullptr                },
    { 'r', 0x62, "Carga de datos de cliente",               Set_Customer_Data,       nullptr,    nullptr                },
    { 's', 0x5D, "Carga de líneas de Fantasía",             Set_Fantasy_Name,        nullptr,    nullptr                },
    { 't', 0x5D, "Carga de lineas de Header / Trailer",     Set_Header_Trailer,      nullptr,    nullptr                },
    { 'u', 0x5E, "Leer lineas de Header / Trailer",         Get_Header_Trailer,      nullptr,    &Resp_GetHeaderTrailer },
    { 'v', 0x58, "Cambio de Fecha y Hora",                  Set_Date_Time,           nullptr,    nullptr                },
    { 'w', 0x59, "Leer Fecha y Hora",                       nullptr,                 nullptr,    &Resp_GetDateTime      },
    { 'x', 0x63, "Cambio de Responsabilidad frente al IVA", Change_Iva_Resp,         nullptr,    nullptr                },
    { 'y', 0x65, "Carga Configuracion CF",                  Config_Cf_By_Block,      nullptr,    nullptr                },
    { 'z', 0x64, "Carga Configuracion CF Individual",       Config_Cf_By_One,        nullptr,    nullptr                },
    { 'A', 0x5A, "Carga Codigo de Barras",                  Set_Bar_Code,            nullptr,    nullptr                },
    { 'B', 0x66, "Leer Configuracion CF",                   nullptr,                 nullptr,    &Resp_GetConfigData    },
    { 'C', 0x67, "Leer Estado de la Memoria de Trabajo",    nullptr,                 nullptr,    &Resp_GetWorkingMemory },
    { 'D', 0x70, "Inicio Reporte Informacion IVA",          nullptr,                 nullptr,    &Resp_SendIva          },
    { 'E', 0x71, "Resto Reporte Informacion IVA",           nullptr,                 nullptr,    &Resp_SendIva          },
    { 'F', 0x6A, "Datos de Voucher 1",                      Form_SetVoucher1,        nullptr,    nullptr                },
    { 'G', 0x6B, "Datos de Voucher 2",                      Form_SetVoucher2,        nullptr,    nullptr                },
    { 'H', 0x6C, "Imprimir Voucher",                        Form_PrintVoucher,       nullptr,    nullptr                },
    { 'I', 0x7B, "Apertura de Cajon",                       nullptr,                 nullptr,    nullptr                },
    { 'J', 0x00, "Mensaje a Display",                       nullptr,                 nullptr,    nullptr                },
    { 'K', 0x50, "Avance de Papel RECEIPT",                 Form_FeedReceiptJournal, nullptr,    nullptr                },
    { 'L', 0x51, "Avance de Papel JOURNAL",                 Form_FeedReceiptJournal, nullptr,    nullptr                },
    { 'M', 0x52, "Avance de Papel REC/JOUR",                Form_FeedReceiptJournal, nullptr,    nullptr                },
    { 'N', 0x4B, "Corte de Papel DNF",                      nullptr,                 nullptr,    nullptr                },
    { 'W', 0x7A, "Formateo de Memoria Fiscal",              nullptr,                 nullptr,    nullptr                },
    { 'X', 0xB0, "Inicializacion de Memoria Fiscal",        Init_Eprom,              nullptr,    nullptr                },
    { 'Y', 0x73, "Leer datos Inicializacion",               nullptr,                 nullptr,    &Resp_GetInitData      },
    { 0xFF, 0x00, "",                                       nullptr,                 nullptr,    nullptr                },
};
