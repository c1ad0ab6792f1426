// Menu pages of both families: lines 2 onward of each page (the program draws the header line).
// Two columns: the left one from character 1, the right one from character 41.
#include "kolta/menus.h"

// The tables are laid out as the command sets read, one row a line.
// clang-format off
namespace {

// Each string is a whole screen row holding both columns, so adding a left entry means re-pairing
// the right-hand text of the rows below. Keys run down the left column first (1 to 9, a to f) and
// go on down the right one (g to s). Padding counts characters, not bytes: " e - Impresión Texto
// NO Fiscal" is 30 characters but 31 bytes in UTF-8, and takes 10 blanks to reach 40. The key
// letters are only text here; a COMMANDSET row carries its own Opcion, so a key changed in one
// place must be changed in the other.
const char* const Vexo_Pag1[] = {
    "Probador de Controladores Fiscales      PGDWN - Sig\n",
    "\n",
    "* Documentos Fiscales                   * Documentos de Auditoria\n",
    " 1 - Status Fiscal                       g - Cierre Diario 'Z'\n",
    " 2 - Abrir Documento Fiscal              h - Cierre Diario 'X'\n",
    " 3 - Texto Fiscal                        i - Reporte Diario por Rango de Fechas\n",
    " 4 - Venta de Item                       j - Reporte Diario por Rango de Z\n",
    " 5 - Descuento/Recargo General           k - Reporte Global por Rango de Fechas\n",
    " 6 - Descuento/Recargo Ultimo Item       l - Reporte Global por Rango de Z\n",
    " 7 - Bonif/Recargo/Envases               m - Reporte Cierre Z individual\n",
    " 8 - Percepciones                        n - Reporte Estado Cierres Diarios Z\n",
    " 9 - Carga IVA No Inscripto\n",
    " a - Subtotal\n",
    " b - Pago\n",
    " c - Cierre Documento Fiscal            * Documentos NO Fiscales Homologados\n",
    "                                         o - Apertura DNFH\n",
    "* Documentos NO Fiscales                 p - Item Remito / Orden Salida\n",
    " d - Abrir DNF / SLIP                    q - Item Resumen Cuenta / Cargo Hab.\n",
    " e - Impresión Texto NO Fiscal           r - Item Cotización\n",
    " f - Cierre DNF                          s - Cierre DNFH\n",
    nullptr,
};

// Keys continue from the first page, t to z and then A to K on the left, L to Q on the right. Case
// matters: t loads the customer logo here, while T on the third page sends an ACK. The second
// blank after "Leer" in rows such as D and E makes it as wide as "Carga", which keeps the words
// after it in line.
const char* const Vexo_Pag2[] = {
    "Probador de Controladores Fiscales      PGUP - Prev / PGDWN - Sig\n",
    "\n",
    "* Comandos de Configuración             * Comandos Adicionales\n",
    " t - Carga Logotipo Cliente              L - Carga Líneas Texto Recibo\n",
    " u - Reset Logotipo Cliente              M - Leer  Estado Memoria de Trabajo\n",
    " v - Carga Datos de Cliente              N - Inicio Reporte Información IVA\n",
    " w - Carga Inform. Líneas de Fantasía    O - Resto  Reporte Información IVA\n",
    " x - Carga línea Header/Trailer          P - Cancelación General\n",
    " y - Carga Inform. Líneas Número Remito  Q - Copia de Documentos\n",
    " z - Carga Código de Barras\n",
    " A - Carga Configur. General Original\n",
    " B - Carga Configur. General Completa\n",
    " C - Carga Configur. Individual\n",
    " D - Leer  Inform. Líneas de Fantasía\n",
    " E - Leer  línea Header/Trailer\n",
    " F - Leer  Inform. Líneas Número Remito\n",
    " G - Leer  Configur. General Original\n",
    " H - Leer  Configur. General Completa\n",
    " I - Cambio Fecha y Hora\n",
    " J - Leer Fecha y Hora\n",
    " K - Cambio Responsab. frente al IVA\n",
    nullptr,
};

// The last page offers only PGUP in its title row, so a page added after it would need that hint
// changed too. A row holding just "\n" is a visible blank line; only the null pointer ends the
// list.
const char* const Vexo_Pag3[] = {
    "Probador de Controladores Fiscales      PGUP - Prev\n",
    "\n",
    "* Comandos Internos\n",
    " / - Cambio de Velocidad\n",
    " + - Versión del Controlador\n",
    " $ - Repite último comando\n",
    " # - Set de comandos del impresor\n",
    " R - Programar Secuencia\n",
    " S - Fin/Ejecución Secuencia\n",
    "\n",
    "* Mantenimiento\n",
    " T - Enviar ACK\n",
    " U - Protocolo Nuevo\n",
    " V - STATPRN\n",
    "\n",
    "* Comandos de Fábrica\n",
    " W - Inicialización Memoria Fiscal\n",
    " ! - Baja Controlador Fiscal\n",
    " X - Leer Datos Inicialización\n",
    nullptr,
};

// The letters part from the Vexo ones after n: o, p and q name other documents here, so rows can't
// be copied between families by key alone. The row of key a also carries a right-hand heading,
// with 13 characters of text and 27 blanks before it.
const char* const MX7_Pag1[] = {
    "Probador de Controladores Fiscales      PGDWN - Sig\n",
    "\n",
    "* Documentos Fiscales                   * Documentos de Auditoria\n",
    " 1 - Status Fiscal                       g - Cierre Diario 'Z'\n",
    " 2 - Abrir Documento Fiscal              h - Cierre Diario 'X'\n",
    " 3 - Texto Fiscal                        i - Reporte Diario por Rango de Fechas\n",
    " 4 - Venta de Item                       j - Reporte Diario por Rango de Z\n",
    " 5 - Descuento/Recargo General           k - Reporte Global por Rango de Fechas\n",
    " 6 - Descuento/Recargo Ultimo Item       l - Reporte Global por Rango de Z\n",
    " 7 - Bonif/Recargo/Envases               m - Reporte Cierre Z individual\n",
    " 8 - Percepciones                        n - Reporte Estado Cierres Diarios Z\n",
    " 9 - Carga IVA No Inscripto\n",
    " a - Subtotal                           * Documentos NO Fiscales Homologados\n",
    " b - Pago                                o - DNFH Farmacias\n",
    " c - Cierre Documento Fiscal             p - DNFH Reparto\n",
    "\n",
    "* Documentos NO Fiscales                * Documentos NO Fiscales en SLIP\n",
    " d - Abrir DNF                           q - Abrir DNF en Slip\n",
    " e - Impresión Texto NO Fiscal\n",
    " f - Cierre DNF\n",
    nullptr,
};

// Letters run from r to z and A to N, then stop; O, P and Q appear on no MX7 page, which leaves R
// and S with the same meaning in both families.
const char* const MX7_Pag2[] = {
    "Probador de Controladores Fiscales      PGUP - Prev / PGDWN - Sig\n",
    "\n",
    "* Comandos de Configuración             * Impresión de Voucher\n",
    " r - Carga Datos de Cliente              F - Datos de Voucher 1\n",
    " s - Carga Inform. Líneas de Fantasía    G - Datos de Voucher 2\n",
    " t - Carga línea Header/Trailer          H - Imprimir Voucher\n",
    " u - Leer  línea Header/Trailer\n",
    " v - Cambio Fecha y Hora                * Comandos Varios\n",
    " w - Leer Fecha y Hora                   I - Apertura Cajón\n",
    " x - Cambio Responsab. frente al IVA     J - Mensaje a Display\n",
    " y - Carga Configuración CF              K - Avance Receipt\n",
    " z - Carga Configuración CF Individual   L - Avance Journal\n",
    " A - Carga Código de Barras              M - Avance Rec/Journ\n",
    " B - Leer  Configuración CF              N - Corte Papel DNF\n",
    "\n",
    "* Comandos Adicionales\n",
    " C - Leer  Estado Memoria de Trabajo\n",
    " D - Inicio Reporte Información IVA\n",
    " E - Resto  Reporte Información IVA\n",
    nullptr,
};

// W and X differ from Vexo in ways that matter: W formats the fiscal memory here and X initializes
// it, whereas on Vexo W initializes and X only reads the initialization data.
const char* const MX7_Pag3[] = {
    "Probador de Controladores Fiscales      PGUP - Prev\n",
    "\n",
    "* Comandos Internos\n",
    " $ - Repite último comando\n",
    " # - Set de comandos del impresor\n",
    " R - Programar Secuencia\n",
    " S - Fin/Ejecución Secuencia\n",
    "\n",
    "* Mantenimiento\n",
    " T - Enviar ACK\n",
    "\n",
    "* Comandos de Fábrica\n",
    " W - Formateo de Memoria Fiscal\n",
    " X - Inicialización Memoria Fiscal\n",
    " Y - Leer Datos Inicialización\n",
    " ! - Baja Controlador Fiscal\n",
    nullptr,
};

}  // namespace

// The pages have internal linkage and are reached through this array. Its order must match the
// PGUP and PGDWN hints in the title rows. A const array at namespace scope would be internal too,
// but the extern declaration in the included header makes it visible to other sources.
const char* const* const Comandos_Vexo[3] = { Vexo_Pag1, Vexo_Pag2, Vexo_Pag3 };
// Same type and length as the Vexo array, so one pointer type can select either family.
const char* const* const Comandos_MX7[3] = { MX7_Pag1, MX7_Pag2, MX7_Pag3 };
