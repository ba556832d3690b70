// Token readers of the command language, on top of gtch/ungtch.
#pragma once
#include "shell/shell_state.h"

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
