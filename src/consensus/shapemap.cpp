// Group mapping and label switches shared by shape comparison (shpcomp.cpp)
// and heuristic label matching (matchheur.cpp). Each group of a tree is a
// binary character on the other tree, optimized over any number of children
// per node: a node costs the children lacking its state, the first set holds
// the states of least cost and a second set those within one step. A label
// switch in tree B re-optimizes only the paths from the two terminals to the
// root, in the characters where the two differ, and final sets are carried
// down only where they change. Only B's labels ever move; the searches swap
// the roles of A and B to relabel the other tree.
#include "consensus/shapemap.h"
#include "consensus/consensus_state.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>

namespace {

shape_map_rec& shape_map_of() { return *shape_map; }

unsigned char first_set(unsigned char b) { return b & 3; }
unsigned char final_set_of(unsigned char b) { return (b >> 4) & 3; }

// Down step of node v: first and within-one sets, node cost; bits 4-7 cleared.
void down_step(const shape_tree& y, unsigned char* st, unsigned char* cost, int v)
{
    int k = 0, n = 0;
    for (int c = y.lef[v]; c >= 0; c = y.sis[c]) {
        if (!(st[c] & 2)) ++k;
        if (!(st[c] & 1)) ++n;
    }
    unsigned char b;
    int c;
    if (k < n) {
        b = 0x2 | 0x8;
        c = k;
        if (n - k == 1) b |= 0x4;
    } else {
        b = 0x1 | 0x4;
        c = n;
        if (k == n) b = 0xF;
        else if (k - n == 1) b |= 0x8;
    }
    st[v] = b;
    cost[v] = static_cast<unsigned char>(c > 255 ? 255 : c);
}

// Up step of internal node v (not the root) from its parent's final set.
void up_step(const shape_tree& y, unsigned char* st, int v)
{
    unsigned char F = final_set_of(st[y.wktr[v]]);
    unsigned char first = first_set(st[v]);
    unsigned char within = (st[v] >> 2) & 3;
    unsigned char fin, flags;
    if (!(F & ~first)) {
        fin = F;
        flags = 0;
    } else {
        fin = first | (F & within);
        flags = static_cast<unsigned char>(first << 6);
    }
    st[v] = static_cast<unsigned char>((st[v] & 0x0F) | fin << 4 | flags);
}

void terminal_flags(const shape_tree& y, unsigned char* st, int t)
{
    unsigned char F = final_set_of(st[y.wktr[t]]);
    unsigned char b = st[t] & 0x3F;
    if ((b & 1) && (F & 2)) b |= 0x40;
    if ((b & 2) && (F & 1)) b |= 0x80;
    st[t] = b;
}

void root_final(unsigned char* st)
{
    st[nt] = static_cast<unsigned char>((st[nt] & 0x0F) | first_set(st[nt]) << 4);
}

int contribution(int extra) { return extra > 0 ? extra : 0; }

// Final sets below v once v's changed: terminal flags, internal children
// queued (skip: the child that the caller walks next itself).
void push_children(const shape_tree& y, unsigned char* st, int v, int skip, short* queue, int& end)
{
    for (int c = y.lef[v]; c >= 0; c = y.sis[c]) {
        if (c == skip) continue;
        if (c < nt) terminal_flags(y, st, c);
        else queue[end++] = static_cast<short>(c);
    }
}

// The node's place in its parent's child list taken by another node.
void replace_child(shape_tree& y, int parent, int old, int fresh, int next)
{
    if (y.lef[parent] == old) y.lef[parent] = static_cast<short>(fresh);
    else
        for (int c = y.lef[parent]; c >= 0; c = y.sis[c])
            if (y.sis[c] == old) {
                y.sis[c] = static_cast<short>(fresh);
                break;
            }
    y.sis[fresh] = static_cast<short>(next);
}

// Exchanges the places of taxa a and b in tree y (ancestors, child lists);
// false when nothing changes.
bool trade_places(shape_tree& y, int a, int b)
{
    int pa = y.wktr[a], pb = y.wktr[b];
    if (pa == pb || !pa || !pb) return false;  // sisters, or a label not in the tree
    int na = y.sis[a], nb = y.sis[b];
    replace_child(y, pa, a, b, na);
    replace_child(y, pb, b, a, nb);
    y.wktr[a] = static_cast<short>(pb);
    y.wktr[b] = static_cast<short>(pa);
    return true;
}

// The update of one character after terminals a and b traded places or states.
int godnfrom(int a, int b, const shape_tree& y, shape_chars& c, int r)
{
    unsigned char* st = c.datmat[r];
    unsigned char own = st[b];
    st[b] = st[a];
    int d = dn_n_up(a, y, c, r);
    st[b] = own;
    d += dn_n_up(b, y, c, r);
    return d;
}

// The groups of B after labels a and b traded their places in B: in every
// character (from the last) where their states differ the two bytes are
// exchanged and the character is brought up to date on A by update(r).
template <class F> int trade_memberships(int a, int b, F update)
{
    shape_chars& c = shape_map_of().cb;
    int d = 0;
    for (int r = c.numchars - 1; r >= 0; --r) {
        unsigned char* st = c.datmat[r];
        if ((st[a] & 3) == (st[b] & 3)) continue;
        unsigned char x = st[a];
        st[a] = st[b];
        st[b] = x;
        d += update(r);
    }
    return d;
}

// Matching mode: label may be carried by taxon (no taxon, or no set, allows it).
bool allowed(int label, int taxon)
{
    const uint32_t* set = shape_map_of().posseqs ? shape_map_of().posseqs[label] : nullptr;
    return !set || taxon < 0 || (set[taxon / 32] >> (taxon % 32) & 1);
}

// The groups of x as rows of terminal states; the largest cost they can add.
int write_terminals(const short* x, shape_chars& c)
{
    int most = 0;
    for (int j = x[nt] - 1; j > nt; --j) {
        unsigned char* row = c.datmat[j - nt - 1];
        int in = 0, out = 0;
        for (int t = 0; t < nt; ++t) {
            if (!x[t]) continue;
            bool member = false;
            for (int v = x[t]; v != nt; v = x[v])
                if (v == j) {
                    member = true;
                    break;
                }
            row[t] = member ? 0x22 : 0x11;
            ++(member ? in : out);
        }
        most += (in < out ? in : out) - 1;
    }
    return most;
}

}  // namespace

void fill_shape_matrix(const short* x, const short* y, shape_chars& c)
{
    int count = x[nt] - nt - 1;
    if (count < 1) errmsg("Trees must have one or more node(s)");
    int width = y[nt];
    c.numchars = count;
    c.datmat = lo_alloc<unsigned char*>(static_cast<uint32_t>(count));
    c.nddel = lo_alloc<unsigned char*>(static_cast<uint32_t>(count));
    c.gmsteps = zlo_alloc<int32_t>(static_cast<uint32_t>(count));
    for (int r = 0; r < count; ++r) {
        c.datmat[r] = lo_alloc<unsigned char>(static_cast<uint32_t>(width));
        c.nddel[r] = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
        memset(c.datmat[r], 0xFF, static_cast<size_t>(width));
    }
    shape_map_of().globalmax += write_terminals(x, c);
}

void shape_lists(shape_tree& t)
{
    t.nlis = mkoptlist(t.lis, t.wktr);
    memcpy(t.lef, lef, static_cast<size_t>(nodz) * sizeof(short));
    memcpy(t.sis, sis, static_cast<size_t>(nodz) * sizeof(short));
    // children by decreasing size; a child as large as some already placed goes before them
    low_mark mark;
    short* kids = lo_alloc<short>(static_cast<uint32_t>(nodz));
    for (int t0 = 0; t0 < nt; ++t0) t.wksiz[t0] = 1;
    for (int i = t.nlis - 1; i >= 0; --i) {
        int v = t.lis[i];
        int n = 0, size = 0;
        for (int c = t.lef[v]; c >= 0; c = t.sis[c]) {
            size += t.wksiz[c];
            int at = 0;
            while (at < n && t.wksiz[kids[at]] > t.wksiz[c]) ++at;
            for (int k = n; k > at; --k) kids[k] = kids[k - 1];
            kids[at] = static_cast<short>(c);
            ++n;
        }
        t.wksiz[v] = static_cast<short>(size);
        t.lef[v] = n ? kids[0] : -1;
        for (int k = 0; k < n; ++k) t.sis[kids[k]] = k + 1 < n ? kids[k + 1] : -1;
    }
}

int shape_dnpass(shape_chars& c, const shape_tree& y)
{
    int total = 0;
    for (int r = c.numchars - 1; r >= 0; --r) {
        unsigned char* st = c.datmat[r];
        unsigned char* cost = c.nddel[r];
        int steps = 0;
        for (int i = y.nlis - 1; i >= 0; --i) {
            int v = y.lis[i];
            down_step(y, st, cost, v);
            steps += cost[v];
        }
        c.gmsteps[r] = y.nlis ? steps - 1 : -1;
        total += contribution(c.gmsteps[r]);
        root_final(st);
        for (int i = 1; i < y.nlis; ++i) up_step(y, st, y.lis[i]);
        for (int t = 0; t < nt; ++t)
            if (y.wktr[t]) terminal_flags(y, st, t);
    }
    return total;
}

int shape_full_cost() { return shape_dnpass(shape_map_of().ca, shape_map_of().b) + shape_dnpass(shape_map_of().cb, shape_map_of().a); }

int dn_n_up(int t, const shape_tree& y, shape_chars& c, int r)
{
    unsigned char* st = c.datmat[r];
    unsigned char* cost = c.nddel[r];
    short* path = shape_map_of().alis;
    unsigned char* old = shape_map_of().oldbytes;
    int depth = 0, change = 0;
    for (int v = y.wktr[t];; v = y.wktr[v]) {
        int before = cost[v];
        old[depth] = st[v];
        down_step(y, st, cost, v);
        change += cost[v] - before;
        path[depth++] = static_cast<short>(v);
        if (v == nt) break;
    }
    int was = contribution(c.gmsteps[r]);
    c.gmsteps[r] += change;
    // the path from the root down, then the nodes whose final sets changed
    short* queue = path + nodz;
    int qend = 0;
    for (int i = depth - 1; i >= 0; --i) {
        int v = path[i];
        if (v == nt) root_final(st);
        else up_step(y, st, v);
        if (final_set_of(st[v]) != final_set_of(old[i])) push_children(y, st, v, i ? path[i - 1] : -1, queue, qend);
    }
    for (int q = 0; q < qend; ++q) {
        int v = queue[q];
        unsigned char before = st[v];
        up_step(y, st, v);
        if (final_set_of(st[v]) != final_set_of(before)) push_children(y, st, v, -1, queue, qend);
    }
    terminal_flags(y, st, t);
    return contribution(c.gmsteps[r]) - was;
}

int reset_matchkey(int a, int b)
{
    shape_map_rec& m = shape_map_of();
    int ca = m.antikey[a], cb = m.antikey[b];
    if (!allowed(a, cb) || !allowed(b, ca)) return 0;
    m.antikey[a] = static_cast<short>(cb);
    m.antikey[b] = static_cast<short>(ca);
    return 1;
}

int taxswitch(int a, int b)
{
    shape_map_rec& m = shape_map_of();
    // a label not carried in B, or the outgroup: no change (the correspondence neither)
    if (!m.b.wktr[a] || !m.b.wktr[b] || a == outgroup || b == outgroup) return 0;
    if (m.matchkey) {
        if (m.unassigned[a] || m.unassigned[b]) return 0;
        if (!reset_matchkey(a, b)) return 0;
    }
    if (!trade_places(m.b, a, b)) return 0;
    short da = m.danoddis[a];
    m.danoddis[a] = m.danoddis[b];
    m.danoddis[b] = da;
    int d = 0;
    for (int r = 0; r < m.ca.numchars; ++r)
        if ((m.ca.datmat[r][a] & 3) != (m.ca.datmat[r][b] & 3)) d += godnfrom(a, b, m.b, m.ca, r);
    d += trade_memberships(a, b, [&](int r) { return godnfrom(a, b, m.a, m.cb, r); });
    return d;
}

int nodxchg(int x, int y)
{
    shape_map_rec& m = shape_map_of();
    if (m.matchkey && (x == outgroup || y == outgroup || m.eliots[x] || m.eliots[y])) return 1;
    if (x < nt && y < nt) return taxswitch(x, y);
    if (x < nt || y < nt) return 1;
    const short* tree = m.b.wktr;
    if (tree[x] == y || tree[y] == x) return 1;
    int deep = m.danoddis[x] > m.danoddis[y] ? x : y, other = deep == x ? y : x;
    int v = deep;
    while (m.danoddis[v] > m.danoddis[other]) v = tree[v];
    if (v == other) return 1;
    auto listing = [&](int top, short* out) {
        int n = 0;
        out[n++] = static_cast<short>(top);
        for (int i = 0; i < n; ++i)
            if (out[i] >= nt)
                for (int c = m.b.lef[out[i]]; c >= 0; c = m.b.sis[c]) out[n++] = static_cast<short>(c);
        int taxa = 0;
        for (int i = 0; i < n; ++i)
            if (out[i] < nt) out[taxa++] = out[i];
        return taxa;
    };
    int nx = listing(x, m.xlis), ny = listing(y, m.wlis);
    int d = 0;
    for (int i = 0; i < nx && i < ny; ++i) d += taxswitch(m.xlis[i], m.wlis[i]);
    return d;
}

void dorantaxswitch(int a, int b)
{
    shape_map_rec& m = shape_map_of();
    if (!m.b.wktr[a] || !m.b.wktr[b] || a == outgroup || b == outgroup) return;
    if (m.matchkey) {
        if (m.unassigned[a] || m.unassigned[b]) return;
        if (!reset_matchkey(a, b)) return;
    }
    if (!trade_places(m.b, a, b)) return;
    short da = m.danoddis[a];
    m.danoddis[a] = m.danoddis[b];
    m.danoddis[b] = da;
    for (int r = 0; r < m.cb.numchars; ++r) {
        unsigned char* st = m.cb.datmat[r];
        unsigned char x = st[a];
        st[a] = st[b];
        st[b] = x;
    }
}

void rantaxswitch(short* tree, short* lefs, short* siss, int a, int b)
{
    if (a == outgroup || b == outgroup) return;
    shape_tree y{tree, lefs, siss, nullptr, 0, nullptr};
    trade_places(y, a, b);
}

void setdanoddis()
{
    shape_map_rec& m = shape_map_of();
    m.danoddis[nt] = 0;
    for (int i = 0; i < m.b.nlis; ++i) {
        int v = m.b.lis[i];
        for (int c = m.b.lef[v]; c >= 0; c = m.b.sis[c]) m.danoddis[c] = static_cast<short>(m.danoddis[v] + 1);
    }
}

void switch_all_pointers()
{
    shape_map_rec& m = shape_map_of();
    shape_tree t = m.a;
    m.a = m.b;
    m.b = t;
    shape_chars c = m.ca;
    m.ca = m.cb;
    m.cb = c;
    setdanoddis();
}

int calc_RF()
{
    shape_map_rec& m = shape_map_of();
    int n = m.addtosum;
    for (int r = 0; r < m.ca.numchars; ++r) n += m.ca.gmsteps[r] > 0;
    for (int r = 0; r < m.cb.numchars; ++r) n += m.cb.gmsteps[r] > 0;
    return n;
}

int updatit(int cost)
{
    shape_map_rec& m = shape_map_of();
    double shown;
    if (m.use_RF) {
        int rf = calc_RF();
        if (rf >= m.best_RF) return 0;
        m.best_RF = rf;
        shown = m.RF_denominator ? static_cast<double>(rf) / m.RF_denominator : 0;
    } else shown = m.globalmax ? 1 - static_cast<double>(cost) / m.globalmax : 1;
    if (!m.matchkey) {
        char text[32];
        snprintf(text, sizeof text, "Best: %.3f", shown);
        dildit(0, 0, text);
    }
    memcpy(m.bestsola, m.nita, static_cast<size_t>(nodz) * sizeof(short));
    memcpy(m.bestsolb, m.nitb, static_cast<size_t>(nodz) * sizeof(short));
    return 1;
}

void start_shape_map(short* x, short* y)
{
    shape_map = zlo_alloc<shape_map_rec>(1);
    shape_map_rec& m = shape_map_of();
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    m.alis = lo_alloc<short>(2 * slots);
    m.oldbytes = lo_alloc<unsigned char>(slots);
    m.xlis = lo_alloc<short>(slots);
    m.wlis = lo_alloc<short>(slots);
    m.danoddis = zlo_alloc<short>(slots);
    m.bestsola = lo_alloc<short>(slots);
    m.bestsolb = lo_alloc<short>(slots);
    m.nita = x;
    m.nitb = y;
    for (shape_tree* t : {&m.a, &m.b}) {
        t->lef = lo_alloc<short>(slots);
        t->sis = lo_alloc<short>(slots);
        t->lis = lo_alloc<short>(slots);
        t->wksiz = lo_alloc<short>(slots);
    }
    m.a.wktr = x;
    m.b.wktr = y;
    m.globalmax = 0;
    fill_shape_matrix(x, y, m.ca);
    fill_shape_matrix(y, x, m.cb);
    shape_lists(m.a);
    shape_lists(m.b);
    setdanoddis();
}

// --- the search moves shared by shape comparison and label matching ---

void record_if_better(relabel_run& r)
{
    if (r.cost >= r.best) return;
    r.best = r.cost;
    updatit(r.cost);
    if (r.finalantikey) memcpy(r.finalantikey, shape_map_of().antikey, static_cast<size_t>(nt) * sizeof(short));
}

namespace {

// A move kept when it costs nothing or gains: the cost and the best follow.
bool keep_move(relabel_run& r, int x, int y)
{
    int d = nodxchg(x, y);
    if (d > 0) {
        nodxchg(x, y);
        return false;
    }
    r.cost += d;
    record_if_better(r);
    return true;
}

// Pairs of candidates of one list (bit: 0x40 for cerolis, 0x80 for unolis):
// each tries the places beside the other's sisters.
void pair_moves(relabel_run& r, const unsigned char* st, short* list, char* live, int n, unsigned char bit)
{
    const shape_map_rec& m = *shape_map;
    auto try_beside = [&](int moved, int other) {
        int p = m.b.wktr[other];
        for (int s = m.b.lef[p]; s >= 0; s = m.b.sis[s]) {
            if (st[s] & bit) continue;
            if (keep_move(r, moved, s)) return true;
        }
        return false;
    };
    for (int i = n - 1; i >= 1; --i)
        for (int j = i - 1; j >= 0; --j) {
            if (!live[i] || !live[j]) continue;
            if (try_beside(list[j], list[i])) live[j] = 0;
            if (live[j] && try_beside(list[i], list[j])) live[i] = 0;
        }
}

}  // namespace

// One round: the characters of A with extra steps, each trying the moves its
// mapping on B suggests.
void improvement_pass(relabel_run& r)
{
    const shape_map_rec& m = *shape_map;
    low_mark mark;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    short* cerolis = lo_alloc<short>(slots);
    short* unolis = lo_alloc<short>(slots);
    char* clive = lo_alloc<char>(slots);
    char* ulive = lo_alloc<char>(slots);
    for (int ch = 0; ch < m.ca.numchars; ++ch) {
        if (m.ca.gmsteps[ch] <= 0) continue;
        const unsigned char* st = m.ca.datmat[ch];
        int nc0 = 0, nc1 = 0;
        for (int v = m.b.wktr[nt] - 1; v >= 0; --v) {
            if (v == nt || !m.b.wktr[v] || m.b.wktr[v] == nt) continue;
            if (st[v] & 0x40) cerolis[nc0++] = static_cast<short>(v);
            if (st[v] & 0x80) unolis[nc1++] = static_cast<short>(v);
        }
        for (int i = 0; i < nc0; ++i) clive[i] = 1;
        for (int i = 0; i < nc1; ++i) ulive[i] = 1;
        if (nc0 >= 2) pair_moves(r, st, cerolis, clive, nc0, 0x40);
        if (nc1 >= 2) pair_moves(r, st, unolis, ulive, nc1, 0x80);
        for (int i = 0; i < nc0; ++i) {
            if (!clive[i]) continue;
            int x = cerolis[i];
            int from = x, v = x;
            while (v != nt && !(st[v] & 0x80)) {
                from = v;
                v = m.b.wktr[v];
            }
            if (v == x) continue;
            for (int s = m.b.lef[v]; s >= 0;) {
                int next = m.b.sis[s];
                if (s != from && keep_move(r, s, x)) clive[i] = 0;
                s = next;
            }
        }
    }
    record_if_better(r);
}


// --- pairs of label matching ---

namespace {

// Pair change of the in-out step: making a pair frees two taxa of their
// penalty P + 1 each.
int pair_change() { return 2 * (misspenalty + 1); }

}  // namespace

void substree(int a, int b)
{
    shape_tree& y = shape_map_of().b;
    int p = y.wktr[a];
    replace_child(y, p, a, b, y.sis[a]);
    y.sis[a] = -1;
    y.wktr[b] = static_cast<short>(p);
    y.wktr[a] = 0;
    shape_map_of().danoddis[b] = shape_map_of().danoddis[a];
}

// flag 1: taxon a of Y takes label b; flag 0: label a goes back to taxon b.
int substaxon(int a, int b, int flag)
{
    shape_map_rec& m = shape_map_of();
    int d;
    if (flag) {
        m.antikey[b] = static_cast<short>(a);
        m.matchkey[a] = static_cast<short>(b);
        m.unassigned[a] = m.unassigned[b] = 0;
        m.addtosum -= pair_change();
        d = -pair_change();
    } else {
        m.antikey[a] = -1;
        m.matchkey[b] = static_cast<short>(b);
        m.unassigned[a] = m.unassigned[b] = 1;
        m.addtosum += pair_change();
        d = pair_change();
    }
    substree(a, b);
    for (int r = 0; r < m.ca.numchars; ++r) d += dn_n_up(b, m.b, m.ca, r);
    d += trade_memberships(a, b, [&](int r) { return dn_n_up(flag ? b : a, m.a, m.cb, r); });
    return d;
}


bool read_search_settings()
{
    int c = peep();
    if (c != 'x' && c != 'X') return false;
    gtnb();
    int* settings[3] = {&outshpcycles, &inshpcycles, &fixrounds};
    for (int* s : settings) {
        int v = gtnu();
        if (v < 1) errmsg("Specify: number of starting points, cycles, and rounds (all more than 0)");
        *s = v;
    }
    return true;
}
