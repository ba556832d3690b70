// Session settings commands and the command echo.
#pragma once

void echoit(const char* name, const char* prefix);
void set_inittime();

inline char logfilename[2048];            // name of the open log file; "log"

int istrueslash(int consume);
void logcom();
