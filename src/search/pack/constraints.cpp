// Constraints during searches: packing the positive and negative groups of
// "force" into 2-bit pseudo-characters in search numbering and the tree
// constraint into fixed nodes; their coherence; the full and incremental
// passes of the pseudo-characters as subtrees are clipped and joined; which
// insertions keep every group satisfied; the three-taxon start of a Wagner
// tree under constraints.
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/settings.h"
#include "search/pack/constraints.h"
#include "kernels/fields.h"
#include "search/pack/schalloc.h"
#include "search/pack/schstate.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/bintrees.h"
#include "shell/errors.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>
#include <string>

namespace {

// Holds each group as a 2-bit field and runs Fitch passes over it, so that steps tell whether the
// group is in the tree: at most one for a positive group, at least two for a negative one to be
// avoided. pack_constraints comes first and allocates the sets; prepare_constraints, or
// init_matconsts and init_treeconsts for a Wagner start, fill them. Clip and unclip calls then
// keep sets and step counts current in pairs, and isavalidpos reads both. The tree constraint
// works separately, through hardconst and the marks in nodeisfix.
uint32_t constraint_field_of(const uint32_t* row, int k) { return row[k / 16] >> (2 * (k % 16)) & 3; }

// The groups of the tree constraint that contain search node x (a taxon).
bool in_hard_group(int taxon, int g)
{
    // Climbs the ancestors in hardconst. A taxon whose entry is 0 is not in the constraint tree
    // and counts as a member of the root group ntax only.
    for (int a = hardconst[taxon]; a && a != ntax; a = hardconst[a])
        if (a == g) return true;
    return g == ntax;
}

// Down step of the pseudo-characters at v from its two descendants (per word),
// counting the steps of each field.
void pseudo_down(node_sets_rec* sets, int count, int32_t* steps, int v)
{
    const uint32_t* a = sets[lef[v]].down;
    const uint32_t* b = sets[rig[v]].down;
    uint32_t* d = sets[v].down;
    uint32_t* du = sets[v].down_union;
    for (int w = 0; w < count; ++w) {
        uint32_t x = a[w] & b[w];
        uint32_t e = empty2(x);
        // For non-empty sets only 1 and 2 fail to meet, and their union is 3, so filling the empty
        // field with 3 is enough: 1 and 2 give 3 and one step, 3 and 2 give 2 and none.
        d[w] = x | spread2(e);
        du[w] = a[w] | b[w];
        if (steps)
            each_flag<2>(e, 16 * w, [steps](int f) { ++steps[f]; });
    }
}

// Up step of one word at node v.
void pseudo_up_word(node_sets_rec* sets, int v, int w, const short* tree)
{
    // The parent's final set must be ready, so nodes are taken from the root outwards. In fields
    // that O leaves out the node takes the parent's set: a parent at 1 over a down set of 3 gives
    // 1. A terminal has no final set and gets its branch set directly.
    uint32_t F = sets[parent_of(tree, v)].final[w];
    uint32_t D = sets[v].down[w];
    uint32_t O = spread2(full2(F & ~D));
    if (v < ntax) {
        sets[v].up[w] = F | (D & O);
        return;
    }
    uint32_t f = (F & ~O) | (O & (D | (F & sets[v].down_union[w])));
    sets[v].final[w] = f;
    sets[v].up[w] = f | F;
}

// Terminals get no final or down_union sets, so code that walks all nodes has to test x >= ntax
// before touching them.
void alloc_sets(node_sets_rec** sets, int words)
{
    node_sets_rec* s = sch_zalloc<node_sets_rec>(hinod);
    for (int x = 0; x < hinod; ++x) {
        s[x].down = sch_zalloc<uint32_t>(words);
        s[x].up = sch_zalloc<uint32_t>(words);
        if (x >= ntax) {
            s[x].final = sch_zalloc<uint32_t>(words);
            s[x].down_union = sch_zalloc<uint32_t>(words);
        }
    }
    *sets = s;
}

}  // namespace

// The same step as pseudo_down, but with the descendants named by the caller, so lef and rig need
// not be set for x. down_union of x is not written, and null steps skip the counting.
void putcdn(int x, int a, int b, int count, node_sets_rec* sets, int32_t* steps)
{
    const uint32_t* A = sets[a].down;
    const uint32_t* B = sets[b].down;
    for (int w = 0; w < count; ++w) {
        uint32_t t = A[w] & B[w];
        uint32_t e = empty2(t);
        sets[x].down[w] = t | spread2(e);
        if (steps) each_flag<2>(e, 16 * w, [steps](int f) { ++steps[f]; });
    }
}

// With fewer than two active taxa inside or fewer than two outside, a group fits any tree, so it
// is dropped. The kept groups are numbered afresh: after a dropped one, field runs behind k.
// Returns the number kept; if that is 0, the word count is 0 too and no sets are allocated.
int repack_consts(uint32_t** cmat, int count, int rowwords, node_sets_rec** sets, int* words, int* groups,
                  uint32_t** informative, bool positive)
{
    (void)rowwords;
    unsigned char* keep = sch_zalloc<unsigned char>(count + 1);
    int n = 0;
    for (int k = 0; k < count; ++k) {
        int seen1 = 0, seen2 = 0;
        for (int t = 0; t < ntax; ++t) {
            uint32_t f = constraint_field_of(cmat[backfrompack[t]], k);
            if (f == 1) ++seen1;
            if (f == 2) ++seen2;
        }
        keep[k] = seen1 >= 2 && seen2 >= 2;
        if (!positive && !keep[k] && seen1 && seen2) warn_negative_left_out(k);
        if (keep[k]) ++n;
    }
    *groups = n;
    *words = (n + 15) / 16;
    if (!n) return 0;
    alloc_sets(sets, *words);
    if (informative) *informative = sch_zalloc<uint32_t>(*words);
    int field = 0;
    for (int k = 0; k < count; ++k) {
        if (!keep[k]) continue;
        if (positive && constraint_field_of(cmat[outgroup], k) == 2)
            errmsg(std::string("Some constraints for monophyly include current outgroup (") + taxname[outgroup] + ")");
        for (int t = 0; t < ntax; ++t) {
            uint32_t f = constraint_field_of(cmat[backfrompack[t]], k);
            (*sets)[t].down[field / 16] |= f << (2 * (field % 16));
        }
        if (informative) (*informative)[field / 16] |= 3u << (2 * (field % 16));
        ++field;
    }
    uint32_t used = 0;
    for (int s = 0; s < (n % 16 ? n % 16 : 16); ++s) used |= 3u << (2 * s);
    // Fields past the last group are set to 3 in the taxa, so their sets always meet and count no
    // steps. With 18 groups the second word has two used fields and used is 0xf.
    for (int t = 0; t < ntax; ++t) (*sets)[t].down[*words - 1] |= ~used;
    if (positive) schmask_for_last = used;
    else last_infomsk = used;
    return n;
}

// Turns the tree constraint into an ancestor array in search numbering. Pruning the inactive taxa
// changes the tree, so it is done on a temporary copy. Entry ntax of the result holds the end of
// the node numbers: groups run from ntax + 1 up to, but not including, hardconst[ntax].
void repack_treeconsts()
{
    hardconst = hardconstis = nullptr;
    if (!constree || !constreenum) return;
    if (constree[outgroup] != nt)
        errmsg(std::string("Tree constraint includes current outgroup (") + taxname[outgroup] + ") in some group(s)");
    short* h = sch_zalloc<short>(hinod + 1);
    char* mark = hisegis();
    short* copy = hi_alloc<short>(static_cast<uint32_t>(nodz + 1));
    memcpy(copy, constree, static_cast<size_t>(nodz) * sizeof(short));
    char* flags = hi_alloc<char>(static_cast<uint32_t>(nt + 1));
    memset(flags, 0, static_cast<size_t>(nt) + 1);
    bool some = false;
    for (int t = 0; t < nt; ++t)
        if (!taxact[t] && copy[t]) flags[t] = 1, some = true;
    if (some) pruntaxa(copy, flags);
    int top = copy[nt];
    for (int d = top - 1; d >= 0; --d) {
        if (d == nt || gotopack[d] < 0 || !copy[d]) continue;
        h[gotopack[d]] = gotopack[copy[d]];
    }
    h[ntax] = gotopack[top];
    hiset(mark);
    hardconst = hardconstis = h;
}

// Members of group k of a cmat among the active taxa (search numbering): 1 out, 2 in, 3 float.
static uint32_t member(uint32_t** cmat, int k, int t) { return constraint_field_of(cmat[backfrompack[t]], k); }

void chk_constraint_coherence()
{
    auto differs = [](uint32_t a, uint32_t b) { return a != 3 && b != 3 && a != b; };
    // tree groups as inside/outside per taxon
    int gtop = hardconst ? hardconst[ntax] : 0;
    // Groups conflict when they overlap and each has a taxon the other excludes; nested or
    // separate groups pass. A tree group of taxa 1, 2 and 3 against a constraint with 3 and 4 in
    // and 1 out sets all three flags. Floating taxa decide nothing.
    for (int p = 0; p < constnum && hardconst; ++p)
        for (int g = ntax + 1; g < gtop; ++g) {
            bool in_in = false, in_out = false, out_in = false;
            for (int t = 0; t < ntax; ++t) {
                uint32_t f = member(constmat, p, t);
                if (f == 3) continue;
                bool ing = in_hard_group(t, g);
                if (ing && f == 2) in_in = true;
                if (ing && f == 1) in_out = true;
                if (!ing && f == 2) out_in = true;
            }
            if (in_in && in_out && out_in) errmsg("Tree constraint and positive constraints contain contradictory groups");
        }
    for (int q = 0; q < anticonstnum && hardconst; ++q)
        for (int g = ntax + 1; g < gtop; ++g) {
            // The groups count as identical when each taxon that does not float is on the same
            // side in both; any rules out a match with no taxon inside.
            bool same = true, any = false;
            for (int t = 0; t < ntax && same; ++t) {
                uint32_t f = member(anticonstmat, q, t);
                if (f == 3) continue;
                bool ing = in_hard_group(t, g);
                if (ing != (f == 2)) same = false;
                if (ing) any = true;
            }
            if (same && any) errmsg("Tree constraint and negative constraints contain some identical groups");
        }
    for (int p = 0; p < constnum; ++p)
        for (int q = 0; q < anticonstnum; ++q) {
            bool same = true, both = false;
            for (int t = 0; t < ntax && same; ++t) {
                uint32_t a = member(constmat, p, t), b = member(anticonstmat, q, t);
                if (a == 3 || b == 3) continue;
                if (differs(a, b)) same = false;
                if (a == 2 && b == 2) both = true;
            }
            if (same && both) errmsg("Positive and negative constraints contain some identical groups");
        }
    for (int p = 0; p < constnum; ++p)
        for (int q = p + 1; q < constnum; ++q) {
            bool share = false, p_only = false, q_only = false;
            for (int t = 0; t < ntax; ++t) {
                uint32_t a = member(constmat, p, t), b = member(constmat, q, t);
                if (a == 3 || b == 3) continue;
                if (a == 2 && b == 2) share = true;
                if (a == 2 && b == 1) p_only = true;
                if (a == 1 && b == 2) q_only = true;
            }
            if (share && p_only && q_only) errmsg("Some positive constraints force incompatible groups");
        }
}

void pack_constraints()
{
    // Counts, flags and pointers are cleared before the early return, so a search without
    // constraints finds them switched off.
    cncpos = cncneg = numcpos = numcneg = 0;
    use_matconstraints = use_treeconstraints = use_constraints = 0;
    cpempos = cpemneg = cpemposis = cpemnegis = nullptr;
    hardconst = hardconstis = nullptr;
    if (!do_constraints || !consttag) return;
    if (constnum > 0) repack_consts(constmat, constnum, poscells, &cpempos, &cncpos, &numcpos, nullptr, true);
    if (anticonstnum > 0)
        repack_consts(anticonstmat, anticonstnum, anticells, &cpemneg, &cncneg, &numcneg, &cnegsets, false);
    cpemposis = cpempos;
    cpemnegis = cpemneg;
    repack_treeconsts();
    chk_constraint_coherence();
    if (cncneg) {
        cnegsteps = sch_zalloc<int32_t>(16 * cncneg);
        cneginfomsk = sch_zalloc<uint32_t>(cncneg);
        cnegsinglesets = sch_zalloc<uint32_t>(cncneg);
        if (!cnegsets) cnegsets = sch_zalloc<uint32_t>(cncneg);
    }
    if (cncpos) cpossteps = sch_zalloc<int32_t>(16 * cncpos);
    if (cncpos || cncneg) use_matconstraints = 1;
    if (hardconst) {
        use_treeconstraints = 1;
        wagsz = sch_zalloc<short>(hinod + 1);
        constsz = sch_zalloc<short>(hinod + 1);
        nodeisfix = sch_zalloc<short>(hinod + 1);
        bufnodeisfix = sch_zalloc<short>(hinod + 1);
        constlast = sch_zalloc<short>(hinod + 1);
        secconst = sch_zalloc<short>(ntax + 1);
    }
    use_constraints = use_matconstraints || use_treeconstraints;
}

// Full passes of one kind of pseudo-characters over sch_curtree (nodlist filled, listed entries).
void pseudo_full_passes(int count, node_sets_rec* sets, int32_t* steps, int listed)
{
    // nodlist must start with the root and hold each node before its descendants: read backwards
    // it serves the down pass, read forwards the up pass. The root has no parent, so its final set
    // is its down set.
    for (int i = 0; i < 16 * count; ++i) steps[i] = 0;
    for (int i = listed - 1; i >= 0; --i) pseudo_down(sets, count, steps, nodlist[i]);
    memcpy(sets[ntax].final, sets[ntax].down, static_cast<size_t>(count) * 4);
    for (int i = 1; i < listed; ++i)
        for (int w = 0; w < count; ++w) pseudo_up_word(sets, nodlist[i], w, sch_curtree);
    // a partial tree (being completed) lacks some taxa: they have no up sets
    for (int t = 0; t < ntax; ++t)
        if (sch_curtree[t])
            for (int w = 0; w < count; ++w) pseudo_up_word(sets, t, w, sch_curtree);
}

// An upper bound, since terminals need two sets and not four; the 16 is for the step counts. With
// cncpos = 1 and hinod = 20 it gives 96 words.
uint32_t positive_sets_words() { return static_cast<uint32_t>(cncpos) * (4u * static_cast<uint32_t>(hinod) + 16u); }

// The record of node x holds down and up sets, and internal nodes final and
// down_union sets too.
static void copy_positive_sets(uint32_t* saved, bool save)
{
    size_t n = static_cast<size_t>(cncpos);
    auto move = [&](void* set, size_t words) {
        if (save) memcpy(saved, set, words * 4);
        else memcpy(set, saved, words * 4);
        // The buffer carries no labels: saving and restoring rely on the same order of sets, and
        // on cncpos, ntax and hinod being unchanged in between.
        saved += words;
    };
    for (int x = 0; x < hinod; ++x) {
        move(cpempos[x].down, n);
        move(cpempos[x].up, n);
        if (x < ntax) continue;
        move(cpempos[x].final, n);
        move(cpempos[x].down_union, n);
    }
    move(cpossteps, 16 * n);   // a count per group
}

void save_positive_sets(uint32_t* into) { copy_positive_sets(into, true); }
void restore_positive_sets(uint32_t* from) { copy_positive_sets(from, false); }

// The internal nodes of sch_curtree into nodlist, each before its
// descendants (lef and rig current); returns their number.
static int internal_nodes()
{
    int n = 0;
    nodlist[n++] = static_cast<short>(ntax);
    for (int i = 0; i < n; ++i) {
        int v = nodlist[i];
        if (lef[v] >= ntax) nodlist[n++] = lef[v];
        if (rig[v] >= ntax) nodlist[n++] = rig[v];
    }
    return n;
}

void positive_sets_of_tree()
{
    if (cncpos) pseudo_full_passes(cncpos, cpempos, cpossteps, internal_nodes());
}

// sch_curtree is put back at the end, but lef, rig, nodlist, the pseudo-character sets and the
// step counts stay those of the tree tested. A caller that goes on with another tree has to
// rebuild them.
bool groups_hold(short* tree)
{
    if (!cncpos && !cncneg) return true;
    short* was = sch_curtree;
    sch_curtree = tree;
    binmksis(tree);
    int n = internal_nodes();
    bool hold = true;
    if (cncpos) {
        pseudo_full_passes(cncpos, cpempos, cpossteps, n);
        for (int f = 0; f < 16 * cncpos; ++f) hold = hold && cpossteps[f] <= 1;
    }
    if (cncneg) {
        pseudo_full_passes(cncneg, cpemneg, cnegsteps, n);
        for (int w = 0; w < cncneg; ++w) {
            uint32_t used = w == cncneg - 1 ? last_infomsk : 0xffffffffu;
            // Unused fields have no steps and would fail the test for two, so they are masked out.
            // The positive test needs no mask, as zero steps pass it.
            each_flag<2>(used & 0x55555555u, 16 * w, [&hold](int f) { hold = hold && cnegsteps[f] >= 2; });
        }
    }
    sch_curtree = was;
    return hold;
}

// Climbs from one taxon of each group until the clade has as many taxa as the group. That finds
// the group's node only if the tree contains the group and tnodsize is current. The marks of
// terminals are left as they are.
void mark_fixed_nodes()
{
    for (int v = ntax; v < hinod; ++v) nodeisfix[v] = 0;
    for (int g = hardconst[ntax] - 1; g > ntax; --g) {
        int v = constlast[g];
        while (v != ntax && tnodsize[v] != constsz[g]) v = parent_of(sch_curtree, v);
        nodeisfix[v] = 1;
    }
    nodeisfix[ntax] = 1;
}

// Sets everything up for a complete tree. binmksis and binoptlist come first because the passes
// read lef, rig and nodlist, and constsz and constlast must be filled before mark_fixed_nodes
// climbs by them. constlast ends as the highest-numbered taxon of the group.
void prepare_constraints(short* tree)
{
    sch_curtree = tree;
    binmksis(tree);
    int n = binoptlist(tree, nodlist);
    if (cncpos) pseudo_full_passes(cncpos, cpempos, cpossteps, n);
    if (cncneg) {
        for (int w = 0; w < cncneg; ++w) cneginfomsk[w] = cnegsets[w] = 0xffffffffu;
        cneginfomsk[cncneg - 1] &= last_infomsk;
        pseudo_full_passes(cncneg, cpemneg, cnegsteps, n);
    }
    if (use_treeconstraints) {
        int gtop = hardconst[ntax];
        for (int g = ntax + 1; g < gtop; ++g) {
            constsz[g] = 0;
            constlast[g] = 0;
        }
        for (int t = 0; t < ntax; ++t)
            for (int a = hardconst[t]; a && a != ntax; a = hardconst[a]) {
                ++constsz[a];
                if (t > constlast[a]) constlast[a] = static_cast<short>(t);
            }
        for (int t = 0; t < ntax; ++t) nodeisfix[t] = 1;
        mark_fixed_nodes();
    }
}

// Updates the sets after a clip or a join, each word on its own, since words may settle at
// different heights. It climbs from x while down or down_union changes, then works outwards from
// the highest node reached and goes on past a node only where its final set changed. stop is the
// root of a clipped subtree, handled as a tree of its own, or -1 for none.
void creoptimize(int x, int stop, int count, node_sets_rec* sets)
{
    const short* tree = sch_curtree;
    int rootnode = ntax;
    if (x == 0 && stop >= 0) {
        for (int w = 0; w < count; ++w) sets[0].up[w] = sets[0].down[w];
        if (stop >= ntax)
            for (int w = 0; w < count; ++w) sets[stop].final[w] = sets[stop].up[w] = sets[stop].down[w];
        return;
    }
    // A clipped terminal under TBR is its own rooting: its set is its down
    // set, not the one its old place in the tree gave it.
    if (stop >= 0 && stop < ntax)
        for (int w = 0; w < count; ++w) sets[stop].up[w] = sets[stop].down[w];
    if (stop < 0 && x != rootnode) {
        int p = parent_of(tree, x);
        // A computed down set has no empty field, so it cannot equal zero. Clearing the word makes
        // sure the climb recomputes p and does not stop there as unchanged.
        if (p >= ntax && p != rootnode)
            for (int w = 0; w < count; ++w) sets[p].down[w] = 0;
    }
    short* list = reoplist;
    for (int w = 0; w < count; ++w) {
        int highest = x;
        int b = x;
        while (b != rootnode) {
            int e = parent_of(tree, b);
            uint32_t A = sets[lef[e]].down[w], B = sets[rig[e]].down[w];
            uint32_t xx = A & B;
            uint32_t d = xx | spread2(empty2(xx));
            uint32_t du = A | B;
            if (d == sets[e].down[w] && du == sets[e].down_union[w]) break;
            sets[e].down[w] = d;
            sets[e].down_union[w] = du;
            // With final cleared, the outward pass sees a difference at this node and goes on to
            // its descendants.
            sets[e].final[w] = 0;
            highest = e;
            b = e;
        }
        int n = 0;
        if (highest == rootnode) {
            sets[rootnode].final[w] = sets[rootnode].down[w];
            list[n++] = lef[rootnode];
            list[n++] = rig[rootnode];
        } else if (highest >= ntax) {
            list[n++] = static_cast<short>(highest);
        } else {
            list[n++] = static_cast<short>(highest);
        }
        if (stop >= ntax && stop < hinod) {
            // The clipped root has no parent to draw on, so its final and branch sets are its down
            // set, and its descendants are worked out from there.
            sets[stop].final[w] = sets[stop].down[w];
            sets[stop].up[w] = sets[stop].down[w];
            if (stop != rootnode) {
                list[n++] = lef[stop];
                list[n++] = rig[stop];
            }
        }
        for (int i = 0; i < n; ++i) {
            int d = list[i];
            if (d == stop || d == rootnode) continue;
            uint32_t before = d >= ntax ? sets[d].final[w] : 0;
            pseudo_up_word(sets, d, w, tree);
            if (d >= ntax && (sets[d].final[w] != before || d == highest)) {
                list[n++] = lef[d];
                list[n++] = rig[d];
            }
        }
    }
}

// Returns 0 when the tree constraint leaves the subtree no other place, and ntax with a limit of 0
// when nothing confines it. It also lowers the step counts of the pseudo-characters, so a clip has
// to be matched by do_constraints_on_unclip.
int do_constraints_on_clip(int s, int c, int* limit)
{
    int result = 0;
    if (limit) *limit = 0;
    if (!use_treeconstraints) result = ntax;
    else if (limit) {
        const short* tree = sch_curtree;
        int P = parent_of(tree, s);
        int J = parent_of(tree, c);
        int other = lef[P] == s ? rig[P] : lef[P];
        bool blocked = nodeisfix[P] && (nodeisfix[other] || other < ntax) && (nodeisfix[s] || s < ntax) &&
                       (P == ntax || nodeisfix[J]);
        if (blocked) result = 0;
        else if (!nodeisfix[J]) {
            // The nearest fixed node above bounds the move. If that is the root, the values are
            // the same as without a tree constraint.
            int u = P;
            while (!nodeisfix[u]) u = parent_of(tree, u);
            *limit = u == ntax ? 0 : sis[u];
            result = u == ntax ? ntax : parent_of(tree, u);
        } else {
            // J holds a group of the tree constraint: the subtree may only go
            // inside its sister, and not at all when the sister is a group of
            // its own (the walk enters the start node's descendants even when
            // they are fixed)
            if (c < ntax || nodeisfix[c] || s < ntax || nodeisfix[s]) result = 0;
            else {
                *limit = sis[s];
                result = P;
            }
        }
    }
    int clipped = sch_tbring ? c : -1;
    auto lose = [&](int count, node_sets_rec* sets, int32_t* steps) {
        // The sets must first describe the reduced tree, because the steps to take off are those
        // of joining c to the branch of s there. A group with c at 2 and that branch at 1 loses
        // one step.
        creoptimize(s, clipped, count, sets);
        const uint32_t* cs = sets[c].down;
        const uint32_t* ss = s == 0 ? sets[0].down : sets[s].up;
        for (int w = 0; w < count; ++w)
            each_flag<2>(empty2(cs[w] & ss[w]), 16 * w, [steps](int f) { --steps[f]; });
    };
    if (cncpos) lose(cncpos, cpempos, cpossteps);
    if (cncneg) lose(cncneg, cpemneg, cnegsteps);
    return result;
}

// The reverse of the clip: the branch set of x is read before creoptimize, while it still
// describes the tree without c. The climb starts at c, so the tree links must already show the
// join.
void do_constraints_on_unclip(int x, int c, int flag)
{
    auto gain = [&](int count, node_sets_rec* sets, int32_t* steps) {
        const uint32_t* xs = x == 0 ? sets[0].down : sets[x].up;
        const uint32_t* cs = sets[c].down;
        for (int w = 0; w < count; ++w)
            each_flag<2>(empty2(cs[w] & xs[w]), 16 * w, [steps](int f) { ++steps[f]; });
        creoptimize(c, -1, count, sets);
    };
    if (cncpos) gain(cncpos, cpempos, cpossteps);
    if (cncneg) gain(cncneg, cpemneg, cnegsteps);
    if (flag && use_treeconstraints) mark_fixed_nodes();
}

// Tests the join of c to the branch of t without changing anything. A group gains a step where the
// two sets do not meet. A positive group must then have no step yet, as its total may not pass
// one. A negative group must reach two, so one earlier step is enough if the join adds another,
// and two are needed if it does not.
int isavalidpos(int c, int t)
{
    if (cncpos) {
        const uint32_t* cs = sch_tbring ? cpempos[c].up : cpempos[c].down;
        const uint32_t* ts = t == 0 ? cpempos[0].down : cpempos[t].up;
        for (int w = 0; w < cncpos; ++w)
            if (!each_flag<2>(empty2(cs[w] & ts[w]), 16 * w, [](int f) { return !cpossteps[f]; })) return 0;
    }
    if (cncneg) {
        const uint32_t* cs = sch_tbring ? cpemneg[c].up : cpemneg[c].down;
        const uint32_t* ts = t == 0 ? cpemneg[0].down : cpemneg[t].up;
        for (int w = 0; w < cncneg; ++w) {
            uint32_t info = cneginfomsk[w] & 0x55555555u;
            uint32_t e = empty2(cs[w] & ts[w]);
            for (uint32_t f = info; f; f &= f - 1) {
                int bitno = __builtin_ctz(f);
                int need = e >> bitno & 1 ? 1 : 2;
                if (cnegsteps[16 * w + (bitno >> 1)] < need) return 0;
            }
        }
    }
    return 1;
}

// Finds where the walk for taxon t starts: the smallest group holding t that already has taxa in
// the tree. If it has one, that taxon is returned; otherwise the climb from constlast stops at the
// first clade large enough. The groups directly inside it are marked fixed, so that t is not
// placed within them.
int givemenode(int t)
{
    if (!use_treeconstraints) return sis[0];
    int g = parent_of(hardconst, t);
    while (g != ntax && constsz[g] <= 0) g = parent_of(hardconst, g);
    if (constsz[g] == 1) return constlast[g];
    int n = constlast[g];
    while (n != ntax && wagsz[n] < constsz[g]) n = parent_of(sch_curtree, n);
    for (int v = ntax + 1; v < hinod; ++v) nodeisfix[v] = 0;
    int gtop = hardconst[ntax];
    for (int k = ntax + 1; k < gtop; ++k) {
        if (parent_of(hardconst, k) != g || constsz[k] <= 0) continue;
        int v = constlast[k];
        while (v != ntax && wagsz[v] != constsz[k]) v = parent_of(sch_curtree, v);
        nodeisfix[v] = 1;
    }
    // the root stands for its first descendant, which is taxon 0: both mean
    // the branch of the root's other descendant
    if (n == ntax) n = lef[ntax];
    if (n == 0) n = rig[ntax];
    return n;
}

void init_matconsts(int count, node_sets_rec* sets, int32_t* steps, uint32_t* sets2, uint32_t* singles)
{
    int r = ntax, m = ntax + 1;
    int taxa[3] = {lef[r], lef[m], rig[m]};
    if (sets2 && singles) {
        for (int w = 0; w < count; ++w) sets2[w] = singles[w] = 0;
        for (int t : taxa)
            for (int w = 0; w < count; ++w) {
                uint32_t x = sets[t].down[w];
                // Keeps only fields with a single state: 2 has unequal bits and stays, 3 has equal
                // bits and becomes 0, so floating taxa add nothing.
                uint32_t single = x & ((((x ^ (x << 1)) & 0xaaaaaaaau) | (((x ^ (x << 1)) & 0xaaaaaaaau) >> 1)));
                // Read before singles is updated, or the first taxon with a state would already
                // count as the second.
                sets2[w] |= single & singles[w];
                singles[w] |= single;
            }
        for (int w = 0; w < count; ++w) {
            uint32_t both = sets2[w] & (sets2[w] >> 1) & 0x55555555u;
            cneginfomsk[w] = ~(both | both << 1);
        }
    }
    for (int i = 0; i < 16 * count; ++i) steps[i] = 0;
    pseudo_down(sets, count, steps, m);
    pseudo_down(sets, count, steps, r);
    memcpy(sets[r].final, sets[r].down, static_cast<size_t>(count) * 4);
    for (int w = 0; w < count; ++w) {
        pseudo_up_word(sets, m, w, sch_curtree);
        pseudo_up_word(sets, lef[m], w, sch_curtree);
        pseudo_up_word(sets, rig[m], w, sch_curtree);
    }
}

void init_treeconsts()
{
    int gtop = hardconst[ntax];
    for (int v = 0; v < gtop; ++v) {
        nodeisfix[v] = 0;
        constlast[v] = 0;
        constsz[v] = 0;
    }
    // The root group starts at 1 for the taxon at lef[ntax]; the walks from the other two taxa add
    // one each where they reach the root.
    constsz[ntax] = 1;
    int m = ntax + 1;
    for (int t : {static_cast<int>(lef[m]), static_cast<int>(rig[m])})
        for (int a = hardconst[t]; a && a < gtop; a = hardconst[a]) {
            ++constsz[a];
            constlast[a] = static_cast<short>(t);
            if (a == ntax) break;
        }
    for (int a = hardconst[lef[ntax]]; a && a < gtop; a = hardconst[a]) {
        if (constsz[a] >= 2) {
            constlast[a] = lef[m];
            break;
        }
        if (a == ntax) break;
    }
    // every terminal is a clade of one taxon: the walks of givemenode stop
    // at a group's only taxon, whatever an earlier search left there
    for (int t = 0; t < ntax; ++t) wagsz[t] = 1;
    wagsz[m] = 2;
    wagsz[ntax] = 3;
}

// Moves the taxon at position from to position to, the taxa between shifting later.
static void move_taxon_earlier(int from, int to)
{
    // With ladd at 5 7 2 9, moving from 3 to 1 gives 5 9 7 2.
    short t = ladd[from];
    for (int i = from; i > to; --i) ladd[i] = ladd[i - 1];
    ladd[to] = t;
}

// Looks for a negative group N and a required group Q that the start of the sequence cannot tell
// apart: the first two taxa of N are both in Q, and no taxon of Q outside N comes before the
// second. The next taxon that is in just one of the two is then moved ahead of both. With N
// holding a and b, and Q holding a, b and c, the order a b c d becomes c a b d.
void check_addition_sequence()
{
    auto adjust = [](auto inN, auto inQ) {
        int first = -1, second = -1, qcount = 0;
        bool ok = true;
        for (int i = 0; i < ntax; ++i) {
            int t = ladd[i];
            bool n = inN(t), q = inQ(t);
            if (n && first < 0) {
                first = i;
                if (!q) ok = false;
            } else if (n && second < 0) {
                second = i;
                if (!q) ok = false;
                break;
            }
            if (q && !n) ++qcount;
        }
        if (first < 0 || second < 0 || !ok || qcount) return;
        for (int i = second + 1; i < ntax; ++i) {
            int t = ladd[i];
            if (inN(t) != inQ(t)) {
                move_taxon_earlier(i, first);
                return;
            }
        }
    };
    // Each adjustment works on ladd as the earlier ones left it, so a later pair may push back a
    // taxon that was moved forward before.
    for (int n = 0; n < anticonstnum; ++n) {
        auto inN = [n](int t) { return member(anticonstmat, n, t) == 2; };
        for (int q = 0; q < constnum; ++q) adjust(inN, [q](int t) { return member(constmat, q, t) == 2; });
        if (use_treeconstraints)
            for (int g = hardconst[ntax] - 1; g > ntax; --g) adjust(inN, [g](int t) { return in_hard_group(t, g); });
    }
}
