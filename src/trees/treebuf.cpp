// The tree buffer and the vault: slots, duplicate-check records and group words
// in the data's arena block (datatag), resizing in place with the names block
// and the group words carried along, reordering by pointers, and the commands
// "hold" and "tvault". The constraint matrices (globals of the constraints
// module) are carried across a resize too.
#include "trees/treebuf.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/nexus.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "data/scopes.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include "trees/constraints.h"
#include "trees/diagram.h"
#include "trees/newick.h"
#include "trees/tags.h"
#include "trees/treefile.h"
#include "trees/simulate_tree.h"
#include "trees/taxonomy.h"
#include "trees/treemodel.h"
#include <climits>
#include <string>
#include <cstring>
#include <vector>

// Trees are rows of nodz shorts reached through a vector of slot pointers, with group words and
// duplicate-check records laid out after the rows. reset_maxtrees is the one place that changes
// the number of slots, and it takes slot k as row k, so reset_tree_order has to run first. A vault
// is the low part of the same arrays: setting it moves mem_tree, treegroup and treechk up by the
// vault's size, and it must be dissolved before the next resize. holdcom therefore tests the room,
// dissolves the vault, resizes and sets the new vault, in that order, while tvaultcom copies rows
// between the two parts. Code that changes which tree a slot holds sets recalctree. trees_startup
// ties all this to data loading, scopes, errors and quitting through hooks and function pointers.
#define TREEBUF_FILE_STATE(X, A) \
    X(data, short**, slot_base, nullptr)                     /* the pointer vector of the row array (slot 0 without a vault) */ \
    X(data, short*, row_base, nullptr)                       /* storage row 0 */ \
    X(data, int, rows_allocated, 0)                          /* rows of the row array (realmaxtrees + 1: one spare) */
VUK_FILE_STATE(TREEBUF_FILE_STATE)

static size_t group_bytes() { return sizeof(uint32_t) * static_cast<size_t>(treegroupcells); }
static size_t row_bytes() { return sizeof(short) * static_cast<size_t>(nodz); }

void clear_tree_groups(int slot)
{
    // Slots past trees_in_mem are cleared this way too, so that a tree put there later does not
    // inherit the groups of an earlier one.
    if (treegroup) memset(treegroup_of(slot), 0, group_bytes());
}

static bool any_group_defined()
{
    // Group g is bit g % 32 of word g / 32, in treegroupdef as in the words of each slot. Group
    // 37, for example, is bit 5 of word 1.
    if (!treegroupdef) return false;
    for (int g = 0; g < num_treegroups; ++g)
        if (treegroupdef[g / 32] & (1u << (g % 32))) return true;
    return false;
}

static void groups_invalid()
{
    // Only the definitions are zeroed; the bits in the slots stay, but any_group_defined then
    // answers false and later reorderings no longer carry group words.
    warnem("\nNote: tree-groups will become invalid\n(not enough memory to keep them)\n");
    for (int w = 0; w < treegroupcells; ++w) treegroupdef[w] = 0;
}

static void repoint_records(int first_slot, int slots)
{
    // After the slots have changed, each record must show its own slot's row again. The links are
    // dropped as well, since they chained records by the trees they held before.
    for (int k = first_slot; k < slots; ++k) {
        treechk[k].tree = mem_tree[k];
        treechk[k].next = treechk[k].prev = nullptr;
    }
}

void reset_tree_order()
{
    // The trees stay in their rows and only the pointers go back, so tree numbers change: slot k
    // shows row offset + k afterwards. The group words belong to slots, so they have to be
    // permuted to follow their trees.
    if (!mem_tree || !row_base) return;
    // Slots that lie before mem_tree in the pointer vector: the vault's size when one is set,
    // otherwise 0.
    int offset = static_cast<int>(mem_tree - slot_base);
    bool moved = false;
    for (int k = 0; k < maxtrees && !moved; ++k)
        if (mem_tree[k] != row_base + static_cast<size_t>(offset + k) * nodz) moved = true;
    if (!moved) return;
    if (any_group_defined()) {
        uint64_t need = (4ull * treegroupcells + 8) * static_cast<uint64_t>(maxtrees);
        // The scratch copy needs one set of group words for each slot. Without that room the order
        // is still restored, and the group definitions are given up instead.
        if (vailram() > need) {
            char* mark = losegis();
            uint32_t* byrow = zlo_alloc<uint32_t>(static_cast<uint32_t>(maxtrees * treegroupcells));
            for (int k = 0; k < maxtrees; ++k) {
                // The slot this tree will have once the pointers are reset. With offset 10, a slot
                // 0 that points at storage row 12 gives 2, so its groups go to entry 2.
                long row = (mem_tree[k] - row_base) / nodz - offset;
                if (row >= 0 && row < maxtrees)
                    memcpy(byrow + row * treegroupcells, treegroup_of(k), group_bytes());
            }
            // Copied back only when every slot has been read, because writing into treegroup
            // during the loop would destroy words still to be moved.
            memcpy(treegroup, byrow, group_bytes() * static_cast<size_t>(maxtrees));
            loset(mark);
        } else {
            groups_invalid();
        }
    }
    // This must come after the group words are permuted, as the old pointers are what tells which
    // row each slot showed.
    for (int k = 0; k < maxtrees; ++k) mem_tree[k] = row_base + static_cast<size_t>(offset + k) * nodz;
    repoint_records(0, maxtrees);
}

void randomize_tree_order(int seed)
{
    // Slot k must be row k before the shuffle, because the copying below moves the rows' contents
    // and leaves the pointers as they are.
    reset_tree_order();
    int n = trees_in_mem;
    char* mark = losegis();
    short* perm = lo_alloc<short>(static_cast<uint32_t>(n + 1));
    int saved = ranseed;
    // The given seed holds only for this one list; the former ranseed is put back right after it.
    ranseed = seed;
    randomlist(n, perm, -1, nullptr);
    ranseed = saved;
    // Tree i becomes the tree at perm[i]. The rows themselves move, cycle by
    // cycle through one spare row, so that every slot keeps its own row (the
    // resizing of the buffer takes slot k as row k).
    bool groups = any_group_defined();
    std::vector<short> spare(static_cast<size_t>(nodz));
    std::vector<uint32_t> spare_groups(static_cast<size_t>(treegroupcells));
    std::vector<char> placed(static_cast<size_t>(n), 0);
    // copies the tree (and its groups) of slot `from` into slot `to`; -1 is the spare
    auto copy_slot = [&](int to, int from) {
        memcpy(to < 0 ? spare.data() : mem_tree[to], from < 0 ? spare.data() : mem_tree[from], row_bytes());
        if (groups)
            memcpy(to < 0 ? spare_groups.data() : treegroup_of(to), from < 0 ? spare_groups.data() : treegroup_of(from),
                   group_bytes());
    };
    // Each cycle of the permutation is walked once. With perm = 2, 0, 1: tree 0 goes to the spare,
    // slot 0 takes tree 2, slot 2 takes tree 1, and slot 1 takes tree 0 from the spare.
    for (int start = 0; start < n; ++start) {
        // Slots already filled by an earlier cycle, and trees that keep their place, need no
        // copying.
        if (placed[static_cast<size_t>(start)] || perm[start] == start) continue;
        copy_slot(-1, start);
        int i = start;
        for (; perm[i] != start; i = perm[i]) {
            copy_slot(i, perm[i]);
            placed[static_cast<size_t>(i)] = 1;
        }
        // The last slot of the cycle wants the tree of the starting slot, which the first copy has
        // overwritten, so it comes from the spare.
        copy_slot(i, -1);
        placed[static_cast<size_t>(i)] = 1;
    }
    repoint_records(0, n);
    loset(mark);
    recalctree = 1;
    spewem("Randomized order of", intvert(n), "trees");
}

void effect_tree_choice(const signed char* flags)
{
    // Trees with a flag above 0 are packed towards slot 0 in their old order. With flags 1, 0, 1,
    // tree 2 is copied to slot 1 and two trees remain. As kept does not pass j, a tree not yet
    // examined is not overwritten.
    int kept = 0;
    for (int j = 0; j < trees_in_mem; ++j) {
        if (flags[j] <= 0) continue;
        if (kept != j) {
            memcpy(mem_tree[kept], mem_tree[j], row_bytes());
            memcpy(treegroup_of(kept), treegroup_of(j), group_bytes());
        }
        ++kept;
    }
    // The vacated slots run up to the old count, so this has to come before trees_in_mem is
    // lowered.
    for (int j = kept; j < trees_in_mem; ++j) clear_tree_groups(j);
    recalctree = 1;
    trees_in_mem = kept;
}

void fullerr()
{
    if (trees_in_mem >= maxtrees) errmsg("Tree buffer is full");
}

void grow_for_reading()
{
    // A full buffer gets 100 slots more than it has trees; if the resize is refused, fullerr stops
    // the reading. With a vault set, reset_maxtrees raises its own error.
    if (trees_in_mem >= maxtrees && !reset_maxtrees(trees_in_mem + 100, 0)) fullerr();
}

// --- the names block ----------------------------------------------------------------------

static void shift_names(long d)
{
    // The bytes of the block have already been moved by d when this runs. The pointers into it,
    // both the globals and those stored in the block itself, still hold old addresses and are
    // corrected here.
    auto move = [d](auto*& p) {
        if (p) p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(reinterpret_cast<char*>(p) + d);
    };
    // These are the old bounds, taken before charnames changes, since the pointers tested against
    // them are old addresses. hicname itself is left alone; the callers hand back the new end.
    char* start = reinterpret_cast<char*>(charnames);
    char* end = hicname;
    auto inside = [&](const void* p) { return p >= start && p < end; };
    // The arrays have to be corrected before their entries: charnames[c] is read through the new
    // address, because the array has moved along with the names.
    move(charnames);
    if (inside(statenames)) move(statenames);
    for (int c = 0; c < nc; ++c) {
        if (charnames[c]) move(charnames[c]);
        if (statenames && statenames[c]) {
            // The array of a character's state names may lie outside the block and then stays
            // where it is, while the names it points to are shifted whenever they are set.
            if (inside(statenames[c])) move(statenames[c]);
            for (int s = 0; s < state_name_slots(c); ++s)
                if (statenames[c][s]) move(statenames[c][s]);
        }
    }
    if (blockname && inside(blockname)) {
        move(blockname);
        // There are nblocks + 1 entries, so the bound is inclusive.
        for (int b = 0; b <= nblocks; ++b)
            if (blockname[b]) move(blockname[b]);
    }
}

char* move_charnames_up(long offset)
{
    char* start = reinterpret_cast<char*>(charnames);
    // Source and target overlap whenever offset is smaller than the block, hence memmove. The
    // caller must have checked that the room above is free and must store the returned end in
    // hicname.
    memmove(start + offset, start, static_cast<size_t>(hicname - start));
    shift_names(offset);
    return hicname + offset;
}

char* move_charnames_down(char* oldend)
{
    char* start = reinterpret_cast<char*>(charnames);
    // The target is the present low mark, so the blocks below the names must have their final size
    // before this is called. The shift is negative when the names slide down over a gap.
    char* to = losegis();
    long d = to - start;
    memmove(to, start, static_cast<size_t>(oldend - start));
    shift_names(d);
    return hicname + d;
}

// --- resizing ----------------------------------------------------------------------------------

static void allocate_records(int n)
{
    // Each array that follows the slots has one spare entry, like the row array. Sizes that depend
    // on n are counted in room_of and the others in fixed_block_bytes, so an array added here must
    // be counted in one of them.
    treechk = zlo_alloc<treechk_rec>(static_cast<uint32_t>(n + 1));
    treechklist = zlo_alloc<treechk_rec>(TREECHK_BUCKETS);
    treegroup = zlo_alloc<uint32_t>(static_cast<uint32_t>((n + 1) * treegroupcells));
    taxgroup = zlo_alloc<uint32_t>(static_cast<uint32_t>(nt + 1));
    chargroup = zlo_alloc<uint32_t>(static_cast<uint32_t>(nc + 1));
    taxscopelist = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    treescopelist = lo_alloc<short>(static_cast<uint32_t>(n + 1));
    for (int i = 0; i <= n; ++i) treescopelist[i] = 1;
    charscopelist = zlo_alloc<short>(static_cast<uint32_t>(nc + 1));
    if (admit_typos) alloc_needwunsch_mem(26, 26);
}

// Bytes of a buffer's block that do not grow with its slots (hash-bucket
// heads, group words of taxa and characters, scope lists, typo tables, and
// the rounding of each allocation): a buffer laid out afresh needs them too.
static uint64_t fixed_block_bytes()
{
    // One term for each allocation in allocate_records whose size does not depend on n, then the
    // rounding. The tree scope list is absent because it grows with the slots.
    uint64_t bytes = sizeof(treechk_rec) * static_cast<uint64_t>(TREECHK_BUCKETS) + 4ull * (nt + 1) + 4ull * (nc + 1) +
                     2ull * nodz + 2ull * (nc + 1) + 8 * 8;
    if (admit_typos) bytes += 11024;
    return bytes;
}

void empty_tree_buffer()
{
    // With mem_tree null, room_of takes the buffer as not existing, so the next "hold" lays out a
    // full block. Records for zero slots are still made, which leaves the group words and scope
    // lists of taxa and characters with memory of their own.
    slot_base = mem_tree = vault_tree = nullptr;
    row_base = nullptr;
    rows_allocated = 0;
    maxtrees = realmaxtrees = trees_in_mem = 0;
    have_vault = trees_in_vault = max_vault_trees = 0;
    allocate_records(0);
    lockram(&datatag);
    recalctree = 1;
}

static void take_rows(std::vector<uint32_t>& to, uint32_t** rows, int cells)
{
    // The rows are appended end to end, so taxon t starts at t * cells, which is where give_rows
    // looks for it. Earlier contents of the vector are not removed.
    for (int t = 0; t < nt; ++t) to.insert(to.end(), rows[t], rows[t] + cells);
}

static uint32_t** give_rows(const std::vector<uint32_t>& from, int cells)
{
    uint32_t** rows =
        reinterpret_cast<uint32_t**>(loray(static_cast<uint32_t>(nodz), static_cast<uint32_t>(cells), sizeof(uint32_t)));
    // A matrix has nodz rows but only the first nt were saved; the rows of the other nodes must
    // start empty.
    for (int r = 0; r < nodz; ++r) memset(rows[r], 0, sizeof(uint32_t) * static_cast<size_t>(cells));
    for (int t = 0; t < nt; ++t)
        memcpy(rows[t], from.data() + static_cast<size_t>(t) * cells, sizeof(uint32_t) * static_cast<size_t>(cells));
    return rows;
}

// The constraint matrices are copied out of the arena into vectors, because a resize lays other
// data over their place. Only matrices in use are copied, and an empty vector later tells restore
// that there is nothing to rebuild.
void kept_constraints::save()
{
    had = consttag != 0;
    if (!had) return;
    if (constnum && constmat) take_rows(pos, constmat, poscells);
    if (anticonstnum && anticonstmat) take_rows(neg, anticonstmat, anticells);
    if (constree) tree.assign(constree, constree + nodz);
}

void kept_constraints::restore()
{
    if (!had) return;
    // All pointers are dropped first, so that a matrix without a saved copy does not keep an
    // address in released memory. The step arrays and the warning flags get new space only; their
    // old contents are not carried over.
    upconstmat = nullptr;
    constmat = anticonstmat = nullptr;
    consteps = anticonsteps = nullptr;
    anticonst_warned = nullptr;
    constree = nullptr;
    if (!pos.empty()) {
        constmat = give_rows(pos, poscells);
        consteps = zlo_alloc<uint16_t>(static_cast<uint32_t>(16 * poscells));
    }
    if (!neg.empty()) {
        anticonstmat = give_rows(neg, anticells);
        anticonsteps = zlo_alloc<uint16_t>(static_cast<uint32_t>(16 * anticells));
        anticonst_warned = zlo_alloc<unsigned char>(static_cast<uint32_t>(anticonstnum));
    }
    if (!tree.empty()) {
        constree = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        memcpy(constree, tree.data(), sizeof(short) * tree.size());
    }
    // Closes what was just laid out at the low end as the new constraint block, so nothing else
    // may be allocated between the matrices and this call.
    lockram(&consttag);
}

// Bytes a buffer of n slots takes beyond the present one, and the bytes the
// group words of the kept trees take while they travel through the high end.
// A buffer may change size only outside a sector recursion and a repetition.
namespace {
struct slots_room {
    bool allowed = true;
    bool existed = false;
    int kept = 0;
    // Stays 0 when the buffer does not grow and no typo tables are asked for. reset_maxtrees uses
    // this to decide whether the names must move up first or can slide down afterwards.
    uint64_t need = 0;
    uint64_t highcopy = 0;
    // The copies at the high end exist at the same time as the enlarged block, so both are added,
    // with a margin that grows with the tree size.
    bool fits() const { return allowed && vailram() > need + highcopy + 20ull * nodz + 80; }
};

// (vaulted: the slots of a vault, which come back to the buffer when it is
// dissolved before the resize)
slots_room room_of(int n, int vaulted = 0)
{
    slots_room r;
    r.allowed = !((ss_recurse_level || jaking) && !allow_hold_changes);
    r.existed = datatag && mem_tree;
    // Trees beyond the new size are dropped, so no room is counted for their group words.
    r.kept = r.existed ? (trees_in_mem < n ? trees_in_mem : n) : 0;
    int slots = maxtrees + vaulted;
    if (n > slots || !r.existed) {
        // The number of added slots plus one. Going from 100 slots to 250 gives 151; a first
        // buffer of 100 gives 101, counting the spare row.
        uint64_t k = static_cast<uint64_t>(r.existed ? static_cast<int64_t>(n) - slots + 1 : static_cast<int64_t>(n) + 1);
        // With 1 group word, nodz 200, 40 kept trees and k = 151 this is 12 * 40 + 16 * 151 + 454
        // * 151 = 71450 bytes.
        r.need = (4ull * treegroupcells + 8) * static_cast<uint64_t>(r.kept) + 16 * k +
                 (4ull * treegroupcells + 2ull * nodz + 50) * k;
        if (admit_typos) r.need += 450;
        if (!r.existed) r.need += fixed_block_bytes();
    } else if (n == slots && admit_typos) {
        // The size is unchanged, but the typo tables may have to be added to the block, as when
        // relay_tree_buffer lays it out again with its present number of slots.
        r.need = 11024;
    }
    // Room for the three copies reset_maxtrees makes at the high end: the groups of the kept
    // trees, of the taxa and of the characters.
    r.highcopy = group_bytes() * static_cast<uint64_t>(r.kept) + 4ull * (nt + nc) + 64;
    return r;
}
}  // namespace

// Asks the question without changing anything; sizes below 1 count as 1, as in reset_maxtrees.
bool tree_space_fits(int n) { return room_of(n < 1 ? 1 : n).fits(); }

int reset_maxtrees(int n, int report)
{
    // Returns 1 when the buffer has n slots, and 0 when a quiet call (report 0) is refused; with
    // report set, lack of room is an error. The path is: test the room, save what lies above,
    // release the blocks, move the names out of the way, resize the rows, put groups, names and
    // constraints back.
    if (have_vault) errmsg("Cannot increase tree-space when tree-vault is set");
    if ((ss_recurse_level || jaking) && !allow_hold_changes) return 0;
    if (n < 1) n = 1;
    bool existed = datatag && mem_tree;
    // Only a reporting call takes this shortcut. With report 0 the block is laid out again even at
    // the same size, which relay_tree_buffer depends on to get the typo tables.
    if (report && n == maxtrees && existed) {
        reset_tree_order();
        spewem("Space for", intvert(n), "trees in memory");
        return 1;
    }
    // a size refused changes nothing (callers try many sizes in a row)
    slots_room room = room_of(n);
    if (!room.fits()) {
        if (!report) return 0;
        errmsg("Cannot make tree space for", intvert(n), "trees");
    }
    // From here on the first rows are the kept trees and the first group words are theirs, so the
    // slots must be in row order.
    if (existed) reset_tree_order();
    int kept = room.kept;
    uint64_t need = room.need;
    kept_constraints constraints;
    // The copies have to be taken before the blocks below are released and written over.
    constraints.save();
    wipetag(&schtag);
    wipetag(&opttag);
    bool had_names = cnamestag && charnames && hicname;
    if (had_names) wipetag(&cnamestag);
    // released blocks keep their contents until something is written over them
    wipetag(&datatag);
    schtag = opttag = 0;
    char* himark = hisegis();
    uint32_t* oldgroups = nullptr;
    uint32_t* oldtax = nullptr;
    uint32_t* oldchar = nullptr;
    if (existed) {
        // The old group words lie above the old rows, where a longer row array or the new records
        // would overwrite them. They wait at the high end until the new arrays exist.
        oldgroups = hi_alloc<uint32_t>(static_cast<uint32_t>(kept * treegroupcells + 1));
        if (kept) memcpy(oldgroups, treegroup, group_bytes() * static_cast<size_t>(kept));
        oldtax = hi_alloc<uint32_t>(static_cast<uint32_t>(nt + 1));
        memcpy(oldtax, taxgroup, sizeof(uint32_t) * static_cast<size_t>(nt));
        oldchar = hi_alloc<uint32_t>(static_cast<uint32_t>(nc + 1));
        if (nc) memcpy(oldchar, chargroup, sizeof(uint32_t) * static_cast<size_t>(nc));
    }
    bool moved_up = false;
    if (had_names && need > 0) {
        // The shift is need + 1 rounded up to a multiple of 8, so the pointers stored in the names
        // block keep their alignment. A need of 71450 gives 71456.
        long d = static_cast<long>((need + 1 + 7) & ~7ull);
        // The names must stay below the copies just made at the high end.
        if (hicname + d > hisegis()) errmsg("Cannot make tree space for", intvert(n), "trees");
        hicname = move_charnames_up(d);
        moved_up = true;
    }
    // Once the blocks are released the low mark is normally back at the old pointer vector, and
    // the row array is resized where it stands with its trees. Otherwise a new array is made and
    // no tree is kept.
    if (existed && reinterpret_cast<char*>(slot_base) == losegis()) {
        locraso(reinterpret_cast<void**>(slot_base), static_cast<uint32_t>(rows_allocated),
                static_cast<uint32_t>(n + 1), static_cast<uint32_t>(nodz), sizeof(short));
    } else {
        slot_base = reinterpret_cast<short**>(loray(static_cast<uint32_t>(n + 1), static_cast<uint32_t>(nodz), sizeof(short)));
        kept = 0;
    }
    rows_allocated = n + 1;
    // No vault can be set here, so the slots start at the beginning of the pointer vector.
    mem_tree = slot_base;
    row_base = slot_base[0];
    trees_in_mem = kept;
    maxtrees = n;
    allocate_records(n);
    for (int k = 0; k < n; ++k) treechk[k].tree = mem_tree[k];
    if (existed) {
        // kept is read again here because it is 0 if the row array had to be made anew, and then
        // no old groups belong to any slot.
        if (kept) memcpy(treegroup, oldgroups, group_bytes() * static_cast<size_t>(kept));
        memcpy(taxgroup, oldtax, sizeof(uint32_t) * static_cast<size_t>(nt));
        if (nc) memcpy(chargroup, oldchar, sizeof(uint32_t) * static_cast<size_t>(nc));
    }
    hiset(himark);
    lockram(&datatag);
    if (had_names) {
        // Names that were not moved up are slid down to the end of the new block. Names that were
        // moved up stay there, and the gap below them becomes part of their block.
        if (!moved_up) hicname = move_charnames_down(hicname);
        // Takes the bytes from the low mark to the end of the names, so that the tag set next
        // covers them and later allocations start above them.
        if (hicname > losegis()) loram(static_cast<uint32_t>(hicname - losegis()));
        lockram(&cnamestag);
    }
    // The constraints go above the names, so they can be laid out only when the names have their
    // final place.
    constraints.restore();
    if (report) spewem("Space for", intvert(n), "trees in memory");
    realmaxtrees = maxtrees;
    return 1;
}

// --- the vault ------------------------------------------------------------------------------------

void vault_the_trees(int n, int v)
{
    // The buffer must already have n + v slots. With n = 50, v = 10 and three trees, the trees go
    // from slots 0-2 to 10-12, mem_tree starts at slot 10, and slots 0-9 are the vault.
    have_vault = 1;
    trees_in_vault = 0;
    vault_tree = mem_tree;
    vault_treegroup = treegroup;
    // Goes from the last tree down, because slot i + v may hold a tree that is still to be copied.
    // With v = 1, an upward loop would spread tree 0 over all the others.
    for (int i = trees_in_mem - 1; i >= 0; --i) {
        // Only n slots remain for the buffer, so a tree numbered n or higher would land past the
        // end.
        if (i >= n) continue;
        memcpy(mem_tree[i + v], mem_tree[i], row_bytes());
        memcpy(treegroup_of(i + v), treegroup_of(i), group_bytes());
    }
    mem_tree += v;
    treegroup += static_cast<size_t>(v) * treegroupcells;
    // Keeps the start of the records, so that unvault_the_trees can undo the shift.
    prevault_treechk = treechk;
    treechk += v;
    maxtrees = n;
    max_vault_trees = v;
    if (trees_in_mem > n) trees_in_mem = n;
    for (int i = trees_in_mem; i < maxtrees; ++i) clear_tree_groups(i);
    repoint_records(0, maxtrees);
}

void unvault_the_trees()
{
    if (!have_vault) return;
    // The vault's own trees are lost, as the trees in memory move down over them. An upward loop
    // fits here: slot i of the whole array is either a vault slot or one whose tree has already
    // been copied down.
    for (int i = 0; i < trees_in_mem; ++i) {
        memcpy(vault_tree[i], mem_tree[i], row_bytes());
        memcpy(vault_treegroup + static_cast<size_t>(i) * treegroupcells, treegroup_of(i), group_bytes());
    }
    trees_in_vault = 0;
    have_vault = 0;
    // The three starts may go back only after the copying, which reads through the shifted
    // pointers.
    mem_tree = vault_tree;
    treegroup = vault_treegroup;
    treechk = prevault_treechk;
    // The vault's slots rejoin the buffer: 50 slots with a vault of 10 become 60 again.
    maxtrees += max_vault_trees;
    max_vault_trees = 0;
    for (int i = trees_in_mem; i < maxtrees; ++i) clear_tree_groups(i);
    repoint_records(0, maxtrees);
}

static uint32_t* vault_groups_of(int v) { return vault_treegroup + static_cast<size_t>(v) * treegroupcells; }

void ttovault(int v, int t)
{
    // Copies the tree with its groups and leaves the original in place. The caller checks that
    // slot v exists and counts the tree.
    memcpy(vault_tree[v], mem_tree[t], row_bytes());
    memcpy(vault_groups_of(v), treegroup_of(t), group_bytes());
}

void vaulttot(int v, int t)
{
    memcpy(mem_tree[t], vault_tree[v], row_bytes());
    memcpy(treegroup_of(t), vault_groups_of(v), group_bytes());
    // Groups the tree belongs to may have been undefined while it was in the vault; adding its
    // bits to the definitions makes them count again.
    for (int w = 0; w < treegroupcells; ++w) treegroupdef[w] |= vault_groups_of(v)[w];
}

static void vault_text(int node, std::string& out)
{
    // The tree is an array of ancestors in vtree: each j whose entry is node is a child. With nt =
    // 4 and entries 4, 6, 6, 5 for the taxa, 4 for node 5 and 5 for node 6, the nesting is taxon
    // 0, then a group of 3 and the pair 1, 2.
    out += '(';
    int top = vtree[nt];
    for (int j = 0; j < top; ++j) {
        // Entry nt holds the end of the node numbers, not an ancestor, so it is not compared. A
        // taxon with entry 0 is not written.
        if (j == nt || vtree[j] != node || (j < nt && !vtree[j])) continue;
        if (j < nt) put_taxon(out, j);
        else vault_text(j, out);
    }
    out += " )";
}

void savevaultree(int node)
{
    // The caller must have pointed vtree at the wanted row, since vault_text reads that global.
    std::string text;
    vault_text(node, text);
    spew_long(text);
}

// --- "hold" ---------------------------------------------------------------------------------------

// A number after a sign: the number, or 1 when the same sign follows.
static int signed_amount(int sign)
{
    // With 30 trees in memory, "hold ++" thus asks for 31 and "hold +20" for 50.
    if (gotc(sign)) return 1;
    int x = gtnu();
    if (x < 0) errarg(peep());
    return x;
}

void holdcom()
{
    // sizes are summed in 64 bits: a size past the int range is refused, never wrapped
    long long n = -1, v = 0;
    if (gotc('+')) {
        n = static_cast<long long>(trees_in_mem) + signed_amount('+');
    } else if (gotc('-')) {
        n = static_cast<long long>(trees_in_mem) - signed_amount('-');
        // Taking away more than there are trees still leaves a buffer of one slot.
        if (n < 1) n = 1;
    } else {
        n = gtnu();
    }
    bool vault = gotc('/');
    if (vault) {
        if (ss_recurse_level) errmsg("Cannot reset tree-vault size under recursive sectorial searches");
        // With no size before the slash, the buffer keeps its present number of slots and only the
        // vault is sized.
        if (n < 0) n = maxtrees;
        int sign = gotc('+') ? '+' : gotc('-') ? '-' : 0;
        if (sign) {
            int x = gtnu();
            if (x < 0) errmsg("Give size of vault");
            // A signed vault size is counted from the trees in memory, not from the present vault:
            // with 30 trees, "/+10" gives a vault of 40.
            v = sign == '+' ? static_cast<long long>(trees_in_mem) + x : static_cast<long long>(trees_in_mem) - x;
            if (v < 1) errmsg("Size of vault must be > 0 ");
        } else {
            v = gtnu();
            if (v < 1 || n < 1) errmsg("Vault for trees must have two numbers > 0 ");
        }
    }
    refuse_words_left();
    // Without a positive size the command only reports.
    if (!vault && n <= 0) {
        spewem("Space for", intvert(maxtrees), "trees in memory");
        if (have_vault) myp("Tree-vault set for %i trees\n", max_vault_trees);
        return;
    }
    if (n + v > INT_MAX) errmsg("Cannot make tree space for", intvert(n + v), "trees");
    int size = static_cast<int>(n), vault_size = static_cast<int>(v);
    notinjak();
    // The vault is dissolved only for a resize that can be made: a size
    // refused keeps the vault and its trees. (Where resizing is not allowed,
    // as in a rearrangement block, a size alone changes nothing, quietly, as
    // reset_maxtrees does; a size that could not be made anywhere is still
    // refused there, so that a script learns of it wherever it runs.)
    slots_room room = room_of(size + vault_size, have_vault ? max_vault_trees : 0);
    if (!room.fits()) {
        if (!vault && !room.allowed) {
            room.allowed = true;
            if (room.fits()) return;
        }
        errmsg("Cannot make tree space for", intvert(n + v), "trees");
    }
    // Nothing may be changed before this line, as the checks above can still refuse the size. The
    // resize below needs the vault gone, since reset_maxtrees raises an error while one is set.
    unvault_the_trees();
    if (size < trees_in_mem)
        warnem("There are", intvert(trees_in_mem), "trees in memory.", "\nResetting maxtrees to", intvert(size),
               "will discard", intvert(trees_in_mem - size), "trees");
    if (!vault) {
        reset_maxtrees(size, 1);
        return;
    }
    // without room for both, no vault is set on the old buffer
    if (!reset_maxtrees(size + vault_size, 0)) errmsg("Cannot make tree space for", intvert(n + v), "trees");
    vault_the_trees(size, vault_size);
}

// --- "tvault" -------------------------------------------------------------------------------------

static void need_vault()
{
    if (!have_vault) errmsg("Tree-vault is not set!");
}

static void print_vault()
{
    // The output has the form of a tread command: trees separated by an asterisk and closed by a
    // semicolon.
    myp("Tread '%i trees from vault'\n", trees_in_vault);
    for (int v = 0; v < trees_in_vault; ++v) {
        if (v) joinem("*\n");
        vtree = vault_tree[v];
        savevaultree(nt);
    }
    joinem(";\n");
}

void tvaultcom()
{
    if (ss_recurse_level) errmsg("Cannot access tree-vault during recursive sectorial searches");
    int c = gtnb();
    if (c == ';') {
        // The semicolon goes back to the input, so that the caller still finds the end of the
        // command.
        ungtch();
        if (have_vault) myp("Tree-vault with %i trees (max. storage %i)\n", trees_in_vault, max_vault_trees);
        else myp("Tree-vault not set (set with \"hold N/V\")\n");
        return;
    }
    if (c == '!') {
        treetovar();
        return;
    }
    if (c != '>' && c != '<' && c != '-' && c != '*') return;
    need_vault();
    if (c == '-') {
        refuse_words_left();
        // Only the count is reset; the vault keeps its slots and can be filled again at once.
        trees_in_vault = 0;
        myp("Cleared tree-vault\n");
        return;
    }
    if (c == '*') {
        print_vault();
        return;
    }
    // A slash after the direction means just the last tree: the last in memory for storing, the
    // last in the vault for retrieving.
    bool last_only = gotc('/');
    if (c == '>') {
        if (last_only) {
            refuse_words_left();
            if (!trees_in_mem) errmsg("No trees to store in vault");
            if (trees_in_vault >= max_vault_trees)
                myerr("Cannot store more trees in vault (reached max., %i)\n", max_vault_trees);
            ttovault(trees_in_vault++, trees_in_mem - 1);
        } else {
            signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
            // When no scope is read, all trees in memory are taken.
            if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr))
                for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
            refuse_words_left();
            int placed = 0;
            for (int t = 0; t < trees_in_mem; ++t) {
                if (flags[t] <= 0) continue;
                // A vault that fills up midway keeps the trees already placed and ends with a
                // message, whereas a single tree that does not fit is an error.
                if (trees_in_vault >= max_vault_trees) {
                    myp("Cannot store more trees in vault (reached max., %i)\n", max_vault_trees);
                    break;
                }
                ttovault(trees_in_vault++, t);
                ++placed;
            }
            myp("Placed %i trees in vault (vault now with %i trees)\n", placed, trees_in_vault);
        }
        return;
    }
    if (last_only) {
        refuse_words_left();
        if (!trees_in_vault) errmsg("No trees to get from vault");
        if (trees_in_mem >= maxtrees) myerr("Cannot store more trees in memory (reached max., %i)\n", maxtrees);
        // The tree is copied, not taken out: trees_in_vault stays the same, so repeating the
        // command gives the same tree again.
        vaulttot(trees_in_vault - 1, trees_in_mem++);
    } else {
        signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_vault + 1));
        if (!read_scope(flags, 0, trees_in_vault, "vault-tree", nullptr))
            for (int v = 0; v < trees_in_vault; ++v) flags[v] = 1;
        refuse_words_left();
        int got = 0;
        for (int v = 0; v < trees_in_vault; ++v) {
            if (flags[v] <= 0) continue;
            if (trees_in_mem >= maxtrees) {
                myp("Cannot retrieve more trees from vault (reached maxtrees, %i)\n", maxtrees);
                break;
            }
            vaulttot(v, trees_in_mem++);
            ++got;
        }
        myp("Retrieved %i trees from vault (%i trees now in memory)\n", got, trees_in_mem);
    }
    // Reached only by the retrieving branches, which are the ones that add trees to the buffer.
    recalctree = 1;
}

// The memory report's line for the tree buffer.
static void ram_report()
{
    tojoinem(" for ", intvert(maxtrees), " trees");
    if (have_vault) tojoinem(" (plus vault of ", intvert(max_vault_trees), " trees)");
}

// On quitting, an open tag file is closed and an open text tree file ended.
static void quit()
{
    close_tags_as_svg();
    quit_treefile();
}

// The constraints kept aside while the character names are laid out again.
static kept_constraints constraints_below_names;

// What the tree store lays out with a new data set: the tree groups (a slave
// given its data by its master keeps its own), the shrink records, the
// collapsing list of the diagrams and the node texts of tags.
static void data_memory()
{
    // The slots of an old vault went with the old data, so the flag must be down before a new
    // buffer is made, or reset_maxtrees would refuse it.
    have_vault = 0;
    constree = nullptr;
    if (!(iamslave && !reading_a_new_data_set)) {
        treegroupdef = data_array<uint32_t>(static_cast<uint64_t>(treegroupcells));
        treegroupname = data_array<char>(static_cast<uint64_t>(num_treegroups) * TREEGROUP_NAMESIZE);
    }
    tshrink = nullptr;
    if (allow_shrinkings) {
        tshrink = data_array<shrink_rec>(static_cast<uint64_t>(nodz));
        // Bits for nt taxa rounded up to whole words: 70 taxa take 3 words.
        int words = (nt + 31) / 32;
        uint32_t* sets = data_array<uint32_t>(static_cast<uint64_t>(nodz) * words);
        char* shrinknames = data_array<char>(static_cast<uint64_t>(nodz) * Namesize);
        for (int i = 0; i < nodz; ++i) {
            // All taxon sets share one array and all names another; node i owns the stretch that
            // starts at i times the length of one entry.
            tshrink[i].taxa = sets + static_cast<uint64_t>(i) * words;
            tshrink[i].name = shrinknames + static_cast<uint64_t>(i) * Namesize;
        }
        allow_shrinkings = 1;
    }
    allocate_shrinkthenod();
    initmultvaltree();
}

// A new data set starts with room for 100 trees and no tree groups. The
// buffer is made also where a block may not resize one (the old buffer went
// with the old data; a body that runs on the data refuses to read new ones).
static void data_ready()
{
    maxtrees = 100;
    trees_in_mem = 0;
    // With this set to 1, the tests for a sector recursion or a repetition in room_of and
    // reset_maxtrees let the resize through.
    keep_setting<int> new_buffer(allow_hold_changes, 1);
    if (!reset_maxtrees(100, 0)) {
        // the data stay; the buffer holds no tree until "hold" finds room
        empty_tree_buffer();
        spewem("Cannot make tree space for", intvert(100), "trees");
        spewem("Space for", intvert(0), "trees in memory");
    }
    for (int g = 0; g < num_treegroups; ++g) snprintf(treegroupname_of(g), TREEGROUP_NAMESIZE, "Group_%i", g);
    for (int w = 0; w < treegroupcells; ++w) treegroupdef[w] = 0;
}

// The trees of erased data leave the open tree file: a file that collects
// trees in parts gets a new heading for the next data set, any other closes.
static void data_erased()
{
    if (!treefile) return;
    if (tsavemode) {
        treefile_new_list();
    } else {
        close_treefile_for_new_data();
    }
    restart_tree_list();
}

void trees_startup()
{
    // Other modules reach the tree code through these hooks and pointers, so this has to run
    // before data are read or a scope names a tree group.
    add_hook(on_data_memory, data_memory);
    add_hook(on_data_ready, data_ready);
    add_hook(on_data_erased, data_erased);
    set_new_taxonomy = [] { set_taxonomy(0); };
    simulate_tree_startup();
    keep_above_names = [] {
        // The holder must be emptied first, because save() appends the matrix rows to whatever its
        // vectors already contain.
        constraints_below_names = kept_constraints{};
        constraints_below_names.save();
    };
    restore_above_names = [] {
        constraints_below_names.restore();
        // Lets go of the copies once they are back in the arena.
        constraints_below_names = kept_constraints{};
    };
    ram_report_trees = ram_report;
    procedure_newick = read_newick_trees;
    nexus_trees_block = read_nexus_trees;
    taxname_taxonomy = reset_taxon_taxonomy;
    relay_tree_buffer = [] {
        if (reset_maxtrees(maxtrees, 0)) return;
        // Typo matching is switched off before the error, so that later layouts do not ask for its
        // tables again.
        admit_typos = 0;
        errmsg("Cannot make tree space for", intvert(maxtrees), "trees");
    };
    scope_tree_groups = [] { return num_treegroups; };
    scope_tree_group_name = [](int g) -> const char* { return treegroupname ? treegroupname_of(g) : nullptr; };
    scope_in_tree_group = [](int tree, int g) { return treegroup && ((treegroup_of(tree)[g / 32] >> (g % 32)) & 1); };
    scope_in_vault_group = [](int tree, int g) {
        // Indexed from the start of the vault, so here tree is a number within the vault and not a
        // slot of the buffer.
        return vault_treegroup && ((vault_treegroup[tree * treegroupcells + g / 32] >> (g % 32)) & 1);
    };
    scope_tree = [](int t) {
        isatree(t);
        return gettre(t);
    };
    add_hook(on_error, reset_nodmsg);
    add_hook(on_break, reset_nodmsg);
    add_hook(on_quit, quit);
}

void notreeerror()
{
    if (!trees_in_mem) errmsg("Tree(s) are required");
}

void isatree(long n)
{
    isneg(n, "tree");
    islarg(n, trees_in_mem, "Tree");
}

void isanod(long node, long tree)
{
    // The tree number must be checked beforehand, as it is used as an index here. Entry nt of a
    // row is the first number past the tree's nodes, so a node has to be below it.
    if (node < 0) errmsg("Must give", "node", "number");
    if (node >= mem_tree[tree][nt]) errmsg("No node", intvert(node), "in tree", intvert(tree));
}

void keepcom()
{
    int n = gtnu();
    refuse_words_left();
    // Can only lower the count: with 30 trees, 10 leaves the first ten and 50 changes nothing.
    if (n >= 0 && n < trees_in_mem) trees_in_mem = n;
    spewem(intvert(trees_in_mem), "trees in memory");
}

// --- counting trees into the buffer and their automatic groups ----------------------------------

static void join_tree_group(int tree, int g)
{
    // The other memberships are wiped first, so the tree ends up in group g alone.
    uint32_t* bits = treegroup_of(tree);
    for (int w = 0; w < treegroupcells; ++w) bits[w] = 0;
    bits[g / 32] |= 1u << (g % 32);
}

static void take_auto_group(const char* name)
{
    // Names and defines the group that is next in turn, then moves the turn on. After the last
    // group it returns to 0, so early groups are reused. A name too long for its field is cut.
    int g = nextautotreegroup;
    snprintf(treegroupname_of(g), TREEGROUP_NAMESIZE, "%s", name);
    treegroupdef[g / 32] |= 1u << (g % 32);
    nextautotreegroup = g + 1 >= num_treegroups ? 0 : g + 1;
}

void trinc(const char* name, int grow)
{
    if (trees_in_mem >= maxtrees) {
        int ok = 0;
        if (grow) {
            // Rounds down to a multiple of ten and adds ten, so both 100 and 105 slots become 110.
            int newsize = maxtrees / 10 * 10 + 10;
            snprintf(aprinbuf, sizeof aprinbuf, "To store a new tree, maxtrees will be increased to %i", newsize);
            warnem(aprinbuf);
            ok = reset_maxtrees(newsize, 0);
        }
        if (!ok) errmsg("No space to store new trees (increase maxtrees)");
    }
    if (treegroup_available()) {
        if (!name || !autotreegroups) {
            uint32_t* bits = treegroup_of(trees_in_mem);
            // The slot may still hold the group words of a tree that was discarded earlier.
            for (int w = 0; w < treegroupcells; ++w) bits[w] = 0;
        } else {
            int g = nextautotreegroup;
            // The number may have belonged to an earlier group that is now being replaced, so its
            // old members must leave before the new tree joins.
            for (int t = 0; t < trees_in_mem; ++t) treegroup_of(t)[g / 32] &= ~(1u << (g % 32));
            join_tree_group(trees_in_mem, g);
            take_auto_group(name);
        }
    }
    ++trees_in_mem;
}

void assigntgroups(const char* name, int first, int end)
{
    // Puts trees first to end - 1 into one new group; end itself is not included.
    if (!autotreegroups) return;
    notinjak();
    if (!treegroup_available()) return;
    int g = nextautotreegroup;
    for (int t = first; t < end; ++t) join_tree_group(t, g);
    take_auto_group(name);
}

void saved_mem_trees::save()
{
    count = trees_in_mem;
    // The rows are read through the slot pointers, so the copy is in tree order whatever rows the
    // trees are in. Restoring needs the same nodz and at least count slots.
    rows.assign(static_cast<size_t>(count) * static_cast<size_t>(nodz), 0);
    for (int k = 0; k < count; ++k) memcpy(&rows[static_cast<size_t>(k) * nodz], mem_tree[k], sizeof(short) * nodz);
}

void saved_mem_trees::restore() const
{
    for (int k = 0; k < count; ++k) memcpy(mem_tree[k], &rows[static_cast<size_t>(k) * nodz], sizeof(short) * nodz);
    trees_in_mem = count;
}

void saved_tree_buffer::save()
{
    // Must come first, because the number of group words saved below is taken from trees.count.
    trees.save();
    groups.clear();
    defined.clear();
    names.clear();
    next_auto = nextautotreegroup;
    // Without tree groups the vector of definitions stays empty, which is how restore knows that
    // there are none to put back.
    if (!treegroup_available()) return;
    groups.assign(treegroup, treegroup + static_cast<size_t>(trees.count) * treegroupcells);
    defined.assign(treegroupdef, treegroupdef + treegroupcells);
    names.assign(treegroupname, treegroupname + static_cast<size_t>(num_treegroups) * TREEGROUP_NAMESIZE);
}

void saved_tree_buffer::restore() const
{
    trees.restore();
    // (only onto groups of the same layout: a buffer laid out again since
    // has groups of its own)
    if (!defined.empty() && treegroup_available() && defined.size() == static_cast<size_t>(treegroupcells) &&
        names.size() == static_cast<size_t>(num_treegroups) * TREEGROUP_NAMESIZE) {
        if (!groups.empty()) memcpy(treegroup, groups.data(), sizeof(uint32_t) * groups.size());
        // Trees added since the save are no longer counted, and their group words must not pass to
        // the next trees stored there.
        for (int k = trees.count; k < maxtrees; ++k) clear_tree_groups(k);
        memcpy(treegroupdef, defined.data(), sizeof(uint32_t) * defined.size());
        memcpy(treegroupname, names.data(), names.size());
    }
    nextautotreegroup = next_auto;
    recalctree = 1;
}

#undef TREEBUF_FILE_STATE
