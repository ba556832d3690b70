// Small shared helpers: the program-wide random generator, bit tables, string
// routines of the command language, timers and the search time limit, counting
// new trees into the tree buffer, the version banner and the processor count.
#pragma once
#include "shell/shell_state.h"
#include <cstdint>

int riduda_rand();
// A draw from 0 to n - 1 (n up to 2^30), every value equally likely: the
// generator's numbers (15 bits, or two of them joined above 32768) past the
// last whole multiple of n are drawn again, where a plain remainder would
// favour the low values.
int riduda_below(int n);
void randinit();
void quick_randomlist(int n, short* list, int keep, int first);
void randomlist(int n, short* list, int first, const signed char* mask); // items whose mask is <= 0 go last
void make_bit_tables();
int fmems(uint32_t w);
int flobix(uint32_t w);
int fhibix(uint32_t w);
char* namov(const char* src, char* dst);
int brevcomp(const char* word, const char* name);
int namecomp(const char* a, const char* b);
int namediff(const char* a, const char* b);
// The processors this process may run on: its affinity mask (as a restriction
// by taskset, a batch system or a container sets it), else those online, else
// 1. The one count of the program: the expression "cpus", the counts of the
// parallel mode and the automatic number of landmark threads all read it.
int give_nprocs();
void timeset(double* t);
// The clock every timer reads (seconds of the wall clock). Tests of work
// driven by the clock (autosaves, time-outs) point it at a clock of their own
// and put it back.
extern double (*clock_seconds)();
double now_seconds();
double lapsed(double t);
const char* timestring();
// A time-out is in force for the work in hand: the command's own, or that
// of the sectorial search whose sectors' commands it runs among.
bool time_limit_set();
int timeisout();
void versioncom();
