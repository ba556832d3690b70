// Tracked memory of C scripts: the allocation functions scripts call, the
// slot table that frees what a script left behind, and stacked layers of
// allocations (tagmem, freetag, freeall).
#pragma once
#include <cstddef>
#include <cstdint>

// Total bytes a script may hold at once while tracking is on; a request
// beyond it ends the script (a script that allocates in a loop would
// otherwise take the machine's memory).
constexpr size_t SCRIPT_MEMORY_LIMIT = size_t(1) << 30;

void initialize_safe_mem();               // start of a run
void free_all_safe_mem(int drop_table);   // 1: end of a run (the table goes too); 0: "freeall"
void free_tagged_mem(int tag);
int increase_cur_mem_tag();
// Live tracked blocks (tests).
size_t safe_mem_live_blocks();
int safe_mem_free_slot_count();

// The functions scripts call in place of the C library's.
void* script_malloc(size_t size);
void* script_calloc(size_t count, size_t size);
void* script_realloc(void* p, size_t size);
void script_free(void* p);
void script_freeall();
void script_freetag(int tag);
int script_tagmem();

// The bytes from p on that the script may write: the rest of the block
// holding p (none in a block the script has freed); else the rest of an
// array the current library call names (its size known to the compiler);
// else the rest of the script's global variable holding p (up to the next
// symbol); else the rest of the frame of the script function holding p on
// the stack (none outside the live frames of script code); else no bound
// (SIZE_MAX: memory the script did not get from the program).
enum class room_kind { block, freed, array, global, stack, none };
struct script_room {
    size_t bytes;
    room_kind kind;
};
script_room room_at(const void* p);
bool room_for(const void* p, size_t bytes);
// Inside a library function's body, before it reads or writes through a
// pointer of the script: a script error naming fn when bytes do not fit in
// the room at p. Every library function that fills an array calls it with
// the whole count first.
void need_room(const char* fn, const void* p, size_t bytes);
// count items of each bytes, SIZE_MAX when that does not fit in a size_t.
size_t count_bytes(size_t count, size_t each);
