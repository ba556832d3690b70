// Progress reports on long work.
#pragma once

inline int report_status = 1;             // switch commands report their state; "report"

void erdil_forgood();
void dildit(int done, int total, const char* message);
void erdil();
