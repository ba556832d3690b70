// Tracked memory of C scripts. Every block a script obtains while tracking is
// on carries an 8-byte header with its slot number (-1 when no slot was free)
// and is recorded by address, so that free and realloc accept only a block
// this run handed out and still holds: a second free of the same block, or a
// pointer the script made up, is refused without reading the memory it points
// to. The slot table keeps its free slots in a list in index order. With
// tracking off the blocks are the system allocator's own and stay allocated
// after the run, but their addresses are still kept for the run, so that a
// second free ends the script instead of corrupting the program's heap.
#include "cscript/safemem.h"
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "shell/errors.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <unordered_set>

namespace {
struct safe_mem_slot_rec {
    safe_mem_slot_rec* next;              // next free slot, or null
    safe_mem_slot_rec* prev;              // previous free slot, or null
    int64_t* block;                       // header of the tracked block; null: slot free
    int32_t tag;                          // layer when allocated; 0 when free
};

struct live_block {
    int slot;                             // -1: untracked (no slot was free)
    size_t size;                          // bytes the script asked for
};

// Per run: the table and the blocks, made at the start of a run and given
// back at its end or by the error path.
safe_mem_slot_rec* safe_mem_slots = nullptr;
int table_size = 0;
int lowest_safe_pico_mem_entry = -1;
int safe_mem_free_slots = 0;
int cur_mem_tag = 0;
size_t live_bytes = 0;
// By address, so that the block holding any address is found.
using live_map = std::map<void*, live_block>;
live_map& live()
{
    static live_map blocks;
    return blocks;
}

bool tracking() { return safe_mem_slots != nullptr; }

// The blocks of this run while tracking is off.
std::unordered_set<void*>& plain_blocks()
{
    static std::unordered_set<void*> blocks;
    return blocks;
}

void* keep_plain(void* p)
{
    if (p) plain_blocks().insert(p);
    return p;
}

std::unordered_set<void*>::iterator find_plain(void* p)
{
    auto it = plain_blocks().find(p);
    if (it == plain_blocks().end()) script_fail("call to free invalid pointer (freed before?)");
    return it;
}

void link_all_free()
{
    for (int i = 0; i < table_size; ++i) {
        safe_mem_slot_rec& s = safe_mem_slots[i];
        s.next = i + 1 < table_size ? &safe_mem_slots[i + 1] : nullptr;
        s.prev = i > 0 ? &safe_mem_slots[i - 1] : nullptr;
        s.block = nullptr;
        s.tag = 0;
    }
    safe_mem_free_slots = table_size;
    lowest_safe_pico_mem_entry = table_size ? 0 : -1;
}

// Rebuilds the free list in one pass in index order.
void relink_free_list()
{
    safe_mem_slot_rec* last_free = nullptr;
    safe_mem_free_slots = 0;
    lowest_safe_pico_mem_entry = -1;
    for (int i = 0; i < table_size; ++i) {
        safe_mem_slot_rec& s = safe_mem_slots[i];
        s.prev = last_free;
        if (!s.block) {
            if (last_free) last_free->next = &s;
            if (lowest_safe_pico_mem_entry < 0) lowest_safe_pico_mem_entry = i;
            ++safe_mem_free_slots;
            last_free = &s;
        }
    }
    // every slot's next is the nearest free slot above it
    safe_mem_slot_rec* next_free = nullptr;
    for (int i = table_size; i-- > 0;) {
        safe_mem_slot_rec& s = safe_mem_slots[i];
        s.next = next_free;
        if (!s.block) next_free = &s;
    }
}

// Records a new block (header h): the lowest free slot, or untracked.
void alloc_goes_in(int64_t* h, size_t size)
{
    int slot = -1;
    if (lowest_safe_pico_mem_entry >= 0) {
        slot = lowest_safe_pico_mem_entry;
        safe_mem_slot_rec& s = safe_mem_slots[slot];
        s.tag = cur_mem_tag;
        s.block = h;
        safe_mem_slot_rec* next = s.next;
        if (next) next->prev = nullptr;
        s.next = s.prev = nullptr;
        lowest_safe_pico_mem_entry = next ? static_cast<int>(next - safe_mem_slots) : -1;
        if (--safe_mem_free_slots == 0) lowest_safe_pico_mem_entry = -1;
    }
    *h = slot;
    live()[h + 1] = live_block{slot, size};
    live_bytes += size;
}

// Puts slot i back into the free list, after the nearest free slot below it.
void release_slot(int i)
{
    safe_mem_slot_rec& s = safe_mem_slots[i];
    s.block = nullptr;
    s.tag = 0;
    ++safe_mem_free_slots;
    if (lowest_safe_pico_mem_entry < 0) {
        s.next = s.prev = nullptr;
        lowest_safe_pico_mem_entry = i;
        return;
    }
    if (i < lowest_safe_pico_mem_entry) {
        safe_mem_slot_rec& head = safe_mem_slots[lowest_safe_pico_mem_entry];
        s.prev = nullptr;
        s.next = &head;
        head.prev = &s;
        lowest_safe_pico_mem_entry = i;
        return;
    }
    int below = i - 1;
    while (safe_mem_slots[below].block) --below;
    safe_mem_slot_rec& b = safe_mem_slots[below];
    s.prev = &b;
    s.next = b.next;
    if (b.next) b.next->prev = &s;
    b.next = &s;
}

// The record of block p (as the script sees it), or an error when this run
// did not hand it out or it was freed already.
live_map::iterator find_live(void* p)
{
    auto it = live().find(p);
    if (it == live().end()) script_fail("call to free invalid pointer (freed before?)");
    return it;
}

// Forgets block p (its record and slot) before it is freed or moved.
void alloc_goes_out(live_map::iterator it)
{
    live_bytes -= it->second.size;
    if (it->second.slot >= 0) release_slot(it->second.slot);
    live().erase(it);
}

void check_budget(size_t more)
{
    if (more > SCRIPT_MEMORY_LIMIT || live_bytes > SCRIPT_MEMORY_LIMIT - more)
        script_fail("Sorry, C-script used up its memory (%zu Mbytes)", SCRIPT_MEMORY_LIMIT >> 20);
}

int64_t* header_of(void* p) { return static_cast<int64_t*>(p) - 1; }
}  // namespace

void initialize_safe_mem()
{
    cur_mem_tag = 0;
    live().clear();
    plain_blocks().clear();
    live_bytes = 0;
    if (safe_pico_mem <= 0) return;
    safe_mem_slots = static_cast<safe_mem_slot_rec*>(malloc(sizeof(safe_mem_slot_rec) * safe_pico_mem));
    if (!safe_mem_slots)
        errmsg("Sorry, not enough memory to use safe memory handling in C-scripts available.\nTry turning safe "
               "handling off with \"runc [0;\" --to avoid memory leaks, this\nrequires all memory allocated within "
               "scripts to be freed before exitting script.\n");
    table_size = safe_pico_mem;
    link_all_free();
}

void free_all_safe_mem(int drop_table)
{
    if (!tracking()) {
        if (drop_table) plain_blocks().clear();
        return;
    }
    // every block this run handed out, untracked ones included
    for (auto& [p, b] : live()) free(header_of(p));
    live().clear();
    live_bytes = 0;
    if (drop_table) {
        free(safe_mem_slots);
        safe_mem_slots = nullptr;
        table_size = 0;
        lowest_safe_pico_mem_entry = -1;
        safe_mem_free_slots = 0;
        return;
    }
    link_all_free();
}

void free_tagged_mem(int tag)
{
    if (!tracking()) return;
    for (int i = 0; i < table_size; ++i) {
        safe_mem_slot_rec& s = safe_mem_slots[i];
        if (!s.block || s.tag < tag) continue;
        auto it = live().find(s.block + 1);
        if (it != live().end()) {
            live_bytes -= it->second.size;
            live().erase(it);
        }
        free(s.block);
        s.block = nullptr;
        s.tag = 0;
    }
    if (tag <= cur_mem_tag) cur_mem_tag = tag > 0 ? tag - 1 : 0;
    relink_free_list();
}

int increase_cur_mem_tag() { return ++cur_mem_tag; }
size_t safe_mem_live_blocks() { return live().size(); }
int safe_mem_free_slot_count() { return safe_mem_free_slots; }

void* script_malloc(size_t size)
{
    if (!tracking()) return keep_plain(malloc(size));
    check_budget(size);
    int64_t* h = static_cast<int64_t*>(malloc(size + sizeof(int64_t)));
    if (!h) return nullptr;
    alloc_goes_in(h, size);
    return h + 1;
}

void* script_calloc(size_t count, size_t size)
{
    if (!tracking()) return keep_plain(calloc(count, size));
    if (size && count > SCRIPT_MEMORY_LIMIT / size) check_budget(SCRIPT_MEMORY_LIMIT + 1);
    size_t bytes = count * size;
    check_budget(bytes);
    int64_t* h = static_cast<int64_t*>(calloc(1, bytes + sizeof(int64_t)));
    if (!h) return nullptr;
    alloc_goes_in(h, bytes);
    return h + 1;
}

void* script_realloc(void* p, size_t size)
{
    if (!tracking()) {
        if (!p) return keep_plain(malloc(size));
        auto it = find_plain(p);
        if (size == 0) {
            plain_blocks().erase(it);
            free(p);
            return nullptr;
        }
        void* q = realloc(p, size);
        if (!q) return nullptr;
        plain_blocks().erase(it);
        return keep_plain(q);
    }
    if (!p) return script_malloc(size);
    auto it = find_live(p);
    if (size == 0) {
        alloc_goes_out(it);
        free(header_of(p));
        return nullptr;
    }
    size_t old = it->second.size;
    if (size > old) check_budget(size - old);
    int64_t* h = static_cast<int64_t*>(realloc(header_of(p), size + sizeof(int64_t)));
    if (!h) return nullptr;
    live_block b = it->second;
    live().erase(it);
    b.size = size;
    live()[h + 1] = b;
    live_bytes = live_bytes - old + size;
    if (b.slot >= 0) safe_mem_slots[b.slot].block = h;
    return h + 1;
}

void script_free(void* p)
{
    if (!tracking()) {
        if (!p) return;
        plain_blocks().erase(find_plain(p));
        free(p);
        return;
    }
    if (!p) return;
    alloc_goes_out(find_live(p));
    free(header_of(p));
}

void script_freeall() { free_all_safe_mem(0); }

script_room room_at(const void* p)
{
    char* at = static_cast<char*>(const_cast<void*>(p));
    if (tracking()) {
        auto it = live().upper_bound(at);
        if (it != live().begin()) {
            --it;
            char* start = static_cast<char*>(it->first);
            if (at < start + it->second.size)
                return {static_cast<size_t>(start + it->second.size - at), room_kind::block};
        }
    } else if (plain_blocks().count(at)) {
        return {malloc_usable_size(at), room_kind::block};
    }
    if (size_t n = script_data_room(p)) return {n, room_kind::global};
    if (size_t n = script_stack_room(p)) return {n, room_kind::stack};
    return {SIZE_MAX, room_kind::none};
}

bool room_for(const void* p, size_t bytes) { return bytes <= room_at(p).bytes; }

void need_room(const char* fn, const void* p, size_t bytes)
{
    script_room r = room_at(p);
    if (bytes <= r.bytes) return;
    if (r.kind == room_kind::block) script_fail("%s: %zu bytes do not fit in a block of %zu", fn, bytes, r.bytes);
    if (r.kind == room_kind::global) script_fail("%s: %zu bytes go past the end of the array", fn, bytes);
    script_fail("%s: %zu bytes go past the end of the script's own memory", fn, bytes);
}

size_t count_bytes(size_t count, size_t each) { return count > SIZE_MAX / each ? SIZE_MAX : count * each; }

void script_freetag(int tag)
{
    if (!tracking()) script_fail("Function \"freetag()\" requires that memory is being tracked");
    free_tagged_mem(tag);
}

int script_tagmem()
{
    if (!tracking()) script_fail("Function \"tagmem()\" requires that memory is being tracked");
    return increase_cur_mem_tag();
}
