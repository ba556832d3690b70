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

// The bytes from p on that the script may write: the rest of the tracked
// block holding p (or of the untracked block p starts), else the rest of the
// script's global variable holding p (up to the next symbol), else the rest
// of the script's stack frames (where the size of one local array is not
// known: only the program's frames beyond are kept safe), else no bound
// (SIZE_MAX).
enum class room_kind { block, global, stack, none };
struct script_room {
    size_t bytes;
    room_kind kind;
};
script_room room_at(const void* p);
bool room_for(const void* p, size_t bytes);
// Inside a library function's body: a script error when fn would read or
// write more than the room at p.
void need_room(const char* fn, const void* p, size_t bytes);
// count items of each bytes, SIZE_MAX when that does not fit in a size_t.
size_t count_bytes(size_t count, size_t each);
