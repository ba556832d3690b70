// The compact tree file: encoding a complete tree as the branch on which each
// taxon from 2 on joins the tree of taxa 0 and 1 (convertree), the records
// written by "save" (saveshort), and "shortread", whose decoder checks every
// code against the labels handed out so far and the record's length.
//
// Worked example, 4 taxa: ((0 1)(2 3)) is 5 5 6 6 7 4 4. Taxon 2 joins on the
// root branch (label 2) as a new root: code 2*2+0 = 4 in 3 bits; taxon 3 joins
// the branch of taxon 2 (label 3): code 6 in 4 bits. Bits, low first: 001 0110,
// the word 0x0034; the record is 01 00 34 00 after the header 04 00.
#include "trees/compact.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/infile.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treefile.h"
#include "trees/treemodel.h"
#include "trees/treeread.h"
#include <cstring>
#include <vector>

// Turns a tree into a string of bits and back by numbering its branches as the taxa join one by
// one. A code holds only a branch label and a low bit telling whether the taxon splits that branch
// or joins the node above it, so convertree and decode_compact must hand out labels in the same
// order and change together. Each record is a word count and that many words, after the header
// from compact_header. In the parent arrays taxa are 0 to nt - 1, the root is nt, and slot nt
// holds the next free node number.
static int bitlength(int x)
{
    int n = 0;
    while (x) {
        ++n;
        x >>= 1;
    }
    return n;
}

// Writes value low bit first at bit position at and moves it on by bits. Ones are only added, so
// the words must be zero beforehand.
static void put_bits(uint16_t* words, int& at, int value, int bits)
{
    for (int i = 0; i < bits; ++i, ++at)
        if (value >> i & 1) words[at >> 4] |= static_cast<uint16_t>(1u << (at & 15));
}

// --- encoding ----------------------------------------------------------------------------------

void convertree()
{
    // A buffer made here is taken before the mark, so it outlives the loset at the end. One word
    // per taxon is enough while labels stay below 32768, as a code then takes at most 16 bits.
    if (!shortbuf) shortbuf = lo_alloc<uint16_t>(static_cast<uint32_t>(nt + 1));
    memset(shortbuf, 0, sizeof(uint16_t) * static_cast<size_t>(nt + 1));
    shortbits = 0;
    if (nt < 3) return;
    char* mark = losegis();
    mksis(anx);
    int* label = lo_alloc<int>(static_cast<uint32_t>(nodz));
    // rig is borrowed as scratch and its former contents are lost. An entry counts the child
    // branches of a node that are already part of the growing tree.
    short* count = rig;
    for (int j = 0; j < nodz; ++j) {
        label[j] = -1;
        count[j] = 0;
    }
    // The path from taxon 0 to the root is the first branch; each inner node on it has one child
    // in the tree so far.
    for (int v = 0;; v = anx[v]) {
        label[v] = 0;
        if (v >= nt) count[v] = 1;
        if (v == nt) break;
    }
    label[1] = 1;
    int v = anx[1];
    while (label[v] < 0) {
        label[v] = 1;
        count[v] = 1;
        v = anx[v];
    }
    // The path of taxon 1 met that of taxon 0 at v, which makes v the fork of the two-taxon tree.
    // From there up to nt lies the root branch, label 2.
    ++count[v];
    for (int u = v;; u = anx[u]) {
        label[u] = 2;
        if (u == nt) break;
    }
    // L is the highest label handed out so far.
    int L = 2;
    for (int t = 2; t < nt; ++t) {
        int a = anx[t];
        while (label[a] < 0) a = anx[a];
        int b = -1;
        // Takes the label of a child of a that is already in the tree. At an existing fork any
        // such child would do, since the decoder only uses its parent.
        for (int d = lef[a]; d >= 0 && b < 0; d = sis[d]) b = label[d];
        // One bit more than the largest label needs, for the low bit: 3 bits for L = 2, 4 for L =
        // 4. The decoder works out the same width from its own L, so widths are not stored.
        int width = bitlength(L) + 1;
        int own = label[a];
        // A count of 2 means a was a mere point along a branch and becomes a fork now; above 2 it
        // was a fork already.
        if (++count[a] <= 2) {
            put_bits(shortbuf, shortbits, 2 * b, width);
            // The part of the split branch from a upwards gets the new label L + 2, while the part
            // below keeps the old one. Node nt ends the climb.
            for (int u = a; label[u] == own; u = anx[u]) {
                label[u] = L + 2;
                if (u == nt) break;
            }
            label[t] = L + 1;
            // Nodes passed between the taxon and a become points on its new branch, each with one
            // child, so later taxa can split it there.
            for (int u = anx[t]; u != a; u = anx[u]) {
                label[u] = L + 1;
                count[u] = 1;
            }
            L += 2;
        } else {
            // For the three-way fork (0 1 2) with taxon 0 found first, the code is 2*0+1 = 1 in 3
            // bits, and the decoder gives taxon 2 the parent of taxon 0.
            put_bits(shortbuf, shortbits, 2 * b + 1, width);
            label[t] = L + 1;
            for (int u = anx[t]; u != a; u = anx[u]) {
                label[u] = L + 1;
                count[u] = 1;
            }
            L += 1;
        }
    }
    loset(mark);
}

// Two bytes, low byte first.
static void put16(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8 & 0xff);
}

std::string compact_header()
{
    std::string h;
    if (nt < 16384) {
        put16(h, static_cast<unsigned>(nt));
    } else {
        // From 16384 taxa on, a zero word comes first, then the low and the high half: 70000 is
        // written as 0, 4464, 1.
        put16(h, 0);
        put16(h, static_cast<unsigned>(nt) & 0xffff);
        put16(h, static_cast<unsigned>(nt) >> 16);
    }
    return h;
}

// The tree written is the one in anx, and it must hold all taxa: complete_for_compact can add the
// absent ones beforehand.
void saveshort()
{
    char* mark = losegis();
    shortbuf = lo_alloc<uint16_t>(static_cast<uint32_t>(nt + 1));
    convertree();
    // Rounds up to whole words: 7 bits take one word, 17 take two.
    int words = (shortbits + 15) / 16;
    std::string record;
    record.reserve(2 * static_cast<size_t>(words + 1));
    put16(record, static_cast<unsigned>(words));
    for (int i = 0; i < words; ++i) put16(record, shortbuf[i]);
    // The buffer goes with the loset below, so the pointer is cleared; otherwise a later
    // convertree would write through it into released memory. The record itself is a string
    // outside the arena.
    shortbuf = nullptr;
    loset(mark);
    add_tree_to_file(record);
}

// Returns 1 when the tree had to be changed. A zero parent marks an absent taxon, since parents
// are numbered from nt up.
int complete_for_compact(short* tree)
{
    bool complete = true;
    for (int t = 0; t < nt; ++t)
        if (!tree[t]) complete = false;
    if (complete) return 0;
    int top = tree[nt];
    hang_absent_at_base(tree, top);
    // Node number top was just used for the absent taxa, so the next free number moves up by one.
    tree[nt] = static_cast<short>(top + 1);
    reset_nodz(tree, nullptr);
    return 1;
}

// --- decoding --------------------------------------------------------------------------------------

int decode_compact(const uint16_t* words, int nwords, short* tree)
{
    if (nt < 2) return 0;
    long avail = 16L * nwords;
    long at = 0;
    char* mark = losegis();
    int* lower = lo_alloc<int>(static_cast<uint32_t>(3 * nt + 4));
    int* anc = lo_alloc<int>(static_cast<uint32_t>(nodz + 1));
    for (int j = 0; j <= nodz; ++j) anc[j] = 0;
    anc[0] = anc[1] = nt;
    // lower[b] is the node at the lower end of branch b. The start is the two-taxon tree: taxon 0,
    // taxon 1, and the root nt for the root branch.
    lower[0] = 0;
    lower[1] = 1;
    lower[2] = nt;
    int L = 2, next = nt + 1, top_node = nt;
    bool ok = true;
    for (int t = 2; t < nt && ok; ++t) {
        int width = bitlength(L) + 1;
        // Tested before the bits are fetched, so the loop below stays within the nwords given.
        if (at + width > avail || width > 16) {
            ok = false;
            break;
        }
        int code = 0;
        for (int i = 0; i < width; ++i, ++at)
            if (words[at >> 4] >> (at & 15) & 1) code |= 1 << i;
        int b = code >> 1;
        // The field can hold more than the labels in use: with L = 4, b has three bits and can
        // reach 7, so 5 to 7 are refused.
        if (b > L) {
            ok = false;
            break;
        }
        int x = lower[b];
        if (code & 1) {
            // The root branch has no node above it that a taxon could join; it can only be split.
            if (x == top_node) {
                ok = false;
                break;
            }
            anc[t] = anc[x];
            lower[L + 1] = t;
            L += 1;
        } else {
            if (next >= nodz) {
                ok = false;
                break;
            }
            int y = next++;
            // Splitting the root branch makes y the new top, which has no parent. Any other split
            // puts y between x and its former parent.
            if (x == top_node) top_node = y;
            else anc[y] = anc[x];
            anc[x] = y;
            anc[t] = y;
            lower[L + 1] = t;
            lower[L + 2] = y;
            L += 2;
        }
    }
    if (ok) {
        if (top_node != nt) {
            // the final root takes the number nt
            for (int j = 0; j < next; ++j) {
                // Exchanges the numbers nt and top_node, with -1 as a placeholder so that the two
                // groups do not merge. In the example at the top of the file, 4 4 6 6 5 0 5
                // becomes 5 5 6 6 0 4 4, and slot 4 then receives 7.
                if (anc[j] == top_node) anc[j] = -1;
                else if (anc[j] == nt) anc[j] = top_node;
            }
            for (int j = 0; j < next; ++j)
                if (anc[j] == -1) anc[j] = nt;
            int swap = anc[top_node];
            anc[top_node] = anc[nt];
            anc[nt] = swap;
        }
        // The caller's tree is written only once all codes have passed. Entries from next on are
        // not touched.
        for (int j = 0; j < next; ++j) tree[j] = static_cast<short>(anc[j]);
        tree[nt] = static_cast<short>(next);
    }
    loset(mark);
    return ok;
}

// --- "shortread" -------------------------------------------------------------------------------------

namespace {
struct file_guard {
    FILE* f;
    ~file_guard()
    {
        if (f) fclose(f);
    }
};
}  // namespace

// Reads n little-endian 16-bit words; false when the file ends first.
static bool get_words(FILE* f, uint16_t* out, long n)
{
    for (long i = 0; i < n; ++i) {
        int lo = fgetc(f), hi = fgetc(f);
        if (lo == EOF || hi == EOF) return false;
        out[i] = static_cast<uint16_t>(lo | hi << 8);
    }
    return true;
}

namespace {
// The tree groups as they were before "shortread" read its group option,
// put back when the command is refused before a tree is read (a file it
// cannot open, or one written for other data): the option empties the group,
// names it and moves the next automatic group. Once trees are read, they and
// their group stay, errors after that included.
struct groups_until_read {
    int next_auto = nextautotreegroup;
    std::vector<uint32_t> groups, defined;
    std::vector<char> names;
    bool done = false;
    groups_until_read()
    {
        // Without tree groups defined stays empty, and the destructor then restores only the
        // automatic group number.
        if (!treegroup_available()) return;
        groups.assign(treegroup, treegroup + static_cast<size_t>(trees_in_mem) * treegroupcells);
        defined.assign(treegroupdef, treegroupdef + treegroupcells);
        names.assign(treegroupname, treegroupname + static_cast<size_t>(num_treegroups) * TREEGROUP_NAMESIZE);
    }
    groups_until_read(const groups_until_read&) = delete;
    groups_until_read& operator=(const groups_until_read&) = delete;
    ~groups_until_read()
    {
        if (done) return;
        nextautotreegroup = next_auto;
        if (defined.empty() || !treegroup_available()) return;
        if (!groups.empty()) memcpy(treegroup, groups.data(), sizeof(uint32_t) * groups.size());
        memcpy(treegroupdef, defined.data(), sizeof(uint32_t) * defined.size());
        memcpy(treegroupname, names.data(), names.size());
    }
};
}  // namespace

void shortreadcom()
{
    grow_for_reading();
    // Must be built before the group option is read, since the option already alters what is saved
    // here.
    groups_until_read groups_before;
    int group = read_tree_group_option();
    if (!rdfilename()) errmsg("Must give file name");
    char name[2048];
    snprintf(name, sizeof name, "%s", cmdname);
    file_guard fp{open_for_reading(name, false)};
    if (!fp.f) errmsg("Can't open", name, folder_note(name));
    if (group >= 0) {
        const char* slash = strrchr(name, '/');
        name_tree_group(group, slash ? slash + 1 : name);
    }
    uint16_t count = 0;
    if (!get_words(fp.f, &count, 1) || !count)
        errmsg("Tree file", name, "doesn't look like a tree file for", intvert(nt), "taxa");
    if (count != nt)
        errmsg("Tree file", name, "is for", intvert(count), "taxa - Current data file has", intvert(nt), "taxa");
    groups_before.done = true;
    recalctree = 1;
    int first = trees_in_mem;
    long maxwords = nt;
    uint16_t* words = lo_alloc<uint16_t>(static_cast<uint32_t>(maxwords + 1));
    // One byte is read ahead: the end of the file here is the normal end of the trees, while
    // anywhere inside a record it is an error.
    int c = fgetc(fp.f);
    while (c != EOF) {
        int c2 = fgetc(fp.f);
        if (c2 == EOF) errmsg("Unexpected end of file");
        long w = c | c2 << 8;
        dildit(trees_in_mem - first, 0, "Reading trees");
        // Keeps the read within words, which has room for maxwords + 1 entries.
        if (w > maxwords) errmsg("Tree file", name, "has a corrupt record for tree", intvert(trees_in_mem - first));
        if (!get_words(fp.f, words, w)) errmsg("Unexpected end of file");
        short* slot = mem_tree[trees_in_mem];
        if (!decode_compact(words, static_cast<int>(w), slot))
            errmsg("Tree file", name, "has a corrupt record for tree", intvert(trees_in_mem - first));
        reset_nodz(slot, nullptr);
        clear_tree_groups(trees_in_mem);
        if (group >= 0) {
            // Groups are bits spread over 32-bit cells: group 37 is bit 5 of cell 1.
            treegroup_of(trees_in_mem)[group / 32] |= 1u << (group % 32);
            define_tree_group(group);
        }
        // Counted only when decoded and grouped, so a corrupt record leaves the trees before it in
        // place and its own slot unused.
        ++trees_in_mem;
        c = fgetc(fp.f);
        // The tree buffer grows only when another record follows, so a file that exactly fills it
        // is read without growing.
        if (c != EOF && trees_in_mem >= maxtrees) {
            if (!reset_maxtrees(trees_in_mem + 100, 0)) fullerr();
            // The word buffer is taken anew after the tree buffer has been resized, and the old
            // pointer is not used again.
            words = lo_alloc<uint16_t>(static_cast<uint32_t>(maxwords + 1));
        }
    }
    erdil();
    define_tree_group(group);
    myp("%i trees read from %s (trees %i-%i)\n", trees_in_mem - first, name, first, trees_in_mem - 1);
    if (trees_in_mem) memcpy(anx, mem_tree[0], sizeof(short) * static_cast<size_t>(nodz));
}
