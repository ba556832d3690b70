// The memory arena: one block used as two stacks (low end growing up, high end
// growing down), with a stack of lock tags that keep memory past a command.
#pragma once
#include "shell/shell_state.h"
#include <cstddef>
#include <cstdint>

// --- allocation --------------------------------------------------------------
// The error of a request the arena cannot meet: the command's name, " - out of ram ...".
[[noreturn]] void out_of_ram();
void* loram(uint32_t n);
// Filled with 0 (with 0xFF bytes); a stop signal is taken while a large block is filled.
void* zloram(uint32_t n);
void* fulloram(uint32_t n);
void* hiram(uint32_t n);
void* zhiram(uint32_t n);
// Memory at the high end that belongs to the memory of a lock taken earlier,
// as if it had been allocated before the lock: for what must live as long as
// the data but is added to them later. Possible only while neither a later
// lock nor an unlocked request holds memory at the high end (as between
// commands); null when it is not possible or there is no room.
void* hiram_under_lock(int* tag, uint32_t n);
void** loray(uint32_t rows, uint32_t cols, uint32_t width);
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
// The bytes of count items: a size past the 32-bit requests of the arena is
// out of ram, never a request cut to its low bits.
template <class T> uint32_t item_bytes(uint32_t count)
{
    uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    if (bytes > UINT32_MAX) out_of_ram();
    return static_cast<uint32_t>(bytes);
}
template <class T> T* lo_alloc(uint32_t count) { return static_cast<T*>(loram(item_bytes<T>(count))); }
template <class T> T* zlo_alloc(uint32_t count) { return static_cast<T*>(zloram(item_bytes<T>(count))); }
template <class T> T* hi_alloc(uint32_t count) { return static_cast<T*>(hiram(item_bytes<T>(count))); }

// --- restorers ---------------------------------------------------------------
// A restorer (a destructor that puts something back) runs also while an error
// unwinds, after the error's clean-up, which may already have given back the
// memory it would release; it must not throw. These release only what is
// still there to release: the low (high) end back to a mark between the floor
// (ceiling) and the end, a lock that is still held; else they do nothing.
void loset_if_valid(char* mark) noexcept;
void hiset_if_valid(char* mark) noexcept;
void wipetag_if_held(int* tag) noexcept;

// Releases the arena's low end back to where it was when built.
struct low_mark {
    char* at = losegis();
    ~low_mark() { loset_if_valid(at); }
};

// The clean-up after a command (trees converted back from a search, the
// hooks of an error) needs a little memory, also when the command ran out of
// it: that much is kept back from every other request. A data set sets the
// size; a cleanup_ram object opens the reserve while it lives.
void keep_cleanup_reserve(uint64_t bytes);
struct cleanup_ram {
    int saved;
    cleanup_ram();
    ~cleanup_ram();
};

// --- locks -------------------------------------------------------------------
void lockram(int* tag);
void freelock(int* tag);
void wipetag(int* tag);
void ram_refresh();
// The lock (tag value) is the latest one and nothing was taken from the
// arena since it was taken: releasing it gives back its own memory only.
bool lock_is_latest(int tag);
char* lock_low_end(int tag);   // low end recorded by a lock entry (tag value)
char* lock_high_end(int tag);  // high end recorded by a lock entry

// --- the arena itself ---------------------------------------------------------
void ramset();
void ram_autoreset(uint64_t bytes);
// The free room that ram_autoreset(bytes) would leave: the block less what a
// new arena keeps for itself (end guard, clean-up reserve, typo tables).
uint64_t ram_room_after_reset(uint64_t bytes);
void reset_ram_measure();
void showram();
void ramreset();               // "mxram"
void ram_free_block();         // returns the block to the system (process end)
// The block taken out of the arena (which is left without one), with its
// size; and a block so taken made the arena again, the one in use returned
// to the system: a caller that sets an arena aside keeps the pages it used.
char* ram_take_block(uint64_t& bytes);
void ram_adopt_block(char* block, uint64_t bytes);

// Checks the arena invariants: ends inside the block, aligned, floors and
// ceilings ordered, every lock entry ordered and owned by its tag. Returns an
// empty string when all hold, else what is wrong.
const char* ram_check();
