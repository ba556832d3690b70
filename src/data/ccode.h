// Character codes: "ccode" and "ckeep", the ccode text, and the rule printer.
#pragma once

void ccodecom();
void store_ccode();
void ckeepcom();                          // "ckeep": store_ccode once the command is read
void reset_ccode();
void display_charcodes();
[[noreturn]] void cantchangesankoffstatus();
