// Progress reports on long work: the progress line on the terminal, progress
// lines recorded in the log of background runs, and the command "report".
#pragma once
#include "shell/shell_state.h"
#include <cstdint>

void dildit(int done, int total, const char* message);
void erdil();
void erdil_forgood();
void refresh_report();
void reportcom();
