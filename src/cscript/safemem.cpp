// Tracked memory of C scripts. Every block a script obtains while tracking is
// on carries an 8-byte header with its slot number (-1 when no slot was free)
// and is recorded by address, so that free and realloc accept only a block
// this run handed out and still holds: a second free of the same block, or a
// pointer the script made up, is refused without reading the memory it points
// to. The slot table keeps its free slots in a list in index order. With
// tracking off the blocks are the system allocator's own and stay allocated
// after the run, but their addresses and sizes are still kept for the run, so
// that a second free ends the script instead of corrupting the program's heap.
// Either way the memory the script gave back is kept as ranges until the
// script is handed it again, so that a library function refuses to write
// through a pointer into a freed block (the allocator keeps its own records
// there, and the program may have taken the memory since). The budget of a
// run counts what its blocks cost the process: the system's chunk for each
// (with its header) and the record of it, so that many small blocks are
// held to the same limit as a few large ones.
#include "cscript/safemem.h"
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "shell/errors.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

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
size_t live_cost = 0;                     // what the live blocks of the run cost
// By address, so that the block holding any address is found.
using live_map = std::map<void*, live_block>;
live_map& live()
{
    static live_map blocks;
    return blocks;
}

bool tracking() { return safe_mem_slots != nullptr; }

// The system allocator's chunk for a request: 16-byte granules holding the
// request and an 8-byte size word, 32 bytes at least; and a node of the map
// that records the block by address (three links, a colour and the entry).
constexpr size_t CHUNK_GRANULE = 16, CHUNK_WORD = 8, CHUNK_LEAST = 32;
constexpr size_t RECORD_COST = 64;

// What a block of size bytes with a header of header bytes costs (size
// within the budget, so nothing overflows).
size_t cost_of(size_t size, size_t header)
{
    size_t chunk = (size + header + CHUNK_WORD + CHUNK_GRANULE - 1) & ~(CHUNK_GRANULE - 1);
    return std::max(chunk, CHUNK_LEAST) + RECORD_COST;
}

size_t header_bytes() { return tracking() ? sizeof(int64_t) : 0; }

size_t cost_so_far();

// Ends the script when more blocks of cost more would take the run past its
// budget; size is what the script asked for (checked first, so that the cost
// is computed only for a size within the budget).
void check_budget(size_t size, size_t more)
{
    if (size > SCRIPT_MEMORY_LIMIT || more > SCRIPT_MEMORY_LIMIT || cost_so_far() > SCRIPT_MEMORY_LIMIT - more)
        script_fail("Sorry, C-script used up its memory (%zu Mbytes)", SCRIPT_MEMORY_LIMIT >> 20);
}

void check_new_block(size_t size)
{
    if (size > SCRIPT_MEMORY_LIMIT) check_budget(size, 0);
    check_budget(size, cost_of(size, header_bytes()));
}

// Memory the program gave the script to write: a few places (the words of
// main's arguments and their list, the C library's buffers of the time
// functions), kept without allocating, as they are given inside calls whose
// bodies must not fail.
struct given_room {
    const char* start;
    size_t size;
};
constexpr int MOST_GIVEN = 48;
given_room given[MOST_GIVEN];
int num_given = 0;

// The memory the script freed in this run and was not handed again: start
// to end, ranges apart (neither overlapping nor touching).
using range_map = std::map<char*, char*>;
range_map& freed_ranges()
{
    static range_map ranges;
    return ranges;
}

void mark_freed(char* from, char* to)
{
    range_map& r = freed_ranges();
    auto it = r.upper_bound(from);
    if (it != r.begin() && std::prev(it)->second >= from) --it;
    while (it != r.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = r.erase(it);
    }
    r.emplace(from, to);
}

void mark_taken(char* from, char* to)
{
    range_map& r = freed_ranges();
    auto it = r.upper_bound(from);
    if (it != r.begin() && std::prev(it)->second > from) --it;
    while (it != r.end() && it->first < to) {
        char* start = it->first;
        char* end = it->second;
        it = r.erase(it);
        if (start < from) r.emplace(start, from);
        if (end > to) r.emplace(to, end);
    }
}

// What the live blocks cost, and the records of the memory given back.
size_t cost_so_far() { return live_cost + freed_ranges().size() * RECORD_COST; }

bool in_freed(const char* at)
{
    const range_map& r = freed_ranges();
    auto it = r.upper_bound(const_cast<char*>(at));
    return it != r.begin() && at < std::prev(it)->second;
}

int64_t* header_of(void* p) { return static_cast<int64_t*>(p) - 1; }

// A tracked block p of size bytes, its header included, as freed memory or
// as memory the script holds again.
void mark_block_freed(void* p, size_t size)
{
    mark_freed(reinterpret_cast<char*>(header_of(p)), static_cast<char*>(p) + size);
}

void mark_block_taken(void* p, size_t size)
{
    mark_taken(reinterpret_cast<char*>(header_of(p)), static_cast<char*>(p) + size);
}

// The blocks of this run while tracking is off, with their sizes.
using plain_map = std::map<void*, size_t>;
plain_map& plain_blocks()
{
    static plain_map blocks;
    return blocks;
}

// The blocks that runs without tracking left allocated: they stay the
// process's, held here for as long as it lives (nothing may free them, as
// the program may have been handed them; the list outlives the exit too).
std::vector<void*>& blocks_left()
{
    static auto* left = new std::vector<void*>;
    return *left;
}

// The run ends, or a new one starts: its plain blocks are left allocated.
void leave_plain_blocks()
{
    for (const auto& [p, size] : plain_blocks()) blocks_left().push_back(p);
    plain_blocks().clear();
}

void* keep_plain(void* p, size_t size)
{
    if (!p) return p;
    plain_blocks()[p] = size;
    live_cost += cost_of(size, 0);
    char* at = static_cast<char*>(p);
    mark_taken(at, at + size);
    return p;
}

plain_map::iterator find_plain(void* p)
{
    auto it = plain_blocks().find(p);
    if (it == plain_blocks().end()) script_fail("call to free invalid pointer (freed before?)");
    return it;
}

// Forgets plain block it as it is given back.
void drop_plain(plain_map::iterator it)
{
    char* at = static_cast<char*>(it->first);
    mark_freed(at, at + it->second);
    live_cost -= cost_of(it->second, 0);
    plain_blocks().erase(it);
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
    live_cost += cost_of(size, sizeof(int64_t));
    mark_block_taken(h + 1, size);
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

// Forgets the record of block p before it is freed or moved (its slot is
// the caller's).
void drop_live(live_map::iterator it)
{
    live_cost -= cost_of(it->second.size, sizeof(int64_t));
    mark_block_freed(it->first, it->second.size);
    live().erase(it);
}

// Forgets block p (its record and slot) before it is freed or moved.
void alloc_goes_out(live_map::iterator it)
{
    if (it->second.slot >= 0) release_slot(it->second.slot);
    drop_live(it);
}

}  // namespace

void initialize_safe_mem()
{
    cur_mem_tag = 0;
    live().clear();
    leave_plain_blocks();
    freed_ranges().clear();
    num_given = 0;
    live_cost = 0;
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
        if (drop_table) {
            leave_plain_blocks();
            freed_ranges().clear();
            num_given = 0;
            live_cost = 0;
        }
        return;
    }
    // every block this run handed out, untracked ones included
    for (auto& [p, b] : live()) {
        if (!drop_table) mark_block_freed(p, b.size);
        free(header_of(p));
    }
    live().clear();
    live_cost = 0;
    if (drop_table) {
        freed_ranges().clear();
        num_given = 0;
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
        if (it != live().end()) drop_live(it);
        free(s.block);
        s.block = nullptr;
        s.tag = 0;
    }
    if (tag <= cur_mem_tag) cur_mem_tag = tag > 0 ? tag - 1 : 0;
    relink_free_list();
}

int increase_cur_mem_tag() { return ++cur_mem_tag; }
size_t safe_mem_live_blocks() { return tracking() ? live().size() : plain_blocks().size(); }
size_t safe_mem_live_cost() { return cost_so_far(); }
size_t script_block_cost(size_t size) { return cost_of(size, header_bytes()); }
int safe_mem_free_slot_count() { return safe_mem_free_slots; }

void* script_malloc(size_t size)
{
    check_new_block(size);
    if (!tracking()) return keep_plain(malloc(size), size);
    int64_t* h = static_cast<int64_t*>(malloc(size + sizeof(int64_t)));
    if (!h) return nullptr;
    alloc_goes_in(h, size);
    return h + 1;
}

void* script_calloc(size_t count, size_t size)
{
    size_t bytes = count_bytes(count, size);
    check_new_block(bytes);
    if (!tracking()) return keep_plain(calloc(count, size), bytes);
    int64_t* h = static_cast<int64_t*>(calloc(1, bytes + sizeof(int64_t)));
    if (!h) return nullptr;
    alloc_goes_in(h, bytes);
    return h + 1;
}

void* script_realloc(void* p, size_t size)
{
    if (!tracking()) {
        if (!p) return script_malloc(size);
        auto it = find_plain(p);
        if (size == 0) {
            drop_plain(it);
            free(p);
            return nullptr;
        }
        if (size > it->second) check_budget(size, cost_of(size, 0) - cost_of(it->second, 0));
        void* q = realloc(p, size);
        if (!q) return nullptr;
        drop_plain(it);
        return keep_plain(q, size);
    }
    if (!p) return script_malloc(size);
    auto it = find_live(p);
    if (size == 0) {
        alloc_goes_out(it);
        free(header_of(p));
        return nullptr;
    }
    size_t old = it->second.size;
    if (size > old) check_budget(size, cost_of(size, sizeof(int64_t)) - cost_of(old, sizeof(int64_t)));
    // the old place is given back and the new one taken (they may overlap)
    mark_block_freed(p, old);
    int64_t* h = static_cast<int64_t*>(realloc(header_of(p), size + sizeof(int64_t)));
    if (!h) {
        mark_block_taken(p, old);
        return nullptr;
    }
    live_block b = it->second;
    live().erase(it);
    b.size = size;
    live()[h + 1] = b;
    live_cost = live_cost - cost_of(old, sizeof(int64_t)) + cost_of(size, sizeof(int64_t));
    if (b.slot >= 0) safe_mem_slots[b.slot].block = h;
    mark_block_taken(h + 1, size);
    return h + 1;
}

void script_free(void* p)
{
    if (!tracking()) {
        if (!p) return;
        drop_plain(find_plain(p));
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
    // the block holding at, up to its end (a pointer just past it has no
    // room); the header of a tracked block and the gaps between blocks are
    // outside the script's memory
    auto in_block = [&](auto& blocks, auto size_of, size_t header) -> script_room {
        auto it = blocks.upper_bound(at);
        if (it != blocks.end() && at + header >= static_cast<char*>(it->first)) return {0, room_kind::outside};
        if (it == blocks.begin()) return {0, room_kind::outside};
        --it;
        char* start = static_cast<char*>(it->first);
        size_t size = size_of(it->second);
        if (at > start + size) return {0, room_kind::outside};
        return {static_cast<size_t>(start + size - at), room_kind::block};
    };
    script_room b = tracking() ? in_block(live(), [](const live_block& l) { return l.size; }, sizeof(int64_t))
                               : in_block(plain_blocks(), [](size_t size) { return size; }, 0);
    if (b.kind == room_kind::block) return b;
    if (in_freed(at)) return {0, room_kind::freed};
    // the arrays a call names are exact where the frame only bounds them (a
    // block's own size stands: a script may lay a larger structure over a
    // small array at the end of a block; a variable's too)
    image_room g = script_image_room(p);
    switch (g.place) {
    case image_place::variable:
        if (size_t a = script_array_room(p)) return {std::min(a, g.bytes), room_kind::array};
        return {g.bytes, room_kind::global};
    case image_place::literal: return {0, room_kind::literal};
    case image_place::code: return {0, room_kind::outside};
    case image_place::outside: break;
    }
    stack_room s = script_stack_room(p);
    if (s.on_stack) {
        size_t a = s.bytes ? script_array_room(p) : 0;
        if (a) return {std::min(a, s.bytes), room_kind::array};
        return {s.bytes, s.bytes ? room_kind::stack : room_kind::outside};
    }
    for (int i = 0; i < num_given; ++i)
        if (at >= given[i].start && static_cast<size_t>(at - given[i].start) < given[i].size)
            return {given[i].size - static_cast<size_t>(at - given[i].start), room_kind::given};
    return {0, room_kind::outside};
}

bool room_for(const void* p, size_t bytes) { return bytes <= room_at(p).bytes; }

void give_script_room(const void* p, size_t bytes)
{
    const char* at = static_cast<const char*>(p);
    if (!at || !bytes) return;
    int i = 0;
    while (i < num_given && given[i].start != at) ++i;
    if (i == MOST_GIVEN) return;
    if (i == num_given) ++num_given;
    given[i] = given_room{at, bytes};
}

void need_to_read(const char* fn, const void* p, size_t bytes)
{
    if (!bytes) return;
    script_room r = room_at(p);
    if (r.kind != room_kind::literal) {
        need_room(fn, p, bytes);
        return;
    }
    size_t in_literal = script_image_room(p).bytes;
    if (bytes > in_literal) script_fail("%s: %zu bytes go past the end of a string literal", fn, bytes);
}

void need_room(const char* fn, const void* p, size_t bytes)
{
    script_room r = room_at(p);
    if (bytes <= r.bytes) return;
    switch (r.kind) {
    case room_kind::block:
        if (!r.bytes) script_fail("%s: pointer at the end of a block", fn);
        script_fail("%s: %zu bytes do not fit in a block of %zu", fn, bytes, r.bytes);
    case room_kind::freed: script_fail("%s: pointer into a block already freed", fn);
    case room_kind::array:
    case room_kind::global:
    case room_kind::given: script_fail("%s: %zu bytes go past the end of the array", fn, bytes);
    case room_kind::stack: script_fail("%s: %zu bytes go past the end of the local variables", fn, bytes);
    case room_kind::literal: script_fail("%s: cannot write into a string literal", fn);
    case room_kind::outside: break;
    }
    script_fail("%s: pointer outside the script's live memory", fn);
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
