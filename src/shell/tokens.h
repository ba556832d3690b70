// Token readers of the command language, on top of gtch/ungtch.
#pragma once

inline char cmdname[2048];                // the last word read
inline int Namesize = 32;                 // bytes of a name, terminator included

int gtnb();
int peep();
int gotc(int ch);
void gott(int ch);
int gtnu();
double gtdouble();
int rdcmd();
int rdfilename();
int getdastr();
void rdstring();
int lengthcheck(const char* end);
void makelower(char* s);
void chk_strlen(const char* what, int len, int max);
