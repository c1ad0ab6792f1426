// Command table, forms and answer labels of the Vexo family (Versions 3 and 4).
#include "protocol/commands.h"

#include <cstddef>

// The tables are laid out as the command sets read, one row a line.
// clang-format off
namespace {

// Describes the commands of another printer family as data: CommandSet_Vexo at the end lists them
// row by row and points to the prompt arrays and label lists built above it. A form is read by
// pointer up to its null row, while a label list carries the count that List takes from the array
// type, so either can grow without a size to update. Several settings have a write command and a
// read command whose prompts and labels follow the same order and have to be changed together.
// Keys don't carry over from CommandSet_MX7: 'W' formats the fiscal memory there and initialises
// here.
template <std::size_t N>
constexpr LABELLIST List(const char* const (&labels)[N]) { return { static_cast<int>(N), labels }; }

// Forms: the prompts of each field, in command order; "\n" ends a screen line.

const Formatos Print_Fiscal_Text_K50[] = {
    { "Texto Fiscal : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { nullptr, nullptr },
};

// The fields match those of General_Discount_K50, but the amount has six integer digits here and
// nine there, so the forms aren't interchangeable. 'M' and 'm' have opposite effects, which rules
// out changing the case of the answer.
const Formatos Last_Item_Discount_K50[] = {
    { "Descripción : ", nullptr },
    { "Monto (XXXXXX.XX) : ", nullptr },
    { "Calificador ( 'M'-Recargo; 'm'-Descuento ) : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { "Monto ('T'-Total; Otro-Base Imponible ): ", nullptr },
    { nullptr, nullptr },
};

// Field 1 is the rate, not the description as in Print_Line_Item_K50, so values prepared for one
// form can't be passed by position to the other.
const Formatos Perceptions_K50[] = {
    { "Alícuota de IVA (XX.XX) : ", nullptr },
    { "Descripción : ", nullptr },
    { "Monto (XXXXXX.XX) : ", nullptr },
    { nullptr, nullptr },
};

// The amount is the only field; the second row is no field but the end of the form.
const Formatos Charge_Non_Reg_Tax_K50[] = {
    { "Monto (XXXXXX.XX) : ", nullptr },
    { nullptr, nullptr },
};

// Only 'P' prints the subtotal; any other value asks for no printing. The figures in the answer
// are named by Resp_Subtotal_K50.
const Formatos Subtotal_K50[] = {
    { "Calificador de Impresión ('P'-Imprime; Otro no imprime ) : ", nullptr },
    { "Descripción : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { nullptr, nullptr },
};

// The amount has the nine-digit mask of General_Discount_K50, not the six-digit one of a single
// item, so it has room for the total of a document with many items.
const Formatos Total_Tender_K50[] = {
    { "Descripción : ", nullptr },
    { "Monto (XXXXXXXXX.XX): ", nullptr },
    { "Calificador de Pago ('T'-Pago; 'C'-Cancelación): ", nullptr },
    { "Identificador de Display : ", nullptr },
    { nullptr, nullptr },
};

// Rows 'i' and 'k' both point here and both have code 0x3A, so the suffix alone separates the
// daily report from the global one. The whole of January 2024 is entered as 240101 and 240131.
const Formatos Daily_Close_By_Date_K50[] = {
    { "Fecha Inicial (AAMMDD): ", nullptr },
    { "Fecha Final  (AAMMDD) : ", nullptr },
    { nullptr, nullptr },
};

// The counterpart of the date form for code 0x3B, used by rows 'j' and 'l'. The prompts say
// nothing of daily or global, because that choice is already made by the key.
const Formatos Daily_Close_By_Z_Num_K50[] = {
    { "Nro. de Z Inicial : ", nullptr },
    { "Nro. de Z Final : ", nullptr },
    { nullptr, nullptr },
};

// The value comes first and its kind second, so the first field can't be interpreted until the 'T'
// or 'Z' is known. Row 'm' gets back the fields named in Resp_GetDailyReport_K50, which start with
// both the date and the number of the closing.
const Formatos Get_Daily_Report_K50[] = {
    { "Fecha (AAMMDD) o Nro. de Z : ", nullptr },
    { "Calificador ('T': Fecha, 'Z': Zeta) : ", nullptr },
    { nullptr, nullptr },
};

const Formatos Print_Non_Fiscal_Text_K50[] = {
    { "Texto No Fiscal : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { nullptr, nullptr },
};

// Row 'w' writes these lines with code 0x5F and row 'D' reads them back with 0x92 through
// Get_Fantasy_Name_K50. Both forms count the lines as 1 and 2, and have to go on doing so.
const Formatos Set_Fantasy_Name_K50[] = {
    { "Línea ( 1~2 ) : ", nullptr },
    { "Texto de Línea : ", nullptr },
    { nullptr, nullptr },
};

const Formatos Set_Header_Trailer_K50[] = {
    { "Línea ( 1~10-Encabezado; 11~20-Cierre ) : ", nullptr },
    { "Texto de Línea : ", nullptr },
    { nullptr, nullptr },
};

// In the third field 'N' turns the digits on, not off: it prints the numbers, and any other answer
// leaves them out. The last field then chooses between printing the code with 'P' and programming
// it with 'G'.
const Formatos Set_Bar_Code_K50[] = {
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

// Covers seven of the settings in Set_Config_Full_K50, in the same order but starting at field 3
// of that form: the paper cut is field 7 here and field 9 there. Resp_GetConfigData_K50 names the
// same seven when they are read.
const Formatos Config_Cf_By_Block_K50[] = {
    { "Límite Tique Factura a Cosumidor Final (XXXXXX.XX) : ", nullptr },
    { "Limite de Ticket Factura Otros (XXXXXX.XX) : ", nullptr },
    { "Porcentaje IVA No Inscripto (XX.XX) : ", nullptr },
    { "Copias de Factura (1~3) : ", nullptr },
    { "Leyenda CAMBIO $0.00 ( 'P'-Imprime;Otros No Imprime ) : ", nullptr },
    { "Leyendas Con.Final, Ing Brut, etc.\n'P'-Imprime; Otros No Imprime :", nullptr },
    { "Corte de papel ... \n'F'-Total; 'P'-Parcial; 'N'-No Corta :", nullptr },
    { nullptr, nullptr },
};

// The number is on the 1 to 20 scale of Set_Header_Trailer_K50, so asking for 11 returns the first
// trailer line.
const Formatos Get_Header_Trailer_K50[] = {
    { "Línea ( 1~10-Encabezado; 11~20-Cierre ) : ", nullptr },
    { nullptr, nullptr },
};

// Two fields of six digits each. Seven in the morning is 070000; without its leading zero it no
// longer fits the mask, and the digits can't be split into hours, minutes and seconds as intended.
const Formatos Set_Date_Time_K50[] = {
    { "Fecha (AAMMDD) : ", nullptr },
    { "Hora  (HHMMSS) : ", nullptr },
    { nullptr, nullptr },
};

// Case carries meaning: 'A' opens an invoice and 'a' a receipt, and 'B' and 'b' differ likewise,
// so the answer must not be folded to one case. Debit notes are opened here with 'D' and 'E', but
// credit notes go through Open_DNFH_K50 as 'R' and 'S'.
const Formatos Open_Df_K50[] = {
    { "Tipo de documento a abrir : \n"
      "'A' ..... Factura A\n"
      "'B' ..... Factura B/C\n"
      "'a' ..... Recibo A\n"
      "'b' ..... Recibo B/C\n"
      "'D' ..... Nota de Débito A\n"
      "'E' ..... Nota de Débito B/C : ", nullptr },
    { "\nEstación de Impresión :\n"
      "'T' ..... Ticket/Factura\n"
      "'S' ..... Slip : ", nullptr },
    { nullptr, nullptr },
};

// The first character of the internal tax field selects its kind: 0.12345 is a coefficient for a
// percentage tax, +0.4563 one for a fixed tax, $3.4567 a fixed tax and %2.456 a percentage, so the
// symbol can't be stripped from the input. Because the prompt itself contains '%', it has to be
// printed as plain text and not passed to printf as the format. The amount takes four decimals,
// against two in Return_Recharge_K50.
const Formatos Print_Line_Item_K50[] = {
    { "Descripción : ", nullptr },
    { "Cantidad (XXX.XXXXXXXXXX) : ", nullptr },
    { "Monto (XXXXXX.XXXX) : ", nullptr },
    { "Tasa de IVA (XX.XX) : ", nullptr },
    { "\nOperación \n"
      "'m' ..... Negativa\n"
      "'M' ..... Positiva : ", nullptr },
    { "\nCoeficiente de Impuestos Internos :\n"
      "0.nnnnnnnn .......... (ej: 0.12345) Coef. 'K' para imp. internos porcent.\n"
      "[+]0.nnnnnnnn ....... (ej: +0.4563) Coef. 'K' para imp. internos fijos\n"
      "[$]nnnnnn.nnnnnnnn .. (ej: $3.4567) Imp. internos fijos\n"
      "[%]nnnnnn.nnnnnnnn .. (ej: %2.456)  Imp. internos porcentuales : ", nullptr },
    { "\nIdentificador de Display : ", nullptr },
    { "\nMonto \n"
      "'T' ..... Total\n"
      "Otro: Base Imponible : ", nullptr },
    { nullptr, nullptr },
};

const Formatos General_Discount_K50[] = {
    { "Descripción : ", nullptr },
    { "Monto (XXXXXXXXX.XX) : ", nullptr },
    { "Calificador ( 'M'-Recargo; 'm'-Descuento ) : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { "Monto ('T'-Total; Otro-Base Imponible ): ", nullptr },
    { nullptr, nullptr },
};

// The internal tax prompt repeats the text in Print_Line_Item_K50, with the same four notations,
// so a change in the notation has to be made in both, and its '%' calls for the same care when
// printing. Only 'B' in the last field means a rebate or surcharge; every other value stands for
// containers.
const Formatos Return_Recharge_K50[] = {
    { "Descripción : ", nullptr },
    { "Monto (XXXXXX.XX) : ", nullptr },
    { "Tasa de IVA (XX.XX) : ", nullptr },
    { "Calificador ( 'M'-Recargo; 'm'-Descuento ) : ", nullptr },
    { "\nCoeficiente de Impuestos Internos :\n"
      "0.nnnnnnnn .......... (ej: 0.12345) Coef. 'K' para imp. internos porcent.\n"
      "[+]0.nnnnnnnn ....... (ej: +0.4563) Coef. 'K' para imp. internos fijos\n"
      "[$]nnnnnn.nnnnnnnn .. (ej: $3.4567) Imp. internos fijos\n"
      "[%]nnnnnn.nnnnnnnn .. (ej: %2.456)  Imp. internos porcentuales : ", nullptr },
    { "Identificador de Display : ", nullptr },
    { "Monto ('T'-Total; Otro-Base Imponible ): ", nullptr },
    { "Tipo de Operacion ('B'-Bonif/Recargo; Otro-Envases ): ", nullptr },
    { nullptr, nullptr },
};

// A space is a valid document type here, meaning unspecified, so a blank answer must not be
// dropped or trimmed away. 'C' depends on its field: final consumer in field 3, CUIT in field 4.
// Field 5, the business address, has no counterpart in the MX7 form, which ends at field 4.
const Formatos Set_Customer_Data_K50[] = {
    { "Nombre ó Razón Social : ", nullptr },
    { "C.U.I.T. ó Documento : ", nullptr },
    { "\nResponsabilidad frente al IVA ... \n"
      "'I' .... Inscripto\n"
      "'N' .... No Inscripto\n"
      "'E' .... Exento\n"
      "'B' .... Bienes de Uso\n"
      "'C' .... Consumidor Final\n"
      "'M' .... Responsable Monotributo\n"
      "'A' .... No Responsable : ", nullptr },
    { "\nCalificador de C.U.I.T. ó Documento ... \n"
      "'C' .... CUIT\n"
      "'0' .... LE\n"
      "'1' .... LC\n"
      "'2' .... DNI\n"
      "'3' .... Pasaporte\n"
      "'4' .... CI\n"
      "' ' .... Documento no especificado : ", nullptr },
    { "\nDomicilio Comercial (50 caracteres) : ", nullptr },
    { nullptr, nullptr },
};

// The first two fields steer the command itself: whether to print a report, and whether to load
// defaults for parameters left out. The settings start at field 3, so field k here is label k - 2
// in Resp_GetConfigFull_K50: the number of copies is field 6 here and label 4 there. A setting
// added to one list needs its place in the other.
const Formatos Set_Config_Full_K50[] = {
    { "Calif. de Impresión de Reporte: ...\n'P'-Imprime; Otros No Imprime : ", nullptr },
    { "Calif. de Carga Default en Parámetros Ausentes ... \n'P'-Carga; Otros NO Carga : ", nullptr },
    { "Límite para Consumidor Final sin Documentación (XXXXXXXXX.XX) : ", nullptr },
    { "Límite para Ticket Factura A (XXXXXXXXX.XX) : ", nullptr },
    { "Porcentaje de IVA NO inscripto (XX.XX) : ", nullptr },
    { "Número de Copias de DF ...\n"
      "'0' - No Copias \n"
      "'1' - Original \n"
      "'2' - Duplicado \n"
      "'3' - Triplicado \n"
      "'4' - Cuadruplicado : ", nullptr },
    { "Calif. de impresión de CAMBIO $0.00 \n'P'-Imprime; Otros NO Imprime : ", nullptr },
    { "Calif. de impresión de leyendas opcionales \n'P'-Imprime; Otros NO Imprime : ", nullptr },
    { "Calif. de impresión de tipo de corte de papel ...\n'F'-Total; 'P'-Parcial; 'N'-NO Corta : ", nullptr },
    { "Calif. de impresión de marco \n'P'-Imprime;Otros NO Imprime : ", nullptr },
    { "Calif. de Re-Impresión de documentos cancelados \n"
      "por corte de energía ... \n"
      "'P'-Re-Imprime; Otros NO Re-Imprime : ", nullptr },
    { "Descripción del Medio de Pago para Saldo \n(80 caracteres) : ", nullptr },
    { "Sonido\n'P' ... Habilita; Otros NO Habilita : ", nullptr },
    { nullptr, nullptr },
};

// The option numbers are only a reading aid; the character in quotes is the answer. These
// characters follow each other in ASCII, so option n is '3' plus n: option 7 is 0x33 + 7 = 0x3A,
// which is ':', and option 8 is ';'. The second field takes its meaning from the first: 'P' prints
// for '4' and cuts partially for '6', while ':' expects free text of up to 80 characters.
const Formatos Config_Cf_By_One_K50[] = {
    { "Configuración a modificar ... \n"
      "Opcion 1: '4' ... Impresión de CAMBIO $0.00\n"
      "Opcion 2: '5' ... Impresión de leyendas opcionales\n"
      "Opcion 3: '6' ... Corte de Papel\n"
      "Opcion 4: '7' ... Impresión de marco\n"
      "Opcion 5: '8' ... Re-Impresión de documentos cancelados\n"
      "Opcion 6: '9' ... Número de copias de documento\n"
      "Opcion 7: ':' ... Descripción de pago para saldo\n"
      "Opcion 8: ';' ... Sonido : ", nullptr },
    { "\nDe acuerdo a la opción anterior, seleccione el parámetro\n"
      "de la configuración a modificar ... \n"
      "Param Opcion 1:  'P' ... Imprime; Otros NO Imprime\n"
      "Param Opcion 2:  'P' ... Imprime; Otros NO Imprime\n"
      "Param Opcion 3:  'F' ... Corte Total; 'P' ... Parcial; 'N' ... No corta\n"
      "Param Opcion 4:  'P' ... Imprime; Otros NO Imprime\n"
      "Param Opcion 5:  'P' ... Re-Imprime Doc Cancelados; Otros NO Re-Impr.\n"
      "Param Opcion 6:  '0' ... No permite\n"
      "                 '1' ... Original  '2' ... Duplicado\n"
      "                 '3' ... Triplic   '4' ... Cuadruplicado\n"
      "Param Opcion 7:  Descripción de hasta 80 caracteres\n"
      "Param Opcion 8:  'P' ... Habilita Sonido; Otros No habilita : ", nullptr },
    { nullptr, nullptr },
};

// The five letters are those of field 8 in Init_Eprom_K50, so both prompts have to change
// together. Set_Customer_Data_K50 also offers 'B' and 'C', which are no answers here.
const Formatos Change_Iva_Resp_K50[] = {
    { "Nueva Responsabilidad \n"
      "'I' ... Responsable Inscripto\n"
      "'N' ... Responsable No Inscripto\n"
      "'E' ... Exento\n"
      "'M' ... Reponsable Monotributo\n"
      "'A' ... No Responsable : ", nullptr },
    { nullptr, nullptr },
};

// Only the two free text fields have a format. In printf terms the minus aligns left, the first
// number is the least width and the one after the dot the most, so a 46-character name loses its
// last 6 and a 30-character one gains 10 spaces. These counts are in bytes, so in UTF-8 an
// accented letter uses up two of the 40.
const Formatos Init_Eprom_K50[] = {
    { "C.U.I.T. : ", nullptr },
    { "Nombre ó Razón Social : ", "%-40.40s" },
    { "MBM y Nro.de Serie : ", nullptr },
    { "Fecha de Inicializacion (AAMMDD): ", nullptr },
    { "Nro. de POS: ", nullptr },
    { "Fecha Inicio de Actividades (AAMMDD): ", nullptr },
    { "Ingresos Brutos : ", "%-20.20s" },
    { "Responsabilidad frente al IVA\n"
      "'I' ... Responsable Inscripto\n"
      "'N' ... Responsable No Inscripto\n"
      "'E' ... Exento\n"
      "'M' ... Reponsable Monotributo\n"
      "'A' ... No Responsable : ", nullptr },
    { nullptr, nullptr },
};

// A logo is loaded by repeating code 0x90 with a changing first field: 'I' begins, 'C' continues
// and 'F' ends, in that order. The bitmap goes as text, two hex characters for each byte, so byte
// 0x4D becomes 4 and D, and a piece of 60 bytes takes 120 characters. Row 'u' resets the logo with
// a code of its own, 0x91.
const Formatos Set_Logo_Custom_K50[] = {
    { "Calificador de Tipo de Información ... \n"
      "'I' ... Comienzo de carga del logotipo.\n"
      "'C' ... Carga logotipo en curso.\n"
      "'F' ... Fin de carga del logotipo : ", nullptr },
    { "\nDatos del archivo .BMP del logotipo ... \n"
      "(Cada byte del archivo se desglosa en 2 bytes (hexa) en\n"
      "donde uno tiene el nibble superior y el otro el nibble inferior) : ", nullptr },
    { nullptr, nullptr },
};

// These letters are document kinds, not menu keys: 'r' is a remito here, while key 'r' in the
// table adds a quotation item. The kind decides which item command fits: 'r' and 's' go with key
// 'p', 't' and 'U' with key 'q', and 'u' with key 'r'. Case separates 'S' from 's' and 'U' from
// 'u'. Key 's' closes the document.
const Formatos Open_DNFH_K50[] = {
    { "Calificador de Tipo de DNFH : ... \n"
      "'R' .... Nota de crédito A\n"
      "'S' .... Nota de crédito B/C\n"
      "'r' .... Remito\n"
      "'s' .... Orden de salida\n"
      "'t' .... Resumen de cuenta\n"
      "'u' .... Cotización\n"
      "'x' .... Recibo X\n"
      "'U' .... Cargo a la habitación : ", nullptr },
    { "\nEstación de Impresión :\n"
      "'T' ..... Ticket/Factura\n"
      "'S' ..... Slip : ", nullptr },
    { "\nNúmero de documento fiscal NO homologado : ", nullptr },
    { nullptr, nullptr },
};

// For use after row 'o' has opened a remito or an exit order and before row 's' closes it. There
// is a quantity, with up to four decimals, but no price field. '0' is the default for the display
// field and leaves the display as it is.
const Formatos Item_Remito_K50[] = {
    { "Descripción de Item (108 caracteres) : ", nullptr },
    { "Cantidad (XXX.XXXX) : ", nullptr },
    { "Calificador de Campo de Display ... \n"
      "'0' .... No Modifica (default)\n"
      "'1' .... Escribe en display\n"
      "'2' .... Incrementa cantidad de repeticiones : ", nullptr },
    { nullptr, nullptr },
};

// The side of an entry is given by its position, not by a sign: a charge of 500.00 goes in field 4
// and a payment of 500.00 in field 5. Swapping these two rows would reverse the balance of an
// account.
const Formatos Item_Sumary_K50[] = {
    { "Fecha del comprobante (AAMMDD) : ", nullptr },
    { "Número del comprobante (20 caracteres) :", nullptr },
    { "Descripción del comprobante : ", nullptr },
    { "Monto Debe  (XXXXXXXXX.XX) : ", nullptr },
    { "Monto Haber (XXXXXXXXX.XX) : ", nullptr },
    { "Calificador de campo de display ... \n"
      "'0' .... No modifica (default)\n"
      "'1' .... Escribe en el display\n"
      "'2' .... Incrementa cantidad de repeticiones : ", nullptr },
    { nullptr, nullptr },
};

// A quotation line is text only: with no field for quantity or amount, figures have to be written
// within the 120 characters of the description.
const Formatos Item_Quotation_K50[] = {
    { "Descripción de Item (hasta 120 caracteres) : ", nullptr },
    { "Calificador de campo de Display ... \n"
      "'0' .... No Modifica\n"
      "'1' .... Escribe en display\n"
      "'2' .... Incrementa cantidad de repeticiones : ", nullptr },
    { nullptr, nullptr },
};

// The prompt reads the same as in GetRemitNumLine_K50. The code of the row, 0x92 or 0x94, and not
// the form, decides which set of lines is read.
const Formatos Get_Fantasy_Name_K50[] = {
    { "Número de línea ( '1' - '2' ) : ", nullptr },
    { nullptr, nullptr },
};

// Row 'y' writes a line with code 0x93 and row 'F' reads it back with 0x94. The 20-character limit
// stands only in the prompt; no format in the second slot cuts a longer text.
const Formatos SetRemitNumLine_K50[] = {
    { "Número de línea ( '1' - '2' ) : ", nullptr },
    { "Texto de línea (20 caracteres) : ", nullptr },
    { nullptr, nullptr },
};

const Formatos GetRemitNumLine_K50[] = {
    { "Número de línea ( '1' - '2' ) : ", nullptr },
    { nullptr, nullptr },
};

// Unlike the header, fantasy and remito forms, this one asks for no line number, so a given line
// can't be addressed through it.
const Formatos Set_Receipt_Info_K50[] = {
    { "Texto de línea (hasta 106 caracteres) : ", nullptr },
    { nullptr, nullptr },
};

// Answer labels: label k names result field k (the first field after the status words).

const char* const Resp_DailyClose_K50_Text[] = {
    "Número de Reporte",                                    // 1
    "Número de DF Cancelados",                              // 2
    "Número de DNFH Emitidos",                              // 3
    "Número de DNF Emitidos",                               // 4
    "Número de DF Emitidos",                                // 5
    "Reservado",                                            // 6
    "Número de último Documento B/C",                       // 7
    "Número de último Documento A",                         // 8
    "Monto Acumulado de Ventas de DF",                      // 9
    "Monto Acumulado de IVA de DF",                         // 10
    "Monto Acumulado de II de DF",                          // 11
    "Monto Acumulado de Percep. de DF",                     // 12
    "Monto Acumulado de IVA No Insc de DF",                 // 13
    "Número de última nota de crédito B/C",                 // 14
    "Número de última nota de crédito A",                   // 15
    "Monto Acumulado de Créditos de NC",                    // 16
    "Monto Acumulado de IVA de NC",                         // 17
    "Monto Acumulado de II de NC",                          // 18
    "Monto Acumulado de Percep. de NC",                     // 19
    "Monto Acumulado de IVA No Insc de NC",                 // 20
    "Número de último remito",                              // 21
};
// Rows 'g' and 'h' both point here. The first eleven positions hold the same kinds of figures as
// the MX7 list; 12 and 13 complete the totals of the fiscal documents, 14 to 20 cover the credit
// notes with totals of their own, and 21 is the last remito. The reserved label 6 keeps those
// after it on their fields.
const LABELLIST Resp_DailyClose_K50 = List(Resp_DailyClose_K50_Text);

// From field 4 on, this follows the daily closing with an offset of 3: sales are field 6 here and
// 9 there, and the last remito is 18 here and 21 there. A figure inserted in one list breaks that
// match unless the other gets it too.
const char* const Resp_GetWorkingMemory_K50_Text[] = {
    "Número de DF Cancelados",                              // 1
    "Número de DNF Emitidos",                               // 2
    "Número de DF Emitidos",                                // 3
    "Número de último Documento B/C",                       // 4
    "Número de último Documento A",                         // 5
    "Monto Acumulado de Ventas de DF",                      // 6
    "Monto Acumulado de IVA de DF",                         // 7
    "Monto Acumulado de II de DF",                          // 8
    "Monto Acumulado de Percep. de DF",                     // 9
    "Monto Acumulado de IVA No Insc de DF",                 // 10
    "Número de última nota de crédito B/C",                 // 11
    "Número de última nota de crédito A",                   // 12
    "Monto Acumulado de Créditos de NC",                    // 13
    "Monto Acumulado de IVA de NC",                         // 14
    "Monto Acumulado de II de NC",                          // 15
    "Monto Acumulado de Percep. de NC",                     // 16
    "Monto Acumulado de IVA No Insc de NC",                 // 17
    "Número de último remito",                              // 18
};
const LABELLIST Resp_GetWorkingMemory_K50 = List(Resp_GetWorkingMemory_K50_Text);

// The open command returns a document number of its own, which the MX7 table has no labels for.
// The close command has a separate list, Resp_CloseDF_K50, so each can change alone.
const char* const Resp_OpenDF_K50_Text[] = {
    "Número de documento fiscal recién emitido",            // 1
};
const LABELLIST Resp_OpenDF_K50 = List(Resp_OpenDF_K50_Text);

const char* const Resp_Subtotal_K50_Text[] = {
    "Cantidad de items vendidos",                           // 1
    "Monto acumulado de ventas",                            // 2
    "Monto acumulado de IVA",                               // 3
    "Monto pagado parcial",                                 // 4
    "Monto acumulado de IVA No Inscripto",                  // 5
};
const LABELLIST Resp_Subtotal_K50 = List(Resp_Subtotal_K50_Text);

// The field is change when the payment covers the balance and a remaining debt when it doesn't.
// The label can't tell which, so the amount paid has to be compared with the balance.
const char* const Resp_TotalTender_K50_Text[] = {
    "Vuelto o monto por saldar",                            // 1
};
const LABELLIST Resp_TotalTender_K50 = List(Resp_TotalTender_K50_Text);

const char* const Resp_CloseDF_K50_Text[] = {
    "Número del documento fiscal recién emitido",           // 1
};
const LABELLIST Resp_CloseDF_K50 = List(Resp_CloseDF_K50_Text);

// Fields 3 to 17 are fields 7 to 21 of the daily closing, an offset of 4: sales are field 5 here
// and 9 there. The counts of cancelled and issued documents aren't in this answer, which opens
// with the date and number of the closing.
const char* const Resp_GetDailyReport_K50_Text[] = {
    "Fecha de cierre Z reportado",                          // 1
    "Número de cierre Z reportado",                         // 2
    "Número de último Documento B/C",                       // 3
    "Número de último Documento A",                         // 4
    "Monto Acumulado de Ventas de DF",                      // 5
    "Monto Acumulado de IVA de DF",                         // 6
    "Monto Acumulado de II de DF",                          // 7
    "Monto Acumulado de Percep. de DF",                     // 8
    "Monto Acumulado de IVA No Insc de DF",                 // 9
    "Número de última nota de crédito B/C",                 // 10
    "Número de última nota de crédito A",                   // 11
    "Monto Acumulado de Créditos de NC",                    // 12
    "Monto Acumulado de IVA de NC",                         // 13
    "Monto Acumulado de II de NC",                          // 14
    "Monto Acumulado de Percep. de NC",                     // 15
    "Monto Acumulado de IVA No Insc de NC",                 // 16
    "Número de último remito",                              // 17
};
const LABELLIST Resp_GetDailyReport_K50 = List(Resp_GetDailyReport_K50_Text);

const char* const Resp_HistoryCapacity_K50_Text[] = {
    "Cantidad total de registros de cierre Z",              // 1
    "Registros de cierre Z utilizados",                     // 2
};
const LABELLIST Resp_HistoryCapacity_K50 = List(Resp_HistoryCapacity_K50_Text);

// Same wording as Resp_CloseDNFH_K50, but a separate list: row 'o' uses this one on opening and
// row 's' the other on closing.
const char* const Resp_OpenDNFH_K50_Text[] = {
    "Número del DNFH recién emitido",                       // 1
};
const LABELLIST Resp_OpenDNFH_K50 = List(Resp_OpenDNFH_K50_Text);

const char* const Resp_CloseDNFH_K50_Text[] = {
    "Número del DNFH recién emitido",                       // 1
};
const LABELLIST Resp_CloseDNFH_K50 = List(Resp_CloseDNFH_K50_Text);

// The labels follow the eight prompts of Init_Eprom_K50 in order, so row 'X' lets the values
// entered through row 'W' be compared field by field.
const char* const Resp_GetInitData_K50_Text[] = {
    "Número de CUIT",                                       // 1
    "Nombre o razón social",                                // 2
    "Código de registro",                                   // 3
    "Fecha de inicialización",                              // 4
    "Número de POS",                                        // 5
    "Fecha de Inicio de Actividades",                       // 6
    "Ingresos Brutos",                                      // 7
    "Responsabilidad frente al IVA",                        // 8
};
const LABELLIST Resp_GetInitData_K50 = List(Resp_GetInitData_K50_Text);

// A single label still goes through List, which gives it a count of 1, so a one-field answer needs
// no special case in the table.
const char* const Resp_GetFantasyName_K50_Text[] = {
    "Texto de Línea",                                       // 1
};
const LABELLIST Resp_GetFantasyName_K50 = List(Resp_GetFantasyName_K50_Text);

const char* const Resp_GetHeaderTrailer_K50_Text[] = {
    "Texto de Línea",                                       // 1
};
const LABELLIST Resp_GetHeaderTrailer_K50 = List(Resp_GetHeaderTrailer_K50_Text);

const char* const Resp_GetRemitNumLine_K50_Text[] = {
    "Texto de Línea",                                       // 1
};
const LABELLIST Resp_GetRemitNumLine_K50 = List(Resp_GetRemitNumLine_K50_Text);

// These seven labels are also the first seven of Resp_GetConfigFull_K50, in the same order, so a
// correction to one list belongs in the other. Label 4 is the number of copies, a position the MX7
// list only reserves.
const char* const Resp_GetConfigData_K50_Text[] = {
    "Límite para consumidor final sin document.",           // 1
    "Límite para ticket factura A",                         // 2
    "Porcentaje de IVA No Inscripto",                       // 3
    "Número de copias de documentos",                       // 4
    "Calificador de impresión de 'CAMBIO $0.00",            // 5
    "Calificador de impresión de leyendas opcionales",      // 6
    "Calificador de tipo de corte de papel",                // 7
};
const LABELLIST Resp_GetConfigData_K50 = List(Resp_GetConfigData_K50_Text);

// Labels 8 to 11 are what the shorter answer lacks: the frame, the reprint after a power cut, the
// payment text for the balance and the sound. The answer starts at the consumer limit, with no
// label for the two leading fields of Set_Config_Full_K50.
const char* const Resp_GetConfigFull_K50_Text[] = {
    "Límite para consumidor final sin document.",           // 1
    "Límite para ticket factura A",                         // 2
    "Porcentaje de IVA No Inscripto",                       // 3
    "Número de copias de documentos",                       // 4
    "Calificador de impresión de 'CAMBIO $0.00",            // 5
    "Calificador de impresión de leyendas opcionales",      // 6
    "Calificador de tipo de corte de papel",                // 7
    "Calificador de impresión de marco",                    // 8
    "Calif. de re-impresión por corte de energía",          // 9
    "Descripción del Medio de Pago para Saldo",             // 10
    "Sonido",                                               // 11
};
const LABELLIST Resp_GetConfigFull_K50 = List(Resp_GetConfigFull_K50_Text);

const char* const Resp_GetDateTime_K50_Text[] = {
    "Fecha",                                                // 1
    "Hora",                                                 // 2
};
const LABELLIST Resp_GetDateTime_K50 = List(Resp_GetDateTime_K50_Text);

// The first three positions keep the order of the MX7 list, so the auxiliary status sits between
// the B/C number and the A number. Fields 4 to 7 are additions at the end, which leaves the
// earlier positions unmoved.
const char* const Resp_StatusRequest_K50_Text[] = {
    "Número de último documento B/C",                       // 1
    "Estado auxiliar del controlador fiscal",               // 2
    "Número de último documento A",                         // 3
    "Estado de documento",                                  // 4
    "Número de última nota de crédito B/C",                 // 5
    "Número de última nota de crédito A",                   // 6
    "Número de último remito",                              // 7
};
const LABELLIST Resp_StatusRequest_K50 = List(Resp_StatusRequest_K50_Text);

// Labels 4 to 6 are marked as applying to records 1 and 3, so the record number in field 1 has to
// be read before those fields are used. Row 'N' starts the sequence with 0x70 and row 'O' asks for
// the next record with 0x71, so 'O' makes sense only after 'N'.
const char* const Resp_SendIva_K50_Text[] = {
    "Número de registro",                                   // 1
    "Alicuota IVA",                                         // 2
    "Monto acumulado de IVA / Percepciones",                // 3
    "Monto acumulado de II (para reg 1/3)",                 // 4
    "Monto acumulado de IVA No Insc. (para reg 1/3)",       // 5
    "Monto acumulado de venta neta (BI, para reg 1/3 )",    // 6
};
const LABELLIST Resp_SendIva_K50 = List(Resp_SendIva_K50_Text);

// Row 'Q' asks for nothing and has no form; the number of the copy comes back as the only labelled
// field.
const char* const Resp_Copy_K50_Text[] = {
    "Número de copia del documento",                        // 1
};
const LABELLIST Resp_Copy_K50 = List(Resp_Copy_K50_Text);

}  // namespace

// Keys have to stay unique, because they alone tell apart rows such as 'i' and 'k', which share
// both code 0x3A and form. A null pointer means there is no form, suffix or label list for that
// command. The row with key 0xFF closes the table, so new commands go above it. The suffix with D
// must stay in two literals, or D would be read as a third digit of the hex escape; Z, X and T are
// no hex digits and would survive joining.
const COMMANDSET CommandSet_Vexo[] = {
    // Key  Code  Description                                    Form                       Suffix      Answer labels
    { '1', 0x2A, "Status Fiscal",                               nullptr,                   nullptr,    &Resp_StatusRequest_K50    },
    { '2', 0x40, "Apertura de Documento Fiscal",                Open_Df_K50,               nullptr,    &Resp_OpenDF_K50           },
    { '3', 0x41, "Impresión de Texto Fiscal",                   Print_Fiscal_Text_K50,     nullptr,    nullptr                    },
    { '4', 0x42, "Impresión de Item",                           Print_Line_Item_K50,       nullptr,    nullptr                    },
    { '5', 0x54, "Recargo ó Descuento General",                 General_Discount_K50,      nullptr,    nullptr                    },
    { '6', 0x55, "Operación sobre último Item",                 Last_Item_Discount_K50,    nullptr,    nullptr                    },
    { '7', 0x6D, "Bonific/Recargo/Envases",                     Return_Recharge_K50,       nullptr,    nullptr                    },
    { '8', 0x60, "Percepciones",                                Perceptions_K50,           nullptr,    nullptr                    },
    { '9', 0x61, "Carga IVA No Inscripto",                      Charge_Non_Reg_Tax_K50,    nullptr,    nullptr                    },
    { 'a', 0x43, "Subtotal  ",                                  Subtotal_K50,              nullptr,    &Resp_Subtotal_K50         },
    { 'b', 0x44, "Pago",                                        Total_Tender_K50,          nullptr,    &Resp_TotalTender_K50      },
    { 'c', 0x45, "Cierre de Documento Fiscal",                  nullptr,                   nullptr,    &Resp_CloseDF_K50          },
    { 'd', 0x48, "Apertura de Documento NO Fiscal / SLIP",      nullptr,                   nullptr,    nullptr                    },
    { 'e', 0x49, "Impresión Texto NO Fiscal",                   Print_Non_Fiscal_Text_K50, nullptr,    nullptr                    },
    { 'f', 0x4A, "Cierre de Documento NO Fiscal",               nullptr,                   nullptr,    nullptr                    },
    { 'g', 0x39, "Cierre Diario Z",                             nullptr,                   "\x1c" "Z", &Resp_DailyClose_K50       },
    { 'h', 0x39, "Cierre Diario X",                             nullptr,                   "\x1c" "X", &Resp_DailyClose_K50       },
    { 'i', 0x3A, "Reporte Diario por Fecha",                    Daily_Close_By_Date_K50,   "\x1c" "D", nullptr                    },
    { 'j', 0x3B, "Reporte Diario por Z",                        Daily_Close_By_Z_Num_K50,  "\x1c" "D", nullptr                    },
    { 'k', 0x3A, "Reporte Global por Rango de Fechas",          Daily_Close_By_Date_K50,   "\x1c" "T", nullptr                    },
    { 'l', 0x3B, "Reporte Global por Z",                        Daily_Close_By_Z_Num_K50,  "\x1c" "T", nullptr                    },
    { 'm', 0x3C, "Leer Cierre Z",                               Get_Daily_Report_K50,      nullptr,    &Resp_GetDailyReport_K50   },
    { 'n', 0x37, "Capacidad de Cierres Z",                      nullptr,                   nullptr,    &Resp_HistoryCapacity_K50  },
    { 'o', 0x80, "Apertura de Documento NO Fiscal Homologado",  Open_DNFH_K50,             nullptr,    &Resp_OpenDNFH_K50         },
    { 'p', 0x82, "Item Remito / Orden Salida",                  Item_Remito_K50,           nullptr,    nullptr                    },
    { 'q', 0x83, "Item Resumen Cuenta / Cargo Habitación",      Item_Sumary_K50,           nullptr,    nullptr                    },
    { 'r', 0x84, "Item Cotización",                             Item_Quotation_K50,        nullptr,    nullptr                    },
    { 's', 0x81, "Cierre Documento NO Fiscal Homologado",       nullptr,                   nullptr,    &Resp_CloseDNFH_K50        },
    { 't', 0x90, "Carga Logotipo Cliente",                      Set_Logo_Custom_K50,       nullptr,    nullptr                    },
    { 'u', 0x91, "Reset Logotipo Cliente",                      nullptr,                   nullptr,    nullptr                    },
    { 'v', 0x62, "Datos de Cliente para Tique Factura",         Set_Customer_Data_K50,     nullptr,    nullptr                    },
    { 'w', 0x5F, "Programar Línea Nombre de Fantasía",          Set_Fantasy_Name_K50,      nullptr,    nullptr                    },
    { 'x', 0x5D, "Programar Línea de Encabezado ó Cierre ",     Set_Header_Trailer_K50,    nullptr,    nullptr                    },
    { 'y', 0x93, "Carga Información Líneas de Remito",          SetRemitNumLine_K50,       nullptr,    nullptr                    },
    { 'z', 0x5A, "Generar Código de Barras",                    Set_Bar_Code_K50,          nullptr,    nullptr                    },
    { 'A', 0x65, "Config. de Controlador Fiscal por Bloque",    Config_Cf_By_Block_K50,    nullptr,    nullptr                    },
    { 'B', 0x95, "Carga Configuración General Completa",        Set_Config_Full_K50,       nullptr,    nullptr                    },
    { 'C', 0x64, "Configuración Individual",                    Config_Cf_By_One_K50,      nullptr,    nullptr                    },
    { 'D', 0x92, "Reporte Información Líneas de Fantasía",      Get_Fantasy_Name_K50,      nullptr,    &Resp_GetFantasyName_K50   },
    { 'E', 0x5E, "Leer Línea de Encabezado ó Cierre",           Get_Header_Trailer_K50,    nullptr,    &Resp_GetHeaderTrailer_K50 },
    { 'F', 0x94, "Reporte Información Líneas Número de Remito", GetRemitNumLine_K50,       nullptr,    &Resp_GetRemitNumLine_K50  },
    { 'G', 0x66, "Leer Configuración de Controlador Fiscal",    nullptr,                   nullptr,    &Resp_GetConfigData_K50    },
    { 'H', 0x96, "Reporte Configuración General Completa",      nullptr,                   nullptr,    &Resp_GetConfigFull_K50    },
    { 'I', 0x58, "Cambio de Fecha y Hora",                      Set_Date_Time_K50,         nullptr,    nullptr                    },
    { 'J', 0x59, "Leer Fecha y Hora",                           nullptr,                   nullptr,    &Resp_GetDateTime_K50      },
    { 'K', 0x63, "Cambio Responsabilidad IVA",                  Change_Iva_Resp_K50,       nullptr,    nullptr                    },
    { 'L', 0x97, "Carga Líneas de Recibo",                      Set_Receipt_Info_K50,      nullptr,    nullptr                    },
    { 'M', 0x67, "Leer Memoria de Trabajo",                     nullptr,                   nullptr,    &Resp_GetWorkingMemory_K50 },
    { 'N', 0x70, "Comenzar Envío de Información de IVA",        nullptr,                   nullptr,    &Resp_SendIva_K50          },
    { 'O', 0x71, "Envío de Siguiente Información de IVA",       nullptr,                   nullptr,    &Resp_SendIva_K50          },
    { 'P', 0x98, "Cancelación General",                         nullptr,                   nullptr,    nullptr                    },
    { 'Q', 0x99, "Copia de Documento",                          nullptr,                   nullptr,    &Resp_Copy_K50             },
    { 'V', 0xA1, "Envia Encuesta (STATPRN)",                    nullptr,                   nullptr,    nullptr                    },
    { 'W', 0xB0, "Inicialización",                              Init_Eprom_K50,            nullptr,    nullptr                    },
    { 'X', 0x73, "Leer Datos de Inicialización",                nullptr,                   nullptr,    &Resp_GetInitData_K50      },
    { '+', 0x7F, "Leer Versión del Controlador",                nullptr,                   nullptr,    nullptr                    },
    { 0xFF, 0x00, "",                                           nullptr,                   nullptr,    nullptr                    },
};
