// The memory arena: one block used as two stacks (low end growing up, high end
// growing down), with a stack of lock tags that keep memory past a command.
#pragma once
#include <cstddef>
#include <cstdint>

struct ram_lock_rec {
    int* tag;    // the owner's lock-tag variable
    char* lo;    // low end when the lock was taken
    char* hi;    // high end when the lock was taken
};

constexpr int MAXLOCKS = 50;

// --- arena state -----------------------------------------------------------
inline char* memseg = nullptr;            // start of the block (null until ramset)
inline char* botram = nullptr;            // same as memseg
inline uint64_t Minram = 16777216;        // block size; 16 MB at start, "mxram N" changes it
inline char* topram = nullptr;            // memseg + Minram - 16
inline char* loseg = nullptr;             // next free byte of the low stack
inline char* minseg = nullptr;            // low floor: low end at the last lock
inline char* hiseg = nullptr;             // lowest byte in use by the high stack
inline char* maxeg = nullptr;             // high ceiling: high end at the last lock
inline int autoset_ram = 1;               // grow the arena when a data set needs it; "mxram [ ]"
inline double ram_x_proportion = 0;       // proportion of expected memory for data; "mxram *F"
inline int allow_extra_sch_mem = 1;       // searches keep 5% extra; "mxram + -"
inline uint64_t maxramused = 0;           // peak use in this command; reset by the loop
inline uint64_t maxram_so_far = 0;        // peak use over all commands
inline int measure_RAM = 0;               // print RAM use with the time report
inline ram_lock_rec ram_locks[MAXLOCKS + 1]; // entry 0: the empty arena
inline int num_locks = 0;                 // locks taken (0..50)

// Lock tags. Each is set by the subsystem that locks under it; they are
// declared here, with the arena, because its memory report names them and
// rebuilding the arena clears them all. Locks are taken in this order.
inline int datonlytag = 0;                // data: the data only
inline int datatag = 0;                   // data: data, tree buffer and groups
inline int cnamestag = 0;                 // data: character and state names
inline int consttag = 0;                  // trees: the constraint definitions
inline int opttag = 0;                    // optim: the optimization memory
inline int schtag = 0;                    // search: the search buffers
inline int admit_typos = 0;               // typo matching on; also the lock of its tables
// Not locks: flags that the arena's rebuild clears with them.
inline int ccodetag = 0;                  // data: 0 means derived values must be recomputed
inline int sanktag = 0;                   // optim: step-matrix tables are current
inline int packtag = 0;                   // search: packed data are current

// --- allocation --------------------------------------------------------------
void* loram(uint32_t n);
void* zloram(uint32_t n);
void* fulloram(uint32_t n);
void* hiram(uint32_t n);
void* zhiram(uint32_t n);
void** loray(uint32_t rows, uint32_t cols, uint32_t width);
void** hiray(uint32_t rows, uint32_t cols, uint32_t width);
void* uniloralloc(void* p, uint32_t oldn, uint32_t newn, uint32_t size);
void locraso(void** p, uint32_t oldrows, uint32_t newrows, uint32_t cols, uint32_t width);
void** loralloc(void** p, uint32_t rows, uint32_t oldcols, uint32_t newcols, uint32_t width);
void loset(char* mark);
void hiset(char* mark);
char* losegis();
char* hisegis();
uint64_t vailram();
uint64_t used_ram();
uint64_t ram_in_use();

// Typed conveniences over the byte allocators.
template <class T> T* lo_alloc(uint32_t count) { return static_cast<T*>(loram(count * sizeof(T))); }
template <class T> T* zlo_alloc(uint32_t count) { return static_cast<T*>(zloram(count * sizeof(T))); }
template <class T> T* hi_alloc(uint32_t count) { return static_cast<T*>(hiram(count * sizeof(T))); }

// --- locks -------------------------------------------------------------------
void lockram(int* tag);
void freelock(int* tag);
void wipetag(int* tag);
void ram_refresh();
char* lock_low_end(int tag);   // low end recorded by a lock entry (tag value)

// --- the arena itself ---------------------------------------------------------
void ramset();
void ram_autoreset(uint64_t bytes);
void reset_ram_measure();
void showram();
void ramreset();               // "mxram"
void ram_free_block();         // returns the block to the system (process end)

// Checks the arena invariants: ends inside the block, aligned, floors and
// ceilings ordered, every lock entry ordered and owned by its tag. Returns an
// empty string when all hold, else what is wrong.
const char* ram_check();
