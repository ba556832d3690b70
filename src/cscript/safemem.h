// Tracked memory of C scripts: the allocation functions scripts call, the
// slot table that frees what a script left behind, and stacked layers of
// allocations (tagmem, freetag, freeall).
#pragma once
#include <cstddef>
#include <cstdint>

// Total bytes a script's blocks may cost at once (what the system takes for
// each block and the program's record of it, not only the bytes asked for);
// a request beyond it ends the script (a script that allocates in a loop
// would otherwise take the machine's memory).
constexpr size_t SCRIPT_MEMORY_LIMIT = size_t(1) << 30;
// What a block of size bytes costs against that limit.
size_t script_block_cost(size_t size);

void initialize_safe_mem();               // start of a run
void free_all_safe_mem(int drop_table);   // 1: end of a run (the table goes too); 0: "freeall"
void free_tagged_mem(int tag);
int increase_cur_mem_tag();
// Live tracked blocks, and what they and the records of freed memory cost (tests).
size_t safe_mem_live_blocks();
size_t safe_mem_live_cost();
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
// holding p (none in a block the script has freed, in a block's header or
// between blocks); else the rest of an array the current library call names
// (its size known to the compiler); else the rest of the script's variable
// holding p (global, or static in a function; none in a string literal or
// in the script's code); else the rest of the frame of the script function
// holding p on the stack (none outside the live frames of script code);
// else the rest of memory the program gave the script to write (the words
// of main's arguments, the C library's buffers of the time functions); else
// none.
enum class room_kind { block, freed, array, global, stack, literal, given, outside };
struct script_room {
    size_t bytes;
    room_kind kind;
};
script_room room_at(const void* p);
bool room_for(const void* p, size_t bytes);
// Inside a library function's body, before it reads bytes from p that the
// script gave it: a script error naming fn when they are not all the
// script's (a string literal may be read, up to its end).
void need_to_read(const char* fn, const void* p, size_t bytes);
// Memory the program gives the running script to write, bytes from p; a
// later room at the same place replaces it (a few dozen places at most).
// Forgotten when the run ends. Allocates nothing and never fails.
void give_script_room(const void* p, size_t bytes);
// Inside a library function's body, before it reads or writes through a
// pointer of the script: a script error naming fn when bytes do not fit in
// the room at p. Every library function that fills an array calls it with
// the whole count first.
void need_room(const char* fn, const void* p, size_t bytes);
// count items of each bytes, SIZE_MAX when that does not fit in a size_t.
size_t count_bytes(size_t count, size_t each);
