// Strict consensus (dostrict, with the node-list algorithm for a short arena)
// and the command "nelsen", which draws or stores the consensus of the trees
// in memory and can show where pruned taxa or groups sit in each tree. The
// group table it builds on is in groups.cpp.
#include "consensus/strict.h"
#include "consensus/groups.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/search_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>

namespace {

// Mode 1 (trees in search numbering under SPR or TBR collapsing) computes with
// the search's taxa and puts the full sizes back afterwards, also on errors.
struct search_sizes {
    bool switched = false;
    explicit search_sizes(int mode)
    {
        collapse_rule rule = current_collapsing_rule();
        if (mode == 1 && nt != ntax && swap_based_rule(rule)) {
            nt = ntax;
            nodz = 2 * ntax - 1;
            switched = true;
        }
    }
    ~search_sizes()
    {
        if (!switched) return;
        nt = realnt;
        nodz = 2 * realnt - 1;
    }
};

// Mode 2: the exclusion flags are final.
void count_final_exclusions(const signed char* excl)
{
    consnt = nt;
    if (excl)
        for (int t = 0; t < nt; ++t)
            if (excl[t] > 0) --consnt;
    if (consnt < nt) excluding_taxa = 1;
    if (consnt < 2) errmsg("consensus of", intvert(consnt), "taxa?");
}

void set_consnt(short** trees, int ntrees, const signed char* treesel, signed char* excl, int mode)
{
    if (mode == 2) count_final_exclusions(excl);
    else if (excl) completexlist(treesel, excl, trees, ntrees);
    else consnt = nt;
}

}  // namespace

void dostrict(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl, int mode)
{
    if (use_low_budget_only || consensus_need() >= vailram()) {
        strict_on_low_budget(trees, result, ntrees, treesel, excl, mode);
        return;
    }
    char* lomark = losegis();
    char* himark = hisegis();
    search_sizes sizes(mode);
    set_consnt(trees, ntrees, treesel, excl, mode);
    int total = count_selected(treesel, ntrees);
    alloc_group_tables();
    initmpbits(excl);
    int done = 0;
    for (int i = 0; i < ntrees; ++i) {
        if (!selected(treesel, i)) continue;
        dildit(done++, total, "Checking groups");
        bistree = trees[i];
        addgroups(excl);
        storenomore = 1;
        ++gsmincount;
        bool alive = false;
        for (int g = 0; g < gsnum && !alive; ++g) alive = gsstored[g].count == gsmincount;
        if (!alive) break;
    }
    formtree(result, nullptr, excl);
    loset(lomark);
    hiset(himark);
    erdil();
}

// The result starts as the first selected tree; every other tree drops the
// nodes whose taxa it does not hold as one uncollapsed group. A node J of the
// result is found in a tree T from a representative taxon K: the lowest node
// above K with as many included taxa as J must hold only taxa of J.
void strict_on_low_budget(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl,
                          int mode)
{
    lowmem_note("Note: using alternative consensus algorithm\n(memory is insufficient for standard algorithm)");
    char* lomark = losegis();
    search_sizes sizes(mode);
    set_consnt(trees, ntrees, treesel, excl, mode);
    int first = 0;
    while (first < ntrees && !selected(treesel, first)) ++first;
    if (first == ntrees) {
        mkbush(result);
        for (int t = 0; t < nt; ++t)
            if (excluded(excl, t)) result[t] = 0;
        reset_nodz(result, nullptr);
        loset(lomark);
        return;
    }
    int total = 0;
    for (int i = first; i < ntrees; ++i)
        if (selected(treesel, i)) ++total;
    short* rsize = bufprvtree;
    short* rrep = htulist;
    short* tsize = tmpspace;
    short* trep = waglist;
    short* work = doat;
    memcpy(result, trees[first], sizeof(short) * static_cast<size_t>(trees[first][nt]));
    join_missing_taxa(result, excl);
    int nint = mkoptlist(taxnum, result);
    sizes_and_reps(taxnum, nint, rsize, rrep, excl);
    rule_marks(result, issupp, excl);
    int done = 1;
    for (int i = first + 1; i < ntrees; ++i) {
        if (!selected(treesel, i)) continue;
        dildit(done++, total, "Checking groups");
        short* tree = trees[i];
        int tn = mkoptlist(work, tree);
        sizes_and_reps(work, tn, tsize, trep, excl);
        rule_marks(tree, ladd, excl);
        if (collapse_consensuses && swap_based_rule(current_collapsing_rule())) mkoptlist(work, tree);
        for (int v = nt; v < tree[nt]; ++v) lineof[v] = -1;
        for (int j = nint - 1; j > 0; --j) {
            int J = taxnum[j];
            int K = rrep[J];
            if (!issupp[J] || K < 0) continue;
            int L = rsize[J];
            bool keep = tree[K] != 0;
            int d = K;
            if (keep) {
                while (d != nt && tsize[d] < L) d = tree[d];
                keep = tsize[d] == L;
            }
            if (keep) {
                while (d > nt && tsize[d] == L && !ladd[d]) d = tree[d];
                keep = tsize[d] == L && (d < nt || ladd[d]);
            }
            // every taxon below d must climb to J in the result
            auto climbs_to_J = [&](int y) {
                if (!result[y]) return false;
                while (y != J && y != nt && rsize[y] <= L) y = result[y];
                return y == J;
            };
            if (keep) {
                int n = 0;
                work[n++] = static_cast<short>(d);
                for (int w = 0; w < n && keep; ++w) {
                    int x = work[w];
                    if (x < nt) {
                        if (!excluded(excl, x)) keep = climbs_to_J(x);
                    } else if (lineof[x] >= 0) {
                        keep = climbs_to_J(lineof[x]);
                    } else {
                        for (int c = lef[x]; c >= 0; c = sis[c]) work[n++] = static_cast<short>(c);
                    }
                }
            }
            if (keep) {
                if (d >= nt) lineof[d] = rrep[J];
            } else {
                issupp[J] = 0;
            }
        }
    }
    for (int j = 0; j < result[nt]; ++j) issupp[j] = static_cast<short>(1 - issupp[j]);
    delnodz(result, issupp);
    if (excl) {
        char* flags = static_cast<char*>(zloram(static_cast<uint32_t>(nodz)));
        for (int t = 0; t < nt; ++t) flags[t] = excl[t] > 0;
        pruntaxa(result, flags);
    } else {
        reset_nodz(result, nullptr);
    }
    loset(lomark);
    erdil();
}

// --- locating pruned taxa and groups -------------------------------------------------------------

namespace {

constexpr int MAX_FLOATERS = 50;

char floater_letter(int k) { return static_cast<char>(k < 25 ? 'a' + k : 'A' + (k - 25)); }

bool same_bits(const uint32_t* a, const uint32_t* b)
{
    for (int w = bitwords; w >= 0; --w)
        if (a[w] != b[w]) return false;
    return true;
}

// A taxon of the set that lies outside the mask: the lowest bit of the highest
// non-zero word; -1 when none.
int outside_taxon(const uint32_t* set, const uint32_t* mask)
{
    for (int w = bitwords - 1; w >= 0; --w) {
        uint32_t bits = set[w] & ~mask[w];
        if (bits) return 32 * w + flobix(bits);
    }
    return -1;
}

int count_outside(const uint32_t* set, const uint32_t* mask)
{
    int n = 0;
    for (int w = 0; w < bitwords; ++w) n += fmems(set[w] & ~mask[w]);
    return n;
}

char** text_table(int width)
{
    char** table = lo_alloc<char*>(static_cast<uint32_t>(nodz));
    for (int j = 0; j < nodz; ++j) table[j] = static_cast<char*>(zloram(static_cast<uint32_t>(width)));
    return table;
}

// What the steps of locating pruned taxa share.
struct floater_run {
    short* P = nullptr;            // strict consensus of the chosen trees
    uint32_t** pbits = nullptr;    // taxon sets of P's nodes
    short* psize = nullptr;        // taxa below each node of P
    int ptop = 0;                  // one past P's highest node
    signed char* items = nullptr;  // taxa and nodes to locate
    signed char* given = nullptr;  // the exclusions given by the caller
    uint32_t* mask = nullptr;      // the taxa of the items
    short* R = nullptr;            // consensus without the items
    short* rsize = nullptr;        // taxa below each node of R
    int* letter = nullptr;         // letter of each item, -1 for the rest
    uint64_t* branch = nullptr;    // per node of R, the letters found on its branch
    uint64_t* inner = nullptr;     // and those found inside it
    collapse_rule rule = collapse_none; // collapsing rule in force
};

// Completes the items (the taxa of a chosen node) and keeps those present in
// P with no item above them; returns how many remain, and of them nodes.
static int keep_top_items(floater_run& f, int& nodeitems)
{
    signed char* items = f.items;
    for (int t = 0; t < nodz; ++t)
        if (items[t] < 0) items[t] = 0;
    for (int v = nt + 1; v < f.ptop; ++v)
        if (items[v] > 0)
            for (int t = 0; t < nt; ++t)
                if (f.pbits[v][t / 32] & (1u << (t % 32))) items[t] = 1;
    for (int v = nt + 1; v < f.ptop; ++v) {
        if (items[v] > 0 || !f.psize[v]) continue;
        bool all = true;
        for (int t = 0; t < nt && all; ++t)
            if ((f.pbits[v][t / 32] & (1u << (t % 32))) && items[t] <= 0) all = false;
        if (all) items[v] = 1;
    }
    int count = 0;
    nodeitems = 0;
    for (int x = 0; x < nodz; ++x) {
        if (items[x] <= 0) continue;
        bool present = x < nt ? f.P[x] != 0 : x > nt && x < f.ptop;
        bool covered = false;
        if (present)
            for (int a = f.P[x]; a != nt && !covered; a = f.P[a]) covered = items[a] > 0;
        if (!present || covered) {
            items[x] = 0;
            continue;
        }
        ++count;
        if (x > nt) ++nodeitems;
    }
    return count;
}

// Excludes the taxa of the items (xflags) and gathers them in the mask;
// returns whether every item taxon was excluded already.
static bool exclude_items(floater_run& f, signed char* xflags, uint32_t cols)
{
    f.mask = zlo_alloc<uint32_t>(cols);
    bool already = true;
    for (int x = 0; x < nodz; ++x) {
        if (f.items[x] <= 0) continue;
        if (x < nt) {
            if (xflags[x] <= 0) already = false;
            xflags[x] = 1;
            f.mask[x / 32] |= 1u << (x % 32);
        } else {
            for (int w = 0; w < bitwords; ++w) f.mask[w] |= f.pbits[x][w];
        }
    }
    for (int t = 0; t < nt; ++t)
        if (f.mask[t / 32] & (1u << (t % 32))) xflags[t] = 1;
    return already;
}

// Marks where each item sits in one tree (its node sets in nodbits, the taxa
// outside the mask counted per node in outside): on a branch of R or inside
// a node of R.
static void place_items_in_tree(floater_run& f, const short* work, const int* outside)
{
    auto up_to_outside = [&](int from) {
        int a = work[from];
        while (a != nt && outside[a] <= 0) a = work[a];
        return a;
    };
    for (int x = 0; x < nodz; ++x) {
        if (f.letter[x] < 0) continue;
        int a;
        if (x < nt) {
            if (!work[x]) continue;
            a = up_to_outside(x);
        } else {
            int low = -1;
            for (int w = 0; w < bitwords && low < 0; ++w)
                if (f.pbits[x][w]) low = 32 * w + flobix(f.pbits[x][w]);
            if (low < 0 || !work[low]) continue;
            int b = work[low];
            while (b != nt && !same_bits(nodbits[b], f.pbits[x])) b = work[b];
            if (b == nt) continue;
            a = up_to_outside(b);
        }
        int d = outside[a];
        uint64_t bit = 1ull << f.letter[x];
        if (a == nt) {
            (d == f.rsize[nt] ? f.branch : f.inner)[nt] |= bit;
            continue;
        }
        int fo = outside_taxon(nodbits[a], f.mask);
        if (fo < 0 || !f.R[fo]) continue;
        int S = fo;
        if (d > 1) {
            S = f.R[fo];
            while (S != nt && f.rsize[S] < d) S = f.R[S];
        }
        int b2 = work[fo];
        while (b2 != nt && outside[b2] < d) b2 = work[b2];
        bool on_branch = S < nt || (b2 != a && f.rsize[S] == d);
        (on_branch ? f.branch : f.inner)[S] |= bit;
    }
}

// Places the items in every chosen tree, collapsed as the consensus is.
static void place_items(floater_run& f, const signed char* tflags, uint32_t cols)
{
    nodbits = reinterpret_cast<uint32_t**>(loray(static_cast<uint32_t>(nodz), cols, sizeof(uint32_t)));
    nodtaxa = lo_alloc<short>(static_cast<uint32_t>(nodz));
    initmpbits(f.given);
    short* work = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* marks = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int* outside = lo_alloc<int>(static_cast<uint32_t>(nodz));
    int total = trees_chosen(tflags), done = 0;
    for (int i = 0; i < trees_in_mem; ++i) {
        if (tflags[i] <= 0) continue;
        dildit(done++, total, "Checking groups");
        memcpy(work, mem_tree[i], sizeof(short) * static_cast<size_t>(nodz));
        if (collapse_consensuses && set_based_rule(f.rule)) {
            mark_supported(work, marks, f.given);
            for (int v = nt; v < work[nt]; ++v) marks[v] = static_cast<short>(1 - marks[v]);
            delnodz(work, marks);
        }
        bistree = work;
        nodcnt = work[nt];
        dobis(nt);
        for (int v = nt; v < nodcnt; ++v) outside[v] = count_outside(nodbits[v], f.mask);
        place_items_in_tree(f, work, outside);
    }
    erdil();
}

// The consensus without the items, each node labelled with the letters found
// on its branch, then '>' and those found inside it; then the legends.
static void draw_items(const floater_run& f, const signed char* tflags)
{
    char** texts = text_table(2 * MAX_FLOATERS + 4);
    for (int v = 0; v < nodz; ++v) {
        char* p = texts[v];
        for (int j = 0; j < MAX_FLOATERS; ++j)
            if (f.branch[v] >> j & 1) *p++ = floater_letter(j);
        if (f.inner[v]) {
            *p++ = '>';
            for (int j = 0; j < MAX_FLOATERS; ++j)
                if (f.inner[v] >> j & 1) *p++ = floater_letter(j);
        }
        *p = 0;
    }
    char** blank = text_table(1);
    nodmsg = texts;
    snprintf(treetitle, sizeof treetitle, "Strict consensus of %i trees", trees_chosen(tflags));
    drawtree(f.R, nt);
    {
        keep_setting<int> quiet(store_treemsg, 0);
        joinem("Legends:\n");
        for (int x = 0; x < nodz; ++x) {
            if (f.letter[x] < 0) continue;
            char c = floater_letter(f.letter[x]);
            if (x < nt) {
                myp("%c: %s (%i)\n", c, taxname[x], x);
            } else {
                nodmsg = blank;
                snprintf(treetitle, sizeof treetitle, "%c: node %i of consensus", c, x);
                drawtree(f.P, x);
                nodmsg = texts;
            }
        }
    }
    newln();
    reset_nodmsg();
}

void strict_placing_floaters(signed char* tflags, signed char* xflags)
{
    char* lomark = losegis();
    char* himark = hisegis();
    gtnb();
    floater_run f;
    f.items = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    read_scope(f.items, 0, nodz, "taxon", taxname);
    f.items[nt] = 0;
    tplotmem();
    f.rule = current_collapsing_rule();
    if (collapse_consensuses && f.rule >= collapse_rule4)
        errmsg("For locating pruned taxa, trees can be collapsed with rule 1 or less;\n"
               "rules 4, SPR, or TBR cannot be used for locating pruned taxa...");
    f.P = lo_alloc<short>(static_cast<uint32_t>(nodz));
    dostrict(mem_tree, f.P, trees_in_mem, tflags, xflags, 0);
    f.given = lo_alloc<signed char>(static_cast<uint32_t>(nodz));
    memcpy(f.given, xflags, static_cast<size_t>(nodz));

    // the sets of P's nodes, taxon rows of every taxon not excluded by the given flags
    bitwords = (nt + 31) / 32;
    uint32_t cols = static_cast<uint32_t>(bitwords + 1);
    nodbits = reinterpret_cast<uint32_t**>(loray(static_cast<uint32_t>(nodz), cols, sizeof(uint32_t)));
    nodtaxa = lo_alloc<short>(static_cast<uint32_t>(nodz));
    initmpbits(f.given);
    bistree = f.P;
    nodcnt = f.P[nt];
    dobis(nt);
    f.pbits = nodbits;
    f.psize = nodtaxa;
    f.ptop = f.P[nt];

    int nodeitems;
    int count = keep_top_items(f, nodeitems);
    if (!count) errmsg("Must specify taxa to locate on pruned consensus");
    if (count > MAX_FLOATERS) myerr("Cannot show location for more than %i taxa/nodes", MAX_FLOATERS);

    bool already = exclude_items(f, xflags, cols);
    f.R = lo_alloc<short>(static_cast<uint32_t>(nodz));
    if (!nodeitems && already) memcpy(f.R, f.P, sizeof(short) * static_cast<size_t>(nodz));
    else dostrict(mem_tree, f.R, trees_in_mem, tflags, xflags, 0);
    f.rsize = lo_alloc<short>(static_cast<uint32_t>(nodz));
    nodsizes(f.R, f.rsize);

    // letters of the items, in node-number order
    f.letter = lo_alloc<int>(static_cast<uint32_t>(nodz));
    int k = 0;
    for (int x = 0; x < nodz; ++x) f.letter[x] = f.items[x] > 0 ? k++ : -1;
    f.branch = zlo_alloc<uint64_t>(static_cast<uint32_t>(nodz));
    f.inner = zlo_alloc<uint64_t>(static_cast<uint32_t>(nodz));

    place_items(f, tflags, cols);
    draw_items(f, tflags);
    loset(lomark);
    hiset(himark);
}

}  // namespace

void strictcom()
{
    wipetag(&schtag);
    int c = peep();
    if (c == '<' || c == '>') {
        gtnb();
        refuse_words_left();
        use_low_budget_only = c == '<';
        if (report_status) {
            joinem("Using low-memory consensus algorithms ", c == '<' ? "always" : "only when memory is low");
            newln();
        }
        return;
    }
    notreeerror();
    bool store = false;
    if (peep() == '*') {
        gtnb();
        store = true;
    }
    signed char* tflags;
    signed char* xflags;
    // the command is checked before the trees are prepared for collapsing
    // (the list of taxa to locate, after a second '/', is read after it)
    read_consensus_lists(tflags, xflags, -1, [&](const signed char*) {
        if (peep() == '/') {
            if (store) errmsg("Can't save tree with location of excluded taxa");
        } else {
            refuse_words_left();
        }
        if (store) chktreespace();
    });
    // after the lists: the packing for collapsing by swapping locks the arena below it
    short* result = store ? mem_tree[trees_in_mem] : lo_alloc<short>(static_cast<uint32_t>(nodz));
    if (peep() == '/') {
        strict_placing_floaters(tflags, xflags);
        return;
    }
    dostrict(mem_tree, result, trees_in_mem, tflags, xflags, 0);
    int excl = 0;
    for (int t = 0; t < nt; ++t)
        if (xflags[t] > 0) ++excl;
    snprintf(treetitle, sizeof treetitle, "Strict consensus of %i trees (%i taxa excluded)", trees_chosen(tflags), excl);
    if (store) {
        spewem(treetitle, "calculated, as tree", intvert(trees_in_mem));
        trinc("Strict_consensus", 1);
        return;
    }
    tplotmem();
    if (!nakedtree)
        for (int j = 0; j < nodz; ++j) snprintf(nodmsg[j], static_cast<size_t>(2 * Namesize), "%i", j);
    drawtree(result, nt);
    newln();
}
