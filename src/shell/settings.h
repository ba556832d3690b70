// Session settings commands: output sinks and the log file, echo and timing,
// taxon and tree display, interruption and paging, the random seed, quoted
// text, the working directory and the number of trees kept.
#pragma once
#include "shell/shell_state.h"

void echoit(const char* name, const char* prefix);
void set_inittime();
int istrueslash(int consume);
void wstr(int width, char* text);
const char* ctostr(int ch);

void absinclcom();
void silentcom();
void beepcom();
void warncom();
void taxnamecom();
void breakcom();
void pausecom();
void watchcom();
void echocom();
void nakedcom();
void rseedcom();
void logcom();
// Closes the log file (buffered text written out first), which is standard
// error again after; false when it could not be written whole.
bool close_log_file();
// At the end of the program: the log is closed; one that could not be
// written whole is lost output (errors.h).
void close_log_at_end();
void quotecom();
void quote_text();                        // prints the text up to ';' as "quote" does
void lquotecom();
void cdircom();
