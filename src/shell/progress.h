// Progress reports on long work.
#pragma once

inline int report_status = 1;             // switch commands report their state; "report"

void erdil();
void erdil_forgood();
