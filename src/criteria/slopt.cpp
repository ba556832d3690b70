// The reconstruction search of one character under self-weighting: the
// traversal of the tree (or of the forest of a clipped tree) being scored,
// the reductions that fix, merge or drop nodes before the search, a first
// reconstruction by ordinary parsimony as the first bound, the limits on the
// changes and states tried, the depth-first search with the counts of each
// change kept in place, and the final sets from the optimal reconstructions.
// The memory is set_slmem's (selfwt.cpp).
#include "criteria/slopt.h"
#include "data/data.h"
#include "search/pack/pack_state.h"
#include "search/pack/status.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/util.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>

namespace {

// How the classification left each node.
enum node_kind : uint8_t {
    kind_none,
    kind_search,      // its state is searched
    kind_fixed,       // one state, no change below it
    kind_takes,       // takes the state of the node that represents it
    kind_empty,       // no observed state above it
    kind_path         // on the path of a repeated node, in that node's state
};

constexpr double CUT_VISITS = 9999999;
// Cuts between two looks at the stop while a cut-on-stop scoring runs: a
// look is a clock reading, the keys and the time-out at most once a second.
constexpr uint32_t STOP_VISITS = 1u << 16;
constexpr uint32_t INF_COST = 0x3fffffff;

}  // namespace

#define SLOPT_FILE_STATE(X, A) \
    X(data, uint16_t*, ws, nullptr)            /* working sets: observed states above each node */ \
    X(data, uint16_t*, cur, nullptr)           /* state of each node in the reconstruction in hand */ \
    X(data, uint16_t*, uni, nullptr)           /* union of the states of the optimal reconstructions */ \
    X(data, uint16_t*, allow, nullptr)         /* states the search may give each node */ \
    X(data, uint16_t*, fin0, nullptr)          /* final sets of the first reconstruction */ \
    X(data, uint16_t*, dn, nullptr)            /* down-pass sets of the first reconstruction */ \
    X(data, uint16_t*, coll, nullptr)          /* observed states collected for distance limits */ \
    X(data, uint8_t*, st0, nullptr)            /* states of the first reconstruction */ \
    X(data, short*, rep, nullptr)              /* node whose state a node takes (itself for most) */ \
    X(data, uint16_t*, rpt, nullptr)           /* repeat count of a repeated node */ \
    X(data, uint8_t*, rside, nullptr)          /* child carrying the repeat: 1 left, 2 right */ \
    X(data, uint8_t*, kind, nullptr)           /* node_kind */ \
    X(data, short*, slist, nullptr)            /* searched nodes, children before parents */ \
    X(data, short*, plist, nullptr)            /* nodes on repeated paths */ \
    X(data, uint16_t*, cand, nullptr)          /* per search level: states still to try */ \
    X(data, double*, part, nullptr)            /* per search level: partial score on entry */ \
    X(data, short*, undo_pair, nullptr)        /* per search level, two changes: i x 16 + j, -1 none */ \
    X(data, uint16_t*, undo_k, nullptr)        /* and how many were added */ \
    X(data, uint32_t*, sank_dn, nullptr)       /* 16 costs per node: below the node */ \
    X(data, uint32_t*, sank_up, nullptr)       /* 16 costs per node: the rest of the tree */ \
    X(data, int, nsl, 0)                       /* searched nodes */ \
    A(data, uint32_t, trans, [256], {})        /* changes i -> j in the reconstruction in hand */ \
    A(data, uint32_t, trans0, [256], {})       /* the same in the first reconstruction */ \
    X(data, int, optk, -1)                     /* handled character being optimized */ \
    X(data, double, best, 0)                   /* its best score so far */ \
    X(data, int, beststeps, 0) \
    X(data, double, cut_bound, 0)              /* partial scores at or above it are cut */ \
    X(data, double, visits, 0)                 /* cuts since the last poll */ \
    X(data, uint32_t, stop_visits, 0)          /* cuts since the last look at the stop */ \
    X(data, double, optimtime, 0)              /* start of the character's search */ \
    X(data, int, search_over, 0)               /* the time limit ended the search */ \
    X(data, int, keeping, 0)                   /* keep: the fewest and most counts are recorded */ \
    X(data, int, improved, 0)                  /* the search beat the first reconstruction */ \
    X(data, int, run_kind, 0)                  /* sl_run_kind of the search in hand */

VUK_FILE_STATE(SLOPT_FILE_STATE)
#undef SLOPT_FILE_STATE

namespace {

sl_recon_fn recon_fn = nullptr;
void* recon_context = nullptr;

inline bool is_root(int v) { return sl_anc[v] < 0; }
inline int sister(int v)
{
    int a = sl_anc[v];
    return sl_lef[a] == v ? sl_rig[a] : sl_lef[a];
}
inline const uint16_t* cost_of(int k) { return mycharcodes[k].cost; }

void ensure_work_memory()
{
    if (ws) return;
    auto n = static_cast<uint32_t>(slhinod + 1);
    ws = zlo_alloc<uint16_t>(n);
    cur = zlo_alloc<uint16_t>(n);
    uni = zlo_alloc<uint16_t>(n);
    allow = zlo_alloc<uint16_t>(n);
    fin0 = zlo_alloc<uint16_t>(n);
    dn = zlo_alloc<uint16_t>(n);
    coll = zlo_alloc<uint16_t>(n);
    st0 = zlo_alloc<uint8_t>(n);
    rep = zlo_alloc<short>(n);
    rpt = zlo_alloc<uint16_t>(n);
    rside = zlo_alloc<uint8_t>(n);
    kind = zlo_alloc<uint8_t>(n);
    slist = zlo_alloc<short>(n);
    plist = zlo_alloc<short>(n);
    cand = zlo_alloc<uint16_t>(n);
    part = zlo_alloc<double>(n);
    undo_pair = zlo_alloc<short>(2 * n);
    undo_k = zlo_alloc<uint16_t>(2 * n);
    sank_dn = zlo_alloc<uint32_t>(16 * n);
    sank_up = zlo_alloc<uint32_t>(16 * n);
}

}  // namespace

// The per-node arrays live with the rest of the memory of set_slmem; they are
// taken when it is built.
void sl_reset_work_memory()
{
    ws = nullptr;
    ensure_work_memory();
}

// --- traversal ------------------------------------------------------------------------------

void sl_take_tree(const short* tree)
{
    for (int v = 0; v < slhinod; ++v) sl_anc[v] = -2;
    int top = slntax;
    sl_anc[top] = -1;
    for (int t = 0; t < slntax; ++t) {
        if (!tree[t]) continue;
        int x = t;
        while (x != top && sl_anc[x] == -2) {
            int a = parent_of(tree, x);
            if (a < slntax || a >= slhinod) errmsg("Auto-weighted optimization found a tree that does not hold");
            sl_anc[x] = static_cast<short>(a);
            x = a;
        }
    }
    sl_build_traversal();
}

void sl_build_traversal()
{
    for (int v = slntax; v < slhinod; ++v) sl_lef[v] = sl_rig[v] = -1;
    sl_nroots = 0;
    for (int v = 0; v < slhinod; ++v) {
        int a = sl_anc[v];
        if (a == -2) continue;
        if (a < 0) {
            if (sl_nroots < 2) sl_roots[sl_nroots++] = v;
            continue;
        }
        if (sl_lef[a] < 0) sl_lef[a] = static_cast<short>(v);
        else if (sl_rig[a] < 0) sl_rig[a] = static_cast<short>(v);
        else errmsg("Auto-weighted optimization can't be done on polytomous trees");
    }
    // the tree's root (node slntax) first
    if (sl_nroots == 2 && sl_roots[1] == slntax) {
        sl_roots[1] = sl_roots[0];
        sl_roots[0] = slntax;
    }
    sl_nlist = 0;
    for (int r = 0; r < sl_nroots; ++r) {
        int first = sl_nlist;
        if (sl_roots[r] >= slntax) sl_list[sl_nlist++] = static_cast<short>(sl_roots[r]);
        for (int i = first; i < sl_nlist; ++i) {
            int v = sl_list[i];
            if (sl_lef[v] < 0 || sl_rig[v] < 0)
                errmsg("Auto-weighted optimization can't be done on polytomous trees");
            if (sl_lef[v] >= slntax) sl_list[sl_nlist++] = sl_lef[v];
            if (sl_rig[v] >= slntax) sl_list[sl_nlist++] = sl_rig[v];
        }
    }
}

// --- the first reconstruction -------------------------------------------------------------

namespace {

int slopt_states_of(int k) { return mycharcodes[k].nstates; }

// Fitch sets below each node (missing taxa any state) and the final sets.
void fitch_first(uint16_t all)
{
    for (int i = sl_nlist - 1; i >= 0; --i) {
        int v = sl_list[i], a = sl_lef[v], b = sl_rig[v];
        uint16_t A = a < slntax ? (ws[a] ? ws[a] : all) : dn[a];
        uint16_t B = b < slntax ? (ws[b] ? ws[b] : all) : dn[b];
        uint16_t x = A & B;
        dn[v] = x ? x : static_cast<uint16_t>(A | B);
    }
    for (int i = 0; i < sl_nlist; ++i) {
        int v = sl_list[i];
        if (is_root(v)) {
            fin0[v] = dn[v];
            continue;
        }
        uint16_t F = fin0[sl_anc[v]], D = dn[v];
        int a = sl_lef[v], b = sl_rig[v];
        uint16_t A = a < slntax ? (ws[a] ? ws[a] : all) : dn[a];
        uint16_t B = b < slntax ? (ws[b] ? ws[b] : all) : dn[b];
        if (!(F & ~D)) fin0[v] = F;
        else if (A & B) fin0[v] = static_cast<uint16_t>(D | (F & (A | B)));
        else fin0[v] = static_cast<uint16_t>(D | F);
    }
}

uint32_t* sank_row(uint32_t* base, int v) { return base + 16 * v; }

// Costs below each node by state, and of the rest of the tree (step-matrix
// and additive characters), with the final sets of the optimal assignments.
void sankoff_first(int k, uint16_t all)
{
    const uint16_t* C = cost_of(k);
    int n = slopt_states_of(k);
    auto leaf = [&](int t, uint32_t* row) {
        uint16_t s = ws[t] ? ws[t] : all;
        for (int j = 0; j < n; ++j) row[j] = s >> j & 1 ? 0 : INF_COST;
    };
    uint32_t tmp[16];
    for (int i = sl_nlist - 1; i >= 0; --i) {
        int v = sl_list[i];
        uint32_t* R = sank_row(sank_dn, v);
        for (int j = 0; j < n; ++j) R[j] = 0;
        for (int side = 0; side < 2; ++side) {
            int ch = side ? sl_rig[v] : sl_lef[v];
            const uint32_t* S = sank_row(sank_dn, ch);
            if (ch < slntax) {
                leaf(ch, tmp);
                S = tmp;
            }
            for (int j = 0; j < n; ++j) {
                uint32_t m = INF_COST;
                for (int q = 0; q < n; ++q) {
                    uint32_t x = S[q] + C[16 * j + q];
                    if (x < m) m = x;
                }
                R[j] = R[j] + m > INF_COST ? INF_COST : R[j] + m;
            }
        }
    }
    for (int t = 0; t < slntax; ++t)
        if (sl_anc[t] != -2) leaf(t, sank_row(sank_dn, t));
    // the rest of the tree above each node, then the final sets
    for (int i = 0; i < sl_nlist; ++i) {
        int v = sl_list[i];
        uint32_t* U = sank_row(sank_up, v);
        if (is_root(v)) {
            for (int j = 0; j < n; ++j) U[j] = 0;
            if (mycharcodes[k].ancfixed && v == slntax) {
                uint16_t a = mycharcodes[k].ancset;
                for (int j = 0; j < n; ++j)
                    if (!(a >> j & 1)) U[j] = INF_COST;
            }
        }
        for (int side = 0; side < 2; ++side) {
            int ch = side ? sl_rig[v] : sl_lef[v], sb = side ? sl_lef[v] : sl_rig[v];
            const uint32_t* SB = sank_row(sank_dn, sb);
            uint32_t here[16];
            for (int s = 0; s < n; ++s) {
                uint32_t m = INF_COST;
                for (int q = 0; q < n; ++q) {
                    uint32_t x = SB[q] + C[16 * s + q];
                    if (x < m) m = x;
                }
                uint32_t h = U[s] + m;
                here[s] = h > INF_COST ? INF_COST : h;
            }
            uint32_t* UC = sank_row(sank_up, ch);
            for (int q = 0; q < n; ++q) {
                uint32_t m = INF_COST;
                for (int s = 0; s < n; ++s) {
                    uint32_t x = here[s] + C[16 * s + q];
                    if (x < m) m = x;
                }
                UC[q] = m;
            }
        }
    }
    for (int i = 0; i < sl_nlist; ++i) {
        int v = sl_list[i];
        const uint32_t* D = sank_row(sank_dn, v);
        const uint32_t* U = sank_row(sank_up, v);
        uint32_t m = INF_COST;
        for (int j = 0; j < n; ++j)
            if (D[j] + U[j] < m) m = D[j] + U[j];
        uint16_t F = 0;
        for (int j = 0; j < n; ++j)
            if (D[j] + U[j] == m) F = static_cast<uint16_t>(F | 1u << j);
        fin0[v] = F;
        dn[v] = F;
    }
}

// The cost of the counts in trans, and the steps they make.
double trans_score(int k, int* steps)
{
    const uint16_t* C = cost_of(k);
    double s = 0;
    int st = 0;
    int n = slopt_states_of(k);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            uint32_t c = trans[16 * i + j];
            if (i == j || !c || c > SL_FORBIDDEN_ABOVE) continue;
            s += slcostw[c] * C[16 * i + j];
            st += static_cast<int>(c) * C[16 * i + j];
        }
    *steps = st;
    return s;
}

// One state per node from the final sets, top down; the changes counted.
double first_reconstruction(int k, int* steps)
{
    const slchar_rec& r = mycharcodes[k];
    uint16_t all = r.states;
    if (r.additive || r.sankoff) sankoff_first(k, all);
    else fitch_first(all);
    if (r.ancfixed) {
        int v = slntax;
        if (sl_anc[v] == -1) {
            uint16_t a = fin0[v] & r.ancset;
            fin0[v] = a ? a : r.ancset;
        }
    }
    const uint16_t* C = cost_of(k);
    for (int i = 0; i < sl_nlist; ++i) {
        int v = sl_list[i];
        uint16_t F = fin0[v] & all;
        if (!F) F = fin0[v] ? fin0[v] : all;
        if (is_root(v)) {
            st0[v] = static_cast<uint8_t>(sl_lowest(F));
            continue;
        }
        int p = st0[sl_anc[v]];
        if (!ws[v] || F >> p & 1) st0[v] = static_cast<uint8_t>(p);
        else if (r.sankoff || r.additive) {
            // the cheapest way from the ancestor's state into this node's set
            uint32_t m = INF_COST;
            int pick = sl_lowest(F);
            for (uint16_t x = F; x; x = static_cast<uint16_t>(x & (x - 1))) {
                int q = sl_lowest(x);
                uint32_t c = C[16 * p + q];
                if (c < m) {
                    m = c;
                    pick = q;
                }
            }
            st0[v] = static_cast<uint8_t>(pick);
        } else st0[v] = static_cast<uint8_t>(sl_lowest(F));
    }
    for (int v = 0; v < slhinod; ++v) {
        if (sl_anc[v] < 0 || !ws[v]) continue;
        int p = st0[sl_anc[v]];
        int s;
        if (v < slntax) s = ws[v] >> p & 1 ? p : sl_lowest(ws[v]);
        else s = st0[v];
        if (v < slntax) st0[v] = static_cast<uint8_t>(s);
        if (s != p) ++trans[16 * p + s];
    }
    return trans_score(k, steps);
}

// --- reductions -------------------------------------------------------------------------------

inline uint16_t child_state(int ch) { return cur[rep[ch]]; }

void classify(int k, int* npoly_out)
{
    int npoly = 0;
    for (int i = sl_nlist - 1; i >= 0; --i) {
        int v = sl_list[i];
        ws[v] = static_cast<uint16_t>(ws[sl_lef[v]] | ws[sl_rig[v]]);
    }
    // a polymorphic taxon between two sisters of one state takes that state
    const uint8_t* poly = slpoly + static_cast<long>(k) * slntax;
    for (int t = 0; t < slntax; ++t) {
        if (sl_anc[t] < 0 || !poly[t] || sl_single(ws[t])) continue;
        int p = sl_anc[t];
        if (!is_root(p)) {
            uint16_t s = ws[sister(t)];
            if (sl_single(s) && (ws[t] & s) && ws[sister(p)] == s) {
                ws[t] = cur[t] = s;
                continue;
            }
        }
        plist[npoly++] = static_cast<short>(t);
    }
    if (npoly)
        for (int i = sl_nlist - 1; i >= 0; --i) {
            int v = sl_list[i];
            ws[v] = static_cast<uint16_t>(ws[sl_lef[v]] | ws[sl_rig[v]]);
        }
    nsl = 0;
    for (int p = 0; p < npoly; ++p) {
        int t = plist[p];
        kind[t] = kind_search;
        slist[nsl++] = static_cast<short>(t);
    }
    *npoly_out = npoly;
    for (int i = sl_nlist - 1; i >= 0; --i) {
        int v = sl_list[i];
        if (rep[v] >= 0) continue;
        int a = sl_lef[v], b = sl_rig[v];
        uint16_t W = ws[v], A = ws[a], B = ws[b];
        rpt[v] = 0;
        rside[v] = 0;
        if (!W) {
            kind[v] = kind_empty;
            rep[v] = static_cast<short>(v);
            cur[v] = 0;
            continue;
        }
        if (sl_single(W)) {
            bool sis_shows = !is_root(v) && ws[sister(v)] == W;
            if ((A == W || (!A && sis_shows)) && (B == W || (!B && sis_shows))) {
                kind[v] = kind_fixed;
                rep[v] = static_cast<short>(v);
                cur[v] = W;
                continue;
            }
        }
        auto takes_child = [&](int ch) {
            kind[v] = kind_takes;
            rep[v] = rep[ch];
        };
        if ((!A && sl_single(B)) || (!B && sl_single(A))) {
            takes_child(A ? a : b);
            continue;
        }
        auto searched = [&]() {
            kind[v] = kind_search;
            rep[v] = static_cast<short>(v);
            slist[nsl++] = static_cast<short>(v);
        };
        if (is_root(v) || (!sl_single(A) && !sl_single(B) && A && B)) {
            if (!A || !B) takes_child(A ? a : b);
            else searched();
            continue;
        }
        // the path down towards the root while the sisters show one state X
        uint16_t X = 0;
        int r = 0, last = -1, x = v;
        while (!is_root(x) && x != slcutnode) {
            uint16_t s = ws[sister(x)];
            if (s && (!sl_single(s) || (X && s != X))) break;
            if (s) {
                X = s;
                ++r;
                last = sl_anc[x];
            }
            x = sl_anc[x];
        }
        if (!r || (A != X && B != X)) {
            if (!A || !B) takes_child(A ? a : b);
            else searched();
            continue;
        }
        searched();
        rpt[v] = static_cast<uint16_t>(r);
        rside[v] = A == X ? 1 : 2;
        // the ancestors up to the last sister showing X take v's state; those
        // above it reached through empty sisters take it as well
        bool beyond = false;
        for (int y = sl_anc[v];; y = sl_anc[y]) {
            rep[y] = static_cast<short>(v);
            kind[y] = beyond ? kind_takes : kind_path;
            if (y == last) beyond = true;
            if (y == x) break;
        }
    }
}

// --- limits on changes and states ----------------------------------------------------------

void allowed_changes(int k)
{
    const slchar_rec& r = mycharcodes[k];
    if (r.nst < sl_exops) return;
    uint16_t ok[16] = {};
    for (int v = 0; v < slhinod; ++v) {
        if (sl_anc[v] < 0) continue;
        uint16_t D = v < slntax ? ws[v] : fin0[v];
        if (!D) continue;
        for (uint16_t f = fin0[sl_anc[v]]; f; f = static_cast<uint16_t>(f & (f - 1))) ok[sl_lowest(f)] |= D;
    }
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            if (i != j && !(ok[i] >> j & 1)) trans[16 * i + j] = SL_FORBIDDEN;
}

void allowed_states(int k)
{
    const slchar_rec& r = mycharcodes[k];
    uint16_t all = r.states;
    bool restricted_changes = r.nst >= sl_exops;
    bool minset = sl_useminset && restricted_changes;
    for (int i = 0; i < sl_nlist; ++i) {
        int v = sl_list[i];
        uint16_t a;
        if (minset) a = fin0[v];
        else if (!r.additive && !r.sankoff) {
            uint16_t A = sl_lef[v] < slntax ? ws[sl_lef[v]] : dn[sl_lef[v]];
            uint16_t B = sl_rig[v] < slntax ? ws[sl_rig[v]] : dn[sl_rig[v]];
            a = A & B ? static_cast<uint16_t>(A | B) : all;
        } else a = all;
        if (!sl_useminset || !restricted_changes || r.nst <= sl_setlim) {
            if (rpt[v] >= sl_maxrepeat) a = ws[rside[v] == 1 ? sl_lef[v] : sl_rig[v]];
            else if (!sl_useminset) a = all;
        }
        allow[v] = a & all ? static_cast<uint16_t>(a & all) : all;
    }
    bool delimit = r.nst >= sl_setlim && (!restricted_changes || (sl_maxdist_above < slntax && !sl_useminset));
    if (delimit) {
        for (int i = 0; i < sl_nlist; ++i) coll[sl_list[i]] = 0;
        for (int t = 0; t < slntax; ++t) {
            if (sl_anc[t] < 0 || !ws[t]) continue;
            int counted = 0;
            for (int x = sl_anc[t];; x = sl_anc[x]) {
                coll[x] |= ws[t];
                if (kind[x] != kind_takes) ++counted;
                if (counted >= sl_maxdist_above || is_root(x) || x == slcutnode) break;
            }
        }
        for (int i = 0; i < sl_nlist; ++i) {
            int v = sl_list[i];
            if (rpt[v] >= sl_maxrepeat) continue;
            uint16_t a = coll[v];
            int counted = 0;
            for (int x = v; !is_root(x) && x != slcutnode && counted < sl_maxdist_below;) {
                x = sl_anc[x];
                a |= coll[x];
                if (kind[x] != kind_takes) ++counted;
            }
            a &= all;
            if (!a) a = all;
            else if (r.additive) {
                int lo = sl_lowest(a), hi = 31 - __builtin_clz(a);
                a = static_cast<uint16_t>(((2u << hi) - 1) & ~((1u << lo) - 1));
            }
            allow[v] = a;
        }
    }
    if (r.ancfixed && sl_anc[slntax] == -1) allow[slntax] = fin0[slntax];
    // a polymorphic taxon holding every state its ancestor may take keeps its set
    int kept = 0;
    for (int i = 0; i < nsl; ++i) {
        int v = slist[i];
        if (v < slntax) {
            int p = sl_anc[v];
            if (!(allow[p] & ~ws[v])) {
                kind[v] = kind_fixed;
                cur[v] = ws[v];
                continue;
            }
        }
        slist[kept++] = static_cast<short>(v);
    }
    nsl = kept;
}

// --- the search -------------------------------------------------------------------------------

void clear_unions()
{
    for (int i = 0; i < nsl; ++i) uni[slist[i]] = 0;
    if (keeping) {
        uint16_t* mn = slmincount + 256L * optk;
        uint16_t* mx = slmaxcount + 256L * optk;
        for (int p = 0; p < 256; ++p) {
            bool ok = trans[p] <= SL_FORBIDDEN_ABOVE;
            mn[p] = ok ? 30000 : 0;
            mx[p] = 0;
        }
    }
}

void record_slopt_counts()
{
    uint16_t* mn = slmincount + 256L * optk;
    uint16_t* mx = slmaxcount + 256L * optk;
    for (int p = 0; p < 256; ++p) {
        uint32_t c = trans[p] > SL_FORBIDDEN_ABOVE ? 0 : trans[p];
        auto c16 = static_cast<uint16_t>(c > 30000 ? 30000 : c);
        if (c16 < mn[p]) mn[p] = c16;
        if (c16 > mx[p]) mx[p] = c16;
    }
}

// A complete reconstruction of score s.
void set_danumsteps(double s)
{
    if (run_kind != sl_run_best) {
        recon_fn(optk, trans, s, recon_context);
        return;
    }
    if (s < best - sl_tolerance) clear_unions();
    int steps;
    if (s < best) {
        best = s;
        trans_score(optk, &steps);
        beststeps = steps;
        cut_bound = s + sl_tolerance + 1e-11;
        improved = 1;
    }
    for (int i = 0; i < nsl; ++i) uni[slist[i]] |= cur[slist[i]];
    if (keeping) record_slopt_counts();
    else {
        trans_score(optk, &steps);
        if (steps < beststeps) beststeps = steps;
    }
}

// Polls the keyboard, the time-out of a running search and the time limit
// of the optimization after many cuts; true ends the search: at the time
// limit, or at a stop while trial moves are scored (sl_trial_scores).
bool poll_search()
{
    visits = 0;
    const slchar_rec& r = mycharcodes[optk];
    if (sl_verbose) {
        char text[80];
        snprintf(text, sizeof text, "Char. %i, score %.6f ", r.charnum, best);
        dildit(0, 0, text);
    } else intrupt(1);
    if (time_limit_set() && !userstop) timeisout();
    if (userstop) sl_opt_interrupted = 1;
    if (sl_cut_on_stop && sl_stop_cuts()) return true;
    if (sl_timeout && lapsed(optimtime) > sl_timeout) {
        if (sl_verbose) {
            erdil();
            spewem("Interrupting optimization (time-limit!)");
        }
        return true;
    }
    return false;
}

void curse_ops()
{
    const slchar_rec& r = mycharcodes[optk];
    const uint16_t* C = r.cost;
    const double* dW = slcostdw;
    const double* Wn = slcostw;
    int last = nsl - 1;
    int i = 0;
    double partial = 0;
    auto enter = [&](int level) {
        int v = slist[level];
        part[level] = partial;
        undo_pair[2 * level] = undo_pair[2 * level + 1] = -1;
        if (v < slntax) {
            cand[level] = ws[v];
            return;
        }
        uint16_t a = child_state(sl_lef[v]), b = child_state(sl_rig[v]);
        uint16_t c = allow[v];
        if (a && b && sl_lowest(a) == sl_lowest(b)) {
            auto s = static_cast<uint16_t>(1u << sl_lowest(a));
            if (s & c) c = s;
        }
        cand[level] = c;
    };
    auto undo = [&](int level) {
        for (int h = 0; h < 2; ++h) {
            short p = undo_pair[2 * level + h];
            if (p >= 0) trans[p] -= undo_k[2 * level + h];
            undo_pair[2 * level + h] = -1;
        }
        partial = part[level];
    };
    enter(0);
    while (true) {
        if (!cand[i]) {
            if (!i) break;
            --i;
            undo(i);
            continue;
        }
        int s = sl_lowest(cand[i]);
        cand[i] = static_cast<uint16_t>(cand[i] & (cand[i] - 1));
        int v = slist[i];
        auto bit = static_cast<uint16_t>(1u << s);
        cur[v] = bit;
        bool rejected = false;
        if (v >= slntax) {
            for (int h = 0; h < 2; ++h) {
                int ch = h ? sl_rig[v] : sl_lef[v];
                uint16_t t = child_state(ch);
                if (!t || (t & bit)) continue;
                int q = sl_lowest(t);
                int p = 16 * s + q;
                uint32_t n = trans[p];
                if (n > SL_FORBIDDEN_ABOVE) {
                    rejected = true;
                    break;
                }
                uint32_t add = rside[v] == h + 1 ? 1u + rpt[v] : 1u;
                trans[p] = n + add;
                undo_pair[2 * i + h] = static_cast<short>(p);
                undo_k[2 * i + h] = static_cast<uint16_t>(add);
                partial += (add == 1 ? dW[n] : Wn[n + add] - Wn[n]) * C[p];
            }
        }
        if (rejected) {
            undo(i);
            continue;
        }
        if (partial >= cut_bound) {
            undo(i);
            bool over = false;
            if (sl_cut_on_stop && ++stop_visits >= STOP_VISITS) {
                stop_visits = 0;
                poll_search_stop();
                over = sl_stop_cuts();
            }
            if (over || (++visits > CUT_VISITS && poll_search())) {
                search_over = 1;
                // put every count back before leaving
                while (i > 0) {
                    --i;
                    undo(i);
                }
                return;
            }
            continue;
        }
        if (i == last) {
            bool ok = true;
            if (r.ancfixed && rep[slntax] == v && !(r.ancset & bit)) ok = false;
            if (ok) set_danumsteps(partial);
            undo(i);
            continue;
        }
        ++i;
        enter(i);
    }
}

// --- final sets ---------------------------------------------------------------------------------

// Sets of every internal node from the sets of the searched nodes (in src),
// ancestors first: represented nodes take their representative's, nodes that
// take a state join it to their ancestor's (a taxon's state adds nothing when
// it is among the ancestor's), empty nodes take their ancestor's.
void spread_sets(const uint16_t* src, uint16_t* out)
{
    auto set_of = [&](int v) -> uint16_t { return kind[v] == kind_search ? src[v] : cur[v]; };
    for (int i = 0; i < sl_nlist; ++i) {
        int v = sl_list[i];
        switch (kind[v]) {
        case kind_search: out[v] = src[v]; break;
        case kind_fixed: out[v] = cur[v]; break;
        case kind_path: out[v] = src[rep[v]]; break;
        case kind_takes: {
            int r = rep[v];
            uint16_t R = set_of(r);
            uint16_t P = is_root(v) ? R : out[sl_anc[v]];
            out[v] = r < slntax && (R & P) ? P : static_cast<uint16_t>(P | R);
            break;
        }
        default: out[v] = is_root(v) ? SL_ANY : out[sl_anc[v]]; break;
        }
    }
}

// States of the first reconstruction as the sets of the searched nodes.
void first_as_unions()
{
    for (int i = 0; i < nsl; ++i) {
        int v = slist[i];
        uni[v] = static_cast<uint16_t>(1u << st0[v]);
    }
}

}  // namespace

sl_outcome sl_optimize_char(int k, uint16_t* sets, int keep)
{
    const slchar_rec& r = mycharcodes[k];
    optk = k;
    keeping = keep;
    run_kind = sl_run_best;
    search_over = 0;
    improved = 0;
    memset(trans, 0, sizeof trans);
    const uint16_t* obs = slobs_row(k);
    for (int t = 0; t < slntax; ++t) {
        ws[t] = sl_anc[t] == -2 ? 0 : obs[t];
        cur[t] = ws[t];
        rep[t] = static_cast<short>(t);
        kind[t] = kind_none;
    }
    for (int i = 0; i < sl_nlist; ++i) {
        int v = sl_list[i];
        rep[v] = -1;
        kind[v] = kind_none;
        cur[v] = 0;
    }
    int npoly;
    classify(k, &npoly);
    int steps;
    best = first_reconstruction(k, &steps);
    beststeps = steps;
    memcpy(trans0, trans, sizeof trans);
    if (keep) {
        uint16_t* mn = slmincount + 256L * k;
        uint16_t* mx = slmaxcount + 256L * k;
        for (int p = 0; p < 256; ++p) mn[p] = mx[p] = static_cast<uint16_t>(trans[p] > 30000 ? 30000 : trans[p]);
    }
    memset(trans, 0, sizeof trans);
    allowed_changes(k);
    allowed_states(k);
    sl_outcome out{best, beststeps, nsl > 0};
    if (nsl) {
        timeset(&optimtime);
        visits = 0;
        cut_bound = best + sl_tolerance;
        if (sl_verbose) {
            char text[80];
            snprintf(text, sizeof text, "Char. %i, score %.6f", r.charnum, best);
            dildit(0, 0, text);
        }
        for (int i = 0; i < nsl; ++i) uni[slist[i]] = 0;
        curse_ops();
        bool found = false;
        for (int i = 0; i < nsl && !found; ++i) found = uni[slist[i]] != 0;
        if (!found) first_as_unions();
        out.score = best;
        out.steps = beststeps;
        if (sl_verbose) {
            erdil();
            myp("Char. %i, score: %.6f", r.charnum, best);
            newln();
        }
    } else if (sl_verbose) {
        char text[80];
        snprintf(text, sizeof text, "Char. %i, score %.6f", r.charnum, best);
        dildit(0, 0, text);
    }
    if (!nsl) first_as_unions();
    if (sets) spread_sets(uni, sets);
    else {
        uint16_t* tmp = coll;
        spread_sets(uni, tmp);
        int c = r.charnum;
        for (int i = 0; i < sl_nlist; ++i) {
            int v = sl_list[i];
            uint16_t s = tmp[v];
            setcell(v, c, s == SL_ANY ? MISSING : s);
        }
    }
    return out;
}

bool sl_poll_cuts()
{
    poll_search_stop();
    return sl_stop_cuts();
}

void sl_rerun(int k, sl_recon_fn fn, void* context)
{
    if (!nsl || k != optk) return;
    recon_fn = fn;
    recon_context = context;
    run_kind = sl_run_listing;
    search_over = 0;
    int saved_keep = keeping;
    keeping = 0;
    memset(trans, 0, sizeof trans);
    allowed_changes(k);
    curse_ops();
    keeping = saved_keep;
    run_kind = sl_run_best;
    recon_fn = nullptr;
}

void sl_spread_current(uint16_t* sets) { spread_sets(cur, sets); }
const uint32_t* sl_first_trans() { return trans0; }

uint32_t sl_trans_count(const uint32_t* t, int i, int j)
{
    uint32_t c = t[16 * i + j];
    return c > SL_FORBIDDEN_ABOVE ? 0 : c;
}
