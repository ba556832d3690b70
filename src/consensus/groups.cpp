// Taxon bit sets per node, the group table and the tree formed from its
// qualifying groups; the completion of the excluded taxa, the temporary
// collapsing before a consensus, and the "unshared" switch. The strict
// consensus and "nelsen" are in strict.cpp.
#include "consensus/groups.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/optmem.h"
#include "optim/weights.h"
#include "search/pack/search_state.h"
#include "search/swap/collapsers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/treeread.h"
#include <cstring>

// --- node sets ---------------------------------------------------------------------------------

static void xor_word(uint32_t* set)
{
    // The result goes into the extra word after the set, which same_set compares first. It has to
    // be recomputed after any change to the words before it, or equal sets would be taken for
    // different ones.
    uint32_t x = 0;
    for (int w = 0; w < bitwords; ++w) x ^= set[w];
    set[bitwords] = x;
}

static void or_into(uint32_t* dst, const uint32_t* src)
{
    for (int w = 0; w < bitwords; ++w) dst[w] |= src[w];
}

// Fills the rows of the taxa, from which dobis builds those of the internal nodes, so it must run
// before the sets of a tree are made. Excluded taxa get an empty set and size 0, and so add
// nothing to any node above them.
void initmpbits(const signed char* excl)
{
    for (int t = nt - 1; t >= 0; --t) {
        uint32_t* set = nodbits[t];
        for (int w = 0; w <= bitwords; ++w) set[w] = 0;
        nodtaxa[t] = 0;
        if (excl && excl[t] > 0) continue;
        // Taxon 37, for example, is bit 5 of word 1.
        set[t / 32] = 1u << (t % 32);
        nodtaxa[t] = 1;
    }
}

// Works out the children first and then joins their sets. Each internal node scans all nodcnt
// nodes for its children, which is slow on large trees but needs no arena memory, so dobis can
// fall back on it when space is short.
void curse_dobis(int node)
{
    uint32_t* set = nodbits[node];
    for (int w = 0; w < bitwords; ++w) set[w] = 0;
    int size = 0;
    for (int j = nodcnt - 1; j >= 0; --j) {
        // The entry of nt is skipped because it holds one past the tree's last node, not an
        // ancestor.
        if (j == nt || bistree[j] != node) continue;
        if (j >= nt) curse_dobis(j);
        or_into(set, nodbits[j]);
        size += nodtaxa[j];
    }
    nodtaxa[node] = static_cast<short>(size);
    xor_word(set);
}

// The whole tree without recursion: children lists built by walking up from
// every taxon present, internal nodes listed breadth first and processed from
// the end of the list, so children come before their ancestors.
void dobis(int node)
{
    // The direct method needs three lists of shorts, 6 bytes per entry, and always starts at the
    // root; any other node, or a nearly full arena, goes to the recursive form.
    if (node != nt || vailram() < 6ull * static_cast<uint64_t>(nodcnt + 1)) {
        curse_dobis(node);
        return;
    }
    char* mark = losegis();
    uint32_t n = static_cast<uint32_t>(nodcnt + 1);
    short* first = lo_alloc<short>(n);
    short* next = lo_alloc<short>(n);
    short* last = lo_alloc<short>(n);
    for (uint32_t j = 0; j < n; ++j) first[j] = next[j] = last[j] = -1;
    for (int t = 0; t < nt; ++t) {
        if (!bistree[t]) continue;
        int child = t;
        for (int a = bistree[t];; a = bistree[a]) {
            // An ancestor that already has a child was linked to the root by an earlier climb, so
            // the new child is only appended and the climb ends. Going on would enter the ancestor
            // a second time in the list of its own parent. This also keeps the total work
            // proportional to the number of nodes.
            bool reached = first[a] >= 0;
            if (reached) next[last[a]] = static_cast<short>(child);
            else first[a] = static_cast<short>(child);
            last[a] = static_cast<short>(child);
            if (reached || a == nt) break;
            child = a;
        }
    }
    short* list = last;  // the last-child list is not needed any more
    int count = 0;
    list[count++] = static_cast<short>(nt);
    // The list grows while it is being read: each internal node appends its internal children,
    // until the reader catches up with the end.
    for (int i = 0; i < count; ++i)
        for (int c = first[list[i]]; c >= 0; c = next[c])
            if (c >= nt) list[count++] = static_cast<short>(c);
    for (int i = count - 1; i >= 0; --i) {
        int v = list[i];
        uint32_t* set = nodbits[v];
        for (int w = 0; w < bitwords; ++w) set[w] = 0;
        int size = 0;
        for (int c = first[v]; c >= 0; c = next[c]) {
            or_into(set, nodbits[c]);
            size += nodtaxa[c];
        }
        nodtaxa[v] = static_cast<short>(size);
        xor_word(set);
    }
    loset(mark);
}

// --- the group table -----------------------------------------------------------------------------

// Groups are found by a hash of their set in chains of indices; the heads
// lie at the high end of the arena just above gsstored, so that both can be
// laid out again when the table outgrows them.
#define GROUP_HASH_STATE(X, A) \
    X(state, int32_t*, gshash, nullptr)      /* chain heads, at the high end */ \
    X(state, uint32_t, gshashmask, 0)        /* heads - 1 (a power of two less one) */ \
    X(state, int32_t, gsstamp, 0)            /* stamp of the tree being read */ \
    X(state, char*, gsblock, nullptr)        /* start of the high-end block holding gsstored */
VUK_FILE_STATE(GROUP_HASH_STATE)
#undef GROUP_HASH_STATE

// Every non-zero word, with its place, mixed and summed: unlike the
// exclusive-or word, small sets in different words hash apart.
static uint32_t hash_of(const uint32_t* set, int size)
{
    // The size starts the sum, so the sets of the table must be hashed with the same size they are
    // looked up with.
    uint64_t h = static_cast<uint64_t>(size);
    for (int w = 0; w < bitwords; ++w) {
        if (!set[w]) continue;
        // The place of the word goes into the upper 32 bits, so equal bits in word 0 and word 3
        // give different products.
        uint64_t x = (set[w] | static_cast<uint64_t>(w) << 32) * 0x9E3779B97F4A7C15ull;
        h += x ^ x >> 29;
    }
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    // The mask picks a head only because the number of heads is a power of two.
    return static_cast<uint32_t>(h) & gshashmask;
}

// Links entry g at the head of its chain, so each chain runs from the newest group to the oldest.
// The row in gsbits and the size must be filled in beforehand, since the hash is taken from them.
static void hash_insert(int g)
{
    uint32_t b = hash_of(gsbits[g], gsstored[g].size);
    gsstored[g].chain = gshash[b];
    gshash[b] = g;
}

// New heads for at least twice the entries allocated, taken below the table,
// which moves below them.
static void rehash()
{
    // A room of 100 entries needs at least 200 heads and gets 256, the next power of two.
    uint32_t n = 16;
    while (n < 2u * static_cast<uint32_t>(gsroom)) n *= 2;
    // The heads are taken before the table so that the table ends up as the lowest block of the
    // high end, which grow_group_table requires.
    gshash = hi_alloc<int32_t>(n);
    gshashmask = n - 1;
    for (uint32_t b = 0; b < n; ++b) gshash[b] = -1;
    group_rec* moved = hi_alloc<group_rec>(static_cast<uint32_t>(gsroom));
    if (gsnum) memcpy(moved, gsstored, sizeof(group_rec) * static_cast<size_t>(gsnum));
    gsstored = moved;
    gsblock = reinterpret_cast<char*>(moved);
    // The chains are rebuilt from nothing, because a new mask sends groups to other heads.
    for (int g = 0; g < gsnum; ++g) hash_insert(g);
}

// Needs nt and nodz set. The order matters: gsnum and gsroom must be set before rehash, which
// sizes the heads and the table from them, and gsbits is taken from the low end last, since growth
// extends it in place. All of it stays in the arena until the caller resets both ends.
void alloc_group_tables()
{
    // One word per 32 taxa, rounded up: 33 taxa take 2 words. Every row has one word more for the
    // exclusive-or.
    bitwords = (nt + 31) / 32;
    uint32_t rows = static_cast<uint32_t>(nodz), cols = static_cast<uint32_t>(bitwords + 1);
    nodbits = reinterpret_cast<uint32_t**>(loray(rows, cols, sizeof(uint32_t)));
    nodtaxa = lo_alloc<short>(rows);
    gsnum = 0;
    gsroom = nodz;
    gsstored = nullptr;
    rehash();
    gsbits = reinterpret_cast<uint32_t**>(loray(rows, cols, sizeof(uint32_t)));
    // With 0 every stored group can be matched, including those stored with count 0 from collapsed
    // nodes.
    gsmincount = 0;
    storenomore = 0;
    gsstamp = 0;
}

// Grows the table in place: the rows of gsbits at the low end, the entries of
// gsstored moved down into a block taken below them (whose alignment may
// leave a few bytes unused at its bottom). Every growth moves the whole
// table, so it doubles the room while the arena has plenty to spare, and
// adds nodz entries at least.
static void grow_group_table()
{
    // One entry costs a row pointer, its row with the extra word, and its record. The step is
    // first the whole present room, then halved while it would take more than half of the free
    // arena.
    uint64_t per_entry = sizeof(void*) + sizeof(uint32_t) * static_cast<uint64_t>(bitwords + 1) + sizeof(group_rec);
    int step = gsroom;
    while (step > nodz && static_cast<uint64_t>(step) * per_entry > vailram() / 2) step /= 2;
    if (step < nodz) step = nodz;
    locraso(reinterpret_cast<void**>(gsbits), static_cast<uint32_t>(gsnum), static_cast<uint32_t>(gsroom + step),
            static_cast<uint32_t>(bitwords + 1), sizeof(uint32_t));
    // The entries must stay contiguous, so the new block has to lie directly below the old one.
    // Anything else taken from the high end since then would sit between them.
    if (hisegis() != gsblock) errmsg("Internal error: group table is not the last allocation");
    gsblock = static_cast<char*>(hiram(static_cast<uint32_t>(sizeof(group_rec)) * static_cast<uint32_t>(step)));
    // The new start is measured from the old entries and not from the new block, so the enlarged
    // table stays one array up to its old end. The two areas can overlap, hence memmove. The
    // chains hold indices, so they survive the move.
    group_rec* moved = gsstored - step;
    memmove(moved, gsstored, sizeof(group_rec) * static_cast<size_t>(gsnum));
    gsstored = moved;
    gsroom += step;
    // Heads are renewed only when entries could outnumber them: with 256 heads the table may grow
    // to 256 entries before a rehash.
    if (static_cast<uint32_t>(gsroom) > gshashmask + 1) rehash();
}

static bool same_set(const uint32_t* a, const uint32_t* b)
{
    // Different extra words prove that the sets differ, while equal ones prove nothing, so the
    // words themselves are still compared.
    if (a[bitwords] != b[bitwords]) return false;
    for (int w = bitwords - 1; w >= 0; --w)
        if (a[w] != b[w]) return false;
    return true;
}

// Copies the set of node v into a new entry with mark as its first count: 0 for a node that the
// collapsing rule removes, which keeps the group known without supporting it.
static void store_group(int v, int mark)
{
    // Growth comes before any pointer into the table is taken, since it moves the entries and may
    // move the rows.
    if (gsnum == gsroom) grow_group_table();
    const uint32_t* set = nodbits[v];
    uint32_t* row = gsbits[gsnum];
    memcpy(row, set, sizeof(uint32_t) * static_cast<size_t>(bitwords + 1));
    group_rec& g = gsstored[gsnum];
    g.size = nodtaxa[v];
    g.count = mark;
    // A group stored from a collapsed node is still pending: a kept node of
    // the same tree with the same set (possible when taxa are excluded) counts it.
    g.stamp = mark ? gsstamp : -1;
    // These limits let form_nodes visit only the words that can hold bits. An empty set keeps
    // first at bitwords and last at 0, so such loops do nothing.
    g.first = static_cast<int16_t>(bitwords);
    g.last = 0;
    for (int w = 0; w < bitwords; ++w)
        if (set[w]) {
            if (g.first == bitwords) g.first = static_cast<int16_t>(w);
            g.last = static_cast<int16_t>(w);
        }
    hash_insert(gsnum);
    ++gsnum;
}

// The last stored group below limit with the set of node v that can be
// matched (count at least gsmincount), or -1.
static int find_group(int v, int limit)
{
    const uint32_t* set = nodbits[v];
    int size = nodtaxa[v];
    // Chains run from newest to oldest, so the first match has the highest index below limit.
    for (int i = gshash[hash_of(set, size)]; i >= 0; i = gsstored[i].chain) {
        if (i >= limit) continue;
        const group_rec& g = gsstored[i];
        if (g.size == size && g.count >= gsmincount && same_set(gsbits[i], set)) return i;
    }
    return -1;
}

// Adds the groups of the tree in bistree to the table. The tables must be allocated and the taxon
// rows filled by initmpbits. A known group gains one count per tree that keeps it, and a new one
// is stored unless storenomore is set, in which case only groups already in the table are counted.
void addgroups(const signed char* excl)
{
    int onentry = gsnum;
    // dobis sizes its lists by nodcnt, so this must be set first.
    nodcnt = bistree[nt];
    dobis(nt);
    short* tree = const_cast<short*>(bistree);
    if (collapse_consensuses) mark_supported(tree, issupp, excl);
    else nocollapse(tree, issupp, excl);
    // A new stamp for each tree lets a group be counted once in it, however many of its nodes
    // share the set.
    ++gsstamp;
    for (int v = nt; v < nodcnt; ++v) {
        // A node with every taxon says nothing about grouping; the root is such a node when no
        // taxon is left out.
        if (nodtaxa[v] == nt) continue;
        // Normally only groups from earlier trees are searched. When taxa are excluded, two nodes
        // of one tree can have the same set: without C, both (A B) and ((A B) C) give A and B. The
        // search then includes the groups just stored, so that the set is not entered twice.
        int found = find_group(v, excluding_taxa ? gsnum : onentry);
        if (found >= 0) {
            group_rec& g = gsstored[found];
            if (g.stamp != gsstamp && issupp[v]) {
                g.count += issupp[v];
                g.stamp = gsstamp;
            }
        } else if (!storenomore) {
            store_group(v, issupp[v]);
        }
    }
}

// --- groups to a tree --------------------------------------------------------------------------------

static int lowest_group_taxon(int g)
{
    // Starts at the first non-empty word: if that is word 1 and its lowest bit is 5, the taxon is
    // 37. An empty set gives nt, which form_nodes skips.
    const uint32_t* set = gsbits[g];
    for (int w = gsstored[g].first; w < bitwords; ++w)
        if (set[w]) return 32 * w + flobix(set[w]);
    return nt;
}

// Adds the qualifying groups as nodes in table order; keep(g) tells whether
// group g qualifies and put(node, g) records its value for the new node.
template <class Keep, class Put>
static void form_nodes(short* result, const signed char* excl, Keep keep, Put put)
{
    // Starts from a bush with all taxa on the root and inserts one node per qualifying group. The
    // groups must be compatible with one another, but may come in any order, because sizes decide
    // the nesting. With 5 taxa, the group 0 1 2 first becomes node 6 on root 5; the group 0 1 then
    // stops at node 6, whose size 3 is not below 2, and becomes node 7 on it. In the reverse order
    // node 6 holds 0 1 and is itself moved onto node 7.
    char* mark = losegis();
    short* sizes = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    for (int t = 0; t < nt; ++t) result[t] = static_cast<short>(nt);
    // The root counts as having all nt taxa, so the climb by size cannot pass it.
    sizes[nt] = static_cast<short>(nt);
    result[nt] = static_cast<short>(nt + 1);
    for (int g = 0; g < gsnum; ++g) {
        int size = gsstored[g].size;
        // Single taxa, empty sets and the group of all included taxa would add nodes that resolve
        // nothing.
        if (size <= 1 || size == consnt || !keep(g)) continue;
        int k = lowest_group_taxon(g);
        if (k >= nt) continue;
        int fresh = result[nt];
        // The smallest node that contains the group is found by climbing from one of its taxa past
        // all smaller nodes; the new node will hang there.
        int v = result[k];
        while (v != nt && sizes[v] < size) v = result[v];
        const uint32_t* set = gsbits[g];
        for (int w = gsstored[g].first; w <= gsstored[g].last; ++w)
            for (uint32_t bits = set[w]; bits; bits &= bits - 1) {
                // Each taxon climbs to the child of v that contains it, and that child moves to
                // the new node. Later taxa of the same child stop where it already hangs on the
                // new node. They must not climb further, as the ancestor of the new node is not
                // written until this loop ends.
                int x = 32 * w + flobix(bits);
                while (x != nt && result[x] != v && result[x] != fresh) x = result[x];
                if (x != nt) result[x] = static_cast<short>(fresh);
            }
        result[fresh] = static_cast<short>(v);
        sizes[fresh] = static_cast<short>(size);
        put(fresh, g);
        result[nt] = static_cast<short>(fresh + 1);
    }
    // Excluded taxa are in no set, so they are still on the root; ancestor 0 marks them as absent
    // from the tree.
    if (excl)
        for (int t = 0; t < nt; ++t)
            if (result[t] == nt && excl[t] > 0) result[t] = 0;
    loset(mark);
}

// The caller sets gsmincount to the lowest count that qualifies, high enough for the groups to be
// compatible. counts may be null; otherwise only the nodes made here, from nt + 1 up, receive a
// value.
void formtree(short* result, int32_t* counts, const signed char* excl)
{
    form_nodes(
        result, excl, [](int g) { return gsstored[g].count >= gsmincount; },
        [counts](int node, int g) {
            if (counts) counts[node] = gsstored[g].count;
        });
    reset_nodz(result, counts);
}

// The same with one value per group, in table order, against the cut dblcut.
void formtree_doublep(short* result, double* values_out, const double* values_in, const signed char* excl)
{
    form_nodes(
        result, excl, [values_in](int g) { return values_in[g] >= dblcut; },
        [values_out, values_in](int node, int g) {
            if (values_out) values_out[node] = values_in[g];
        });
    reset_nodz_doublep(result, values_out);
}

// --- taxa left out ------------------------------------------------------------------------------------

void completexlist(const signed char* treesel, signed char* excl, short** trees, int ntrees)
{
    // Negative flags are cleared first, so that from here on a flag is either 0 or positive and
    // the bit added below has a clean start.
    for (int t = 0; t < nt; ++t)
        if (excl[t] < 0) excl[t] = 0;
    if (!ignore_unshared_taxa && jaking != 1) {
        consnt = nt;
        for (int t = 0; t < nt; ++t)
            if (excl[t] > 0) --consnt;
        if (consnt < nt) excluding_taxa = 1;
    } else {
        // Here each taxon that some selected tree lacks is left out too. It is marked by bit 2, so
        // a flag of 1 given by the user becomes 3 and can still be told apart.
        for (int i = ntrees - 1; i >= 0; --i) {
            if (treesel && treesel[i] <= 0) continue;
            const short* tree = trees[i];
            // One past the last node is 2 x nt - 1 only with nt - 1 internal nodes, a fully
            // resolved tree with every taxon, so there is nothing to look for.
            if (tree[nt] == 2 * nt - 1) continue;
            for (int t = 0; t < nt; ++t)
                if (!tree[t]) excl[t] = static_cast<signed char>(excl[t] | 2);
        }
        consnt = nt;
        for (int t = 0; t < nt; ++t)
            if (excl[t] > 0) --consnt;
        if (consnt < nt) excluding_taxa = 1;
    }
    // consnt must be final by now: form_nodes compares group sizes with it to recognize the group
    // of all included taxa.
    if (consnt < 2) errmsg("consensus of", intvert(consnt), "taxa?");
}

// --- temporary collapsing -------------------------------------------------------------------------------

void no_rule4_in_cons()
{
    myerr("Error (%s): cannot use rule 4 to collapse during consensus calculation", current_command);
}

// True means that the caller must still call ready_collapsing_for_consensus before trees are
// collapsed. The note is left out while jaking is set.
bool announce_collapsing_for_consensus()
{
    if (!collapse_consensuses) return false;
    collapse_rule rule = current_collapsing_rule();
    if (rule == collapse_none) return false;
    if (rule == collapse_rule4) no_rule4_in_cons();
    if (!jaking) {
        if (atx) newln();
        joinem("Note: for consensus calculation, trees will be \ntemporarily collapsed ");
        report_collapse_rule();
        if (have_asymmetric && !track_asym_indcosts && rule == collapse_tbr && suboptimal > 0 && relative_suboptimal > 0) {
            joinem("\n\nNote: with asymmetric Sankoff characters, relative fit differences\n"
                   "with rearranged tree calculated only approximately during TBR");
            joinem("\nUse \"cost &;\" command to calculate exactly (more memory/time)\n");
        }
        newln();
    }
    return true;
}

void ready_collapsing_for_consensus(int allow_swap, const char* what, const used_trees* used)
{
    // The comparison relies on the order of the rules in collapse_rule: those up to rule 1 need
    // only the optimization memory, while the later ones need trees prepared for swapping.
    collapse_rule rule = current_collapsing_rule();
    if (rule <= collapse_rule1) optmem();
    else if (allow_swap && used) prepare_swap_collapse(*used);
    else if (allow_swap) prepare_swap_collapse();
    else myerr("Error (%s): can't collapse with SPR or TBR for %s", current_command, what ? what : "");
}

void prepare_collapsing_for_consensus(int allow_swap, const char* what)
{
    if (announce_collapsing_for_consensus()) ready_collapsing_for_consensus(allow_swap, what, nullptr);
}

// The switch is turned off for good here; a caller that wants it back must restore it.
void no_temp_colla_warn(const char* what)
{
    if (!collapse_consensuses) return;
    warnem(what, "temporary collapsing will be deactivated");
    collapse_consensuses = 0;
}

void chktreespace()
{
    if (trees_in_mem < maxtrees) return;
    // Rounds down to a multiple of ten and adds ten: 100 becomes 110, and 105 also becomes 110.
    if (!reset_maxtrees(maxtrees / 10 * 10 + 10, 0)) errmsg("No space to store new trees");
}

void shortset(short* array, int n, short value)
{
    for (int i = 0; i < n; ++i) array[i] = value;
}

void unsharedcom() { onoff_whole(&ignore_unshared_taxa, "Ignore unshared taxa"); }

// --- shared helpers -----------------------------------------------------------------------------------

int count_selected(const signed char* treesel, int ntrees)
{
    int n = 0;
    for (int i = 0; i < ntrees; ++i)
        if (selected(treesel, i)) ++n;
    return n;
}

int trees_chosen(const signed char* tflags)
{
    int n = 0;
    for (int i = 0; i < trees_in_mem; ++i)
        if (tflags[i] == 1) ++n;
    return n;
}

void read_consensus_lists(signed char*& tflags, signed char*& xflags, int ref,
                          const std::function<void(const signed char* listed)>& accept)
{
    // The lists are read first, outside the arena (the packing for collapsing
    // by swapping locks what lies below it): only the trees listed, and the
    // reference tree, are checked for that collapsing.
    bool collapsing = announce_collapsing_for_consensus();
    std::vector<signed char> listed(static_cast<size_t>(trees_in_mem) + 1, 0);
    // No list means every tree; the flags then equal 1, as if each had been listed.
    if (!read_scope(listed.data(), 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) listed[static_cast<size_t>(i)] = 1;
    std::vector<signed char> taxa(static_cast<size_t>(nodz) + 1, 0);
    if (peep() == '/') {
        gtnb();
        read_scope(taxa.data(), 0, nt, "taxon", taxname);
    }
    if (accept) accept(listed.data());
    // The trees to be checked for swapping are the listed ones plus the reference tree, but the
    // reference is not added to the flags handed back, so it is not counted as listed.
    std::vector<signed char> use(listed.size(), 0);
    for (size_t i = 0; i < listed.size(); ++i) use[i] = listed[i] > 0;
    if (ref >= 0 && ref < trees_in_mem) use[static_cast<size_t>(ref)] = 1;
    used_trees used(use.data());
    if (collapsing) ready_collapsing_for_consensus(1, nullptr, &used);
    tflags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    memcpy(tflags, listed.data(), listed.size());
    xflags = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    memcpy(xflags, taxa.data(), static_cast<size_t>(nodz) + 1);
    // Inactive taxa are flagged as if the user had listed them, so completexlist subtracts them
    // from consnt.
    if (collapse_consensuses && swap_based_rule(current_collapsing_rule()))
        for (int t = 0; t < nt; ++t)
            if (!taxact[t]) xflags[t] = 1;
    excluding_taxa = 0;
    shortset(issupp, nodz, 1);
}

uint64_t consensus_need()
{
    uint64_t words = static_cast<uint64_t>((nt + 31) / 32);
    uint64_t n = static_cast<uint64_t>(nt);
    // With 100 taxa there are 4 words, and the need is 100 x (32 + 62) x 2 = 18800 bytes. The
    // 64-bit operands keep large taxon numbers from overflowing.
    return (nt > 10000 ? 8 * n : 0) + n * (8 * words + 62) * 2;
}

void lowmem_note(const char* text)
{
    if (use_low_budget_only || lowmem_noted) return;
    lowmem_noted = 1;
    if (atx) newln();
    joinem(text);
    newln();
}

void rule_marks(short* tree, short* marks, const signed char* excl)
{
    if (collapse_consensuses) mark_supported(tree, marks, excl);
    else nocollapse(tree, marks, excl);
}

void sizes_and_reps(const short* list, int count, short* size, short* rep, const signed char* excl)
{
    // An excluded taxon has size 0 and no representative, so a node with only such taxa ends with
    // size 0 and -1.
    for (int t = 0; t < nt; ++t) {
        bool out = excluded(excl, t);
        size[t] = out ? 0 : 1;
        rep[t] = static_cast<short>(out ? -1 : t);
    }
    for (int i = count - 1; i >= 0; --i) {
        int v = list[i], s = 0, r = -1;
        for (int c = lef[v]; c >= 0; c = sis[c]) {
            s += size[c];
            // The last child with a representative wins; rep_children repeats this choice and must
            // go through the children in the same order.
            if (rep[c] >= 0) r = rep[c];
        }
        size[v] = static_cast<short>(s);
        rep[v] = static_cast<short>(r);
    }
}

int calcusizes(const short* tree, short* sizes, short* reps, const signed char* excl, short* list)
{
    int n = mkoptlist(list, tree);
    sizes_and_reps(list, n, sizes, reps, excl);
    return n;
}

// A stack replaces recursion. All descendants of a node are popped before anything that lay below
// it on the stack, so its taxa get consecutive places: a node whose taxa have places 2, 3 and 4
// gets lo 2 and hi 5.
void taxon_ranges(const short* list, int count, short* pos, short* lo, short* hi, short* stack)
{
    int next = 0, sp = 0;
    stack[sp++] = static_cast<short>(nt);
    while (sp) {
        int x = stack[--sp];
        if (x >= nt) {
            for (int c = lef[x]; c >= 0; c = sis[c]) stack[sp++] = static_cast<short>(c);
            continue;
        }
        pos[x] = lo[x] = static_cast<short>(next++);
        hi[x] = static_cast<short>(next);
    }
    for (int i = count - 1; i >= 0; --i) {
        int v = list[i];
        // Starting from the emptiest possible range lets the first child set both ends.
        lo[v] = static_cast<short>(nt);
        hi[v] = 0;
        for (int c = lef[v]; c >= 0; c = sis[c]) {
            if (lo[c] < lo[v]) lo[v] = lo[c];
            if (hi[c] > hi[v]) hi[v] = hi[c];
        }
    }
}

void places_in_other(const short* T, const short* list, int count, const short* U, const short* pos,
                     const signed char* excl, short* first, short* last, short* lacking)
{
    for (int t = 0; t < nt; ++t) {
        // A taxon counts only if it is included and present in T; of those, the ones U lacks have
        // no place and are counted in lacking instead. A node whose taxa have places 3 and 6, plus
        // one that U lacks, gets first 3, last 6 and lacking 1.
        bool in = !excluded(excl, t) && T[t];
        first[t] = in && U[t] ? pos[t] : static_cast<short>(nt);
        last[t] = in && U[t] ? pos[t] : -1;
        lacking[t] = in && !U[t];
    }
    for (int k = count - 1; k >= 0; --k) {
        int v = list[k];
        // These values change neither minimum nor maximum. A node without any taxon in U keeps
        // them and passes every range test, so lacking has to be tested as well.
        first[v] = static_cast<short>(nt);
        last[v] = -1;
        lacking[v] = 0;
        for (int c = lef[v]; c >= 0; c = sis[c]) {
            if (first[c] < first[v]) first[v] = first[c];
            if (last[c] > last[v]) last[v] = last[c];
            lacking[v] = static_cast<short>(lacking[v] + lacking[c]);
        }
    }
}

void rep_children(const short* list, int count, const short* reps, short* out)
{
    for (int i = 0; i < count; ++i) {
        int v = list[i];
        out[v] = -1;
        for (int c = lef[v]; c >= 0; c = sis[c])
            if (reps[c] >= 0) out[v] = static_cast<short>(c);
    }
}

int join_missing_taxa(short* tree, const signed char* excl)
{
    bool missing = false;
    for (int t = 0; t < nt; ++t)
        if (!tree[t] && !excluded(excl, t)) missing = true;
    if (!missing) return -1;
    // The old root's children move to a new node numbered top before the missing taxa are put on
    // the root; in the other order these would move down too. With 5 taxa, next free node 7 and
    // taxon 3 missing, node 7 takes over the children of root 5, taxon 3 joins 5 and the next free
    // node is 8. A tree lacking a taxon has fewer than nt - 1 internal nodes, so one more fits.
    int top = tree[nt];
    for (int j = 0; j < top; ++j)
        if (j != nt && tree[j] == nt) tree[j] = static_cast<short>(top);
    for (int t = 0; t < nt; ++t)
        if (!tree[t] && !excluded(excl, t)) tree[t] = static_cast<short>(nt);
    tree[top] = static_cast<short>(nt);
    tree[nt] = static_cast<short>(top + 1);
    return top;
}

int tree_groups(const short* tree)
{
    char* mark = losegis();
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    // mkoptlist also rewrites lef and sis, so a caller walking another tree through them has to
    // build its list again.
    int n = mkoptlist(list, tree) - 1;
    loset(mark);
    return n;
}

short* tree_copy(const short* tree)
{
    short* copy = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    memcpy(copy, tree, sizeof(short) * static_cast<size_t>(nodz));
    return copy;
}

bool any_excluded(const signed char* excl)
{
    if (excl)
        for (int t = 0; t < nt; ++t)
            if (excl[t] > 0) return true;
    return false;
}

char* prune_flags(const signed char* excl)
{
    char* flags = static_cast<char*>(zloram(static_cast<uint32_t>(nodz + 1)));
    for (int t = 0; t < nt; ++t) flags[t] = excluded(excl, t);
    return flags;
}

std::vector<std::vector<int>> tree_children(const short* tree)
{
    std::vector<std::vector<int>> kids(static_cast<size_t>(nodz));
    int top = tree[nt];
    // Absent taxa have ancestor 0 and the root's entry is no ancestor, so both are skipped.
    // Children come out in ascending node number.
    for (int v = 0; v < top; ++v)
        if (v != nt && (v >= nt || tree[v])) kids[static_cast<size_t>(tree[v])].push_back(v);
    return kids;
}
