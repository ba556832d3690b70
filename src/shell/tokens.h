// Token readers of the command language, on top of gtch/ungtch.
#pragma once
#include "shell/shell_state.h"

int gtnb();
int peep();
int gotc(int ch);
void gott(int ch);
int gtnu();
// gtnu, also giving the character that ended the number (a blank or line end
// is taken, anything else is left to read), or -1 when there is no number.
int gtnu_ended(int* end);
// gtnu_ended without the cut at 2147483647, for callers that refuse larger
// numbers: at most 15 digits.
long long gtnu_wide(int* end = nullptr);
double gtdouble();
int rdcmd();
int rdfilename();
int getdastr(int also_stop = 0);       // a name up to a blank, punctuation or also_stop
void rdstring();
// After an opening single quote: the quoted text up to its closing quote (a
// doubled quote stands for one), cut to size-1 characters, into buffer; a line
// end before the closing quote is an error. Returns the length stored.
int read_quoted_name(char* buffer, int size);
int lengthcheck(const char* end);
void makelower(char* s);
void chk_strlen(const char* what, int len, int max);
// A time as S, M:S or H:M:S, in seconds; dflt (or -1) when no digit follows.
int get_time_string(int dflt);
int get_time_string();
