// Session settings commands: output sinks and the log file, echo and timing,
// taxon and tree display, interruption and paging, the random seed, quoted
// text, the working directory and the number of trees kept.
#pragma once

// --- settings state (others live with the module that reads them) ----------------------
inline char logfilename[2048];            // name of the open log file; "log"
inline unsigned char quick_randomization = 0; // random lists by the quick method; "rseed ! -"
inline unsigned char literal_quotes = 0;  // "quote" keeps line structure; "lquote = -"
inline unsigned char allow_ascii_conversions = 0; // "&N" in quoted text gives character N; "lquote [ ]"
inline unsigned char quote_to_stderr = 0; // quoted text also goes to standard error; "lquote > <"
inline unsigned char send_to_base = 0;    // "tread" puts absent taxa at the tree base; "absincl"
inline unsigned char narrow_tree = 0;     // narrow tree diagrams; "naked ]", wide again "naked ["

void echoit(const char* name, const char* prefix);
void set_inittime();
int istrueslash(int consume);
void wstr(int width, char* text);
const char* ctostr(int ch);

void keepcom();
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
void quotecom();
void lquotecom();
void cdircom();
