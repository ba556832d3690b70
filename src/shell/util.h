// Small shared helpers: the program-wide random generator, bit tables, string
// routines of the command language, timers and the search time limit, counting
// new trees into the tree buffer, and the version banner.
#pragma once
#include <cstdint>

// --- helper state -------------------------------------------------------------------
inline uint32_t riduda_seed = 1;          // state of the program-wide generator
inline int ranseed = 1;                   // the seed setting (0 = clock); "rseed"
inline unsigned char tmems[65536];        // set bits of every 16-bit value; built at start
inline signed char lobix[256];            // lowest set bit of a byte (8 for 0)
inline signed char hibix[256];            // highest set bit of a byte (-1 for 0)
inline double startime = 0;               // start of the current command
inline double progstartime = 0;           // start of the program
inline int mytimeout = 0;                 // search time limit in seconds; "timeout"
inline int doing_a_search = 0;            // a search runs
inline int userstop = 0;                  // 0 go on, 1 stop requested, 3 time is out; reset each command
inline int interrupted_search = 0;        // a slave's master asked it to stop searching
inline int admit_inner_typos = 0;         // brevcomp also accepts near misses

int riduda_rand();
void randinit();
void make_bit_tables();
int fmems(uint32_t w);
int flobix(uint32_t w);
int fhibix(uint32_t w);
char* namov(const char* src, char* dst);
char* strend(char* s);
int strlength(const char* s);
char* setb(int n, int value, char* p);
char* identb(int n, int first, char* p);
int brevcomp(const char* word, const char* name);
int namecomp(const char* a, const char* b);
int namediff(const char* a, const char* b);
void timeset(double* t);
double now_seconds();
double lapsed(double t);
const char* timestring();
int timeisout();
void trinc(const char* name, int grow);
void assigntgroups(const char* name, int first, int end);
void versioncom();
