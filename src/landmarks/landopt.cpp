// Optimization of landmark points on one tree: every internal node is placed
// so that the summed Euclidean length of the branches is small. A Sankoff-like
// down and up pass over a grid of candidate positions laid over the point's
// frame (with the taxa's own points as further candidates) gives a first
// placement; optional shaking of the grid keeps the best of several; nested
// refinements on finer grids around the positions found follow; and an
// iterative pass moves each node to the Fermat point of its neighbours until
// nothing moves. Also the score of a whole configuration for the character
// down passes.
//
// Ties between candidates are broken by one draw of the landmark random
// generator per node, among the tied candidates listed from the highest
// number down; the generator is seeded by the callers.
#include "landmarks/landopt.h"
#include "data/data.h"
#include "landmarks/fermat.h"
#include "landmarks/landmarks.h"
#include "optim/optim_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "trees/treemodel.h"
#include <cmath>
#include <limits>
#include <cstdio>
#include <vector>

land_work serial_land_work;
thread_local bool in_land_worker = false;

int land_cut_short = 0;

namespace {

bool stop_ends_loop(int turns)
{
    if ((in_land_worker || doing_a_search) && turns < LONG_LAND_LOOP) return false;
    // a long loop in a search that is stopping ends too: it may never end
    if (turns >= LONG_LAND_LOOP && doing_a_search && userstop != stop_none) return true;
    // a worker only looks: the command thread takes the signal after the pass
    if (in_land_worker) return __atomic_load_n(&stop_signalled, __ATOMIC_RELAXED) != 0;
    if (!stop_signal_pending()) return false;
    take_stop_signal();
    return true;
}

} // namespace

bool land_stop_came(int turns)
{
    if (!stop_ends_loop(turns)) return false;
    // the positions and score of this pass are no longer exact
    __atomic_store_n(&land_cut_short, 1, __ATOMIC_RELAXED);
    return true;
}

namespace {


inline double* row(const land_work& w, double* base, int v, int width)
{
    return base + static_cast<size_t>(v - w.ntax) * static_cast<size_t>(width);
}

int nested_side() { return landcells & ~1; }

int nested_count(int dims)
{
    int m = nested_side();
    return dims == 3 ? m * m * m : m * m;
}

// The landmark random generator: each optimizer draws from the seed of its
// work record (the single-tree seed, or a worker thread's own).
int landrand(land_work& w)
{
    *w.seed = *w.seed * 1103515245u + 12345u;
    return static_cast<int>((*w.seed >> 16) & 0x7fff);
}

land_xyz missing_point() { return {LAND_MISSING, LAND_MISSING, LAND_MISSING}; }

land_xyz cell_position(const landpoint_rec& rec, int c, const land_work& w)
{
    int L = landcells;
    int xi, yi, zi = 0;
    if (rec.dims == 3) {
        zi = c / (L * L);
        yi = (c % (L * L)) / L;
        xi = c % L;
    } else {
        yi = c / L;
        xi = c % L;
    }
    return {rec.xmin + w.xshif * xi, rec.ymin + w.yshif * yi, rec.zmin + w.zshif * zi};
}

land_xyz candidate_position(const landpoint_rec& rec, int c, const land_work& w)
{
    if (c < rec.numcells) return cell_position(rec, c, w);
    return rec.termpoints[c - rec.numcells];
}

void set_candidates(const landpoint_rec& rec, land_work& w, int n)
{
    for (int c = 0; c < n; ++c) w.candpos[c] = candidate_position(rec, c, w);
}

double extent(const landpoint_rec& rec, int axis)
{
    return axis == 0 ? rec.xmax - rec.xmin : axis == 1 ? rec.ymax - rec.ymin : rec.zmax - rec.zmin;
}

void base_spacing(const landpoint_rec& rec, land_work& w)
{
    w.xshif = extent(rec, 0) / divcells;
    w.yshif = extent(rec, 1) / divcells;
    w.zshif = extent(rec, 2) / divcells;
}

// Every internal node slot of the tree's numbering gets p.
void all_internal_at(const land_tree& t, landpoint_rec& rec, const land_xyz& p)
{
    for (int v = t.ntax; v < 2 * t.ntax - 1; ++v) rec.coords[v] = p;
}

bool in_tree(const land_tree& t, int taxon) { return t.anc[taxon] != 0; }

// The first (or last) taxon of the tree, in data order, whose point is
// observed; -1 when none is.
int observed_taxon(const land_tree& t, const landpoint_rec& rec, bool first)
{
    for (int k = 0; k < t.ntax; ++k) {
        int i = first ? k : t.ntax - 1 - k;
        int v = t.order ? t.order[i] : i;
        if (in_tree(t, v) && !land_missing(rec.coords[v])) return v;
    }
    return -1;
}

// --- down passes ---------------------------------------------------------------------------

// The minimum over j of row[j] + g[j]: the cost of an internal child given one
// candidate of its parent. Pairs of doubles (the compiler's vector type, two
// lanes on every target) and four running minima keep the loop short and
// free of a dependency chain.
using land_pair = double __attribute__((vector_size(16)));

inline land_pair pair_at(const double* p)
{
    land_pair v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline double min_plus(const double* r, const double* g, int n)
{
    const double big = LAND_IMPOSSIBLE * 4;
    land_pair m0 = {big, big}, m1 = m0, m2 = m0, m3 = m0;
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        land_pair a = pair_at(r + j) + pair_at(g + j), b = pair_at(r + j + 2) + pair_at(g + j + 2);
        land_pair c = pair_at(r + j + 4) + pair_at(g + j + 4), d = pair_at(r + j + 6) + pair_at(g + j + 6);
        m0 = a < m0 ? a : m0;
        m1 = b < m1 ? b : m1;
        m2 = c < m2 ? c : m2;
        m3 = d < m3 ? d : m3;
    }
    m0 = m1 < m0 ? m1 : m0;
    m2 = m3 < m2 ? m3 : m2;
    m0 = m2 < m0 ? m2 : m0;
    double m = m0[1] < m0[0] ? m0[1] : m0[0];
    for (; j < n; ++j) {
        double a = r[j] + g[j];
        m = a < m ? a : m;
    }
    return m;
}

void normalize(double* g, const unsigned char* skip, int lo, int hi)
{
    double m = LAND_IMPOSSIBLE;
    for (int c = lo; c < hi; ++c)
        if (!skip[c] && g[c] < m) m = g[c];
    for (int c = lo; c < hi; ++c)
        if (!skip[c]) g[c] -= m;
}

// Grid cells (and terminal points): the cost of each candidate of each
// internal node, children before parents; candidates that are missing
// terminal points cost LAND_IMPOSSIBLE and never enter a minimum.
void plain_sankdown(const land_tree& t, const landpoint_rec& rec, land_work& w, const double* cd, int n,
                    unsigned char* skip)
{
    for (int c = 0; c < n; ++c) skip[c] = c >= rec.numcells && land_missing(w.candpos[c]);
    for (int i = t.nint - 1; i >= 0; --i) {
        int v = t.nodlist[i];
        double* g = row(w, w.gsank, v, w.G);
        for (int c = 0; c < n; ++c) g[c] = skip[c] ? LAND_IMPOSSIBLE : 0.0;
        for (int d = t.lef[v]; d >= 0; d = t.sis[d]) {
            if (d < t.ntax) {
                const land_xyz& p = rec.coords[d];
                if (land_missing(p)) continue;
                for (int c = 0; c < n; ++c)
                    if (!skip[c]) g[c] += land_distance(w.candpos[c], p, rec.dims);
            } else {
                const double* gu = row(w, w.gsank, d, w.G);
                for (int c = 0; c < n; ++c)
                    if (!skip[c]) g[c] += min_plus(cd + static_cast<size_t>(c) * n, gu, n);
            }
        }
        normalize(g, skip, 0, n);
    }
}

// Grid cells only, each node restricted to the cells near the points below
// it: a box of grid indices and a range of candidate numbers per node.
void set_clademaxs(const landpoint_rec& rec, const land_tree& t, land_work& w)
{
    int L = landcells, L2 = L * L;
    // a point far outside the frame (a taxon that did not count in it) is
    // placed beyond the last cell
    auto index = [L](double v, double lo, double step) {
        if (!(step > 0)) return 0;
        double i = (v - lo) / step;
        return i < 0 ? 0 : i > L ? L : static_cast<int>(i);
    };
    auto hi_of = [](int i) { return i + 1; };
    auto lo_of = [](int i) { return i ? i - 1 : 0; };
    const land_cellbox empty = {-1, 1 << 30, -1, 1 << 30, -1, 1 << 30, 2000000000, 0};
    for (int v = 0; v < t.ntax; ++v) {
        land_cellbox& b = w.clademaxs[v];
        const land_xyz& p = rec.coords[v];
        if (!in_tree(t, v) || land_missing(p)) {
            b = empty;
            continue;
        }
        int i = index(p.x, rec.xmin, w.xshif), j = index(p.y, rec.ymin, w.yshif);
        int k = rec.dims == 3 ? index(p.z, rec.zmin, w.zshif) : 0;
        b = {hi_of(i), lo_of(i), hi_of(j), lo_of(j), hi_of(k), lo_of(k), 0, 0};
        if (rec.dims == 3) {
            b.lower = k < 2 ? 0 : (k - 2) * L2;
            b.upper = L2 * (k + 2 < L ? k + 2 : L);
        } else {
            b.lower = j < 2 ? 0 : (j - 2) * L;
            b.upper = j + 1 >= L ? L2 : (j + 2) * L;
        }
    }
    for (int i = t.nint - 1; i >= 0; --i) {
        int v = t.nodlist[i];
        land_cellbox b = empty;
        for (int d = t.lef[v]; d >= 0; d = t.sis[d]) {
            const land_cellbox& c = w.clademaxs[d];
            if (c.xhi > b.xhi) b.xhi = c.xhi;
            if (c.xlo < b.xlo) b.xlo = c.xlo;
            if (c.yhi > b.yhi) b.yhi = c.yhi;
            if (c.ylo < b.ylo) b.ylo = c.ylo;
            if (c.zhi > b.zhi) b.zhi = c.zhi;
            if (c.zlo < b.zlo) b.zlo = c.zlo;
            if (c.lower < b.lower) b.lower = c.lower;
            if (c.upper > b.upper) b.upper = c.upper;
        }
        w.clademaxs[v] = b;
    }
}

void skip_sankdown(const land_tree& t, const landpoint_rec& rec, land_work& w, const double* cd, int n,
                   unsigned char* skip)
{
    set_clademaxs(rec, t, w);
    int L = landcells, L2 = L * L;
    for (int i = t.nint - 1; i >= 0; --i) {
        int v = t.nodlist[i];
        double* g = row(w, w.gsank, v, w.G);
        const land_cellbox& b = w.clademaxs[v];
        if (b.lower >= b.upper) {
            for (int c = 0; c < n; ++c) g[c] = 0.0;
            continue;
        }
        int lo = b.lower, hi = b.upper > n ? n : b.upper;
        for (int c = 0; c < n; ++c) {
            bool inside = c >= lo && c < hi;
            if (inside) {
                int xi = c % L, yi = rec.dims == 3 ? (c % L2) / L : c / L, zi = rec.dims == 3 ? c / L2 : 0;
                inside = xi <= b.xhi && xi >= b.xlo && yi <= b.yhi && yi >= b.ylo && zi <= b.zhi && zi >= b.zlo;
            }
            skip[c] = !inside;
            g[c] = inside ? 0.0 : LAND_IMPOSSIBLE;
        }
        for (int d = t.lef[v]; d >= 0; d = t.sis[d]) {
            if (d < t.ntax) {
                const land_xyz& p = rec.coords[d];
                if (land_missing(p)) continue;
                for (int c = lo; c < hi; ++c)
                    if (!skip[c]) g[c] += land_distance(w.candpos[c], p, rec.dims);
            } else {
                const double* gu = row(w, w.gsank, d, w.G);
                const land_cellbox& cb = w.clademaxs[d];
                if (cb.lower >= cb.upper) continue;
                // the child's own cells are those of its range (outside it LAND_IMPOSSIBLE)
                for (int c = lo; c < hi; ++c)
                    if (!skip[c]) g[c] += min_plus(cd + static_cast<size_t>(c) * n + lo, gu + lo, hi - lo);
            }
        }
        normalize(g, skip, lo, hi);
    }
}

// --- choices -------------------------------------------------------------------------------

// Of the count candidates listed, those with the largest ('X', 'Y', 'Z') or
// smallest ('x', 'y', 'z') coordinate, moved to the front; their number.
int reset_optcellist(int count, int code, int* list, const land_xyz* pos, int dims)
{
    int axis = code == 'X' || code == 'x' ? 0 : code == 'Y' || code == 'y' ? 1 : 2;
    if (axis == 2 && dims != 3) return count;
    bool largest = code == 'X' || code == 'Y' || code == 'Z';
    auto coord = [&](int c) { return axis == 0 ? pos[c].x : axis == 1 ? pos[c].y : pos[c].z; };
    double best = coord(list[0]);
    for (int i = 1; i < count; ++i) {
        double v = coord(list[i]);
        if (largest ? v > best : v < best) best = v;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (coord(list[i]) == best) list[kept++] = list[i];
    return kept;
}

// One candidate of the count listed: the configuration's ambiguity criteria
// first, then a random draw.
int choose(const landpoint_rec& rec, land_work& w, int count, const land_xyz* pos)
{
    int criteria = usambchoice ? usambchoice[rec.matchar] : 0;
    for (int b = 0; b < 3 && criteria && count > 1; ++b) {
        int code = (criteria >> (8 * b)) & 0xff;
        if (!code) break;
        count = reset_optcellist(count, code, w.optcelllist, pos, rec.dims);
    }
    int r = landrand(w);
    // costs that are not numbers list no candidate: the first one is taken
    if (count < 1) return 0;
    return w.optcelllist[r % count];
}

// The up pass over n candidates: the root takes a cheapest candidate (exact
// ties), every other node a cheapest one given its ancestor's choice (ties
// within 1e-14); dist(a, c) is the cost between candidates of parent and child.
template <class G, class D>
void choose_down_the_tree(const land_tree& t, const landpoint_rec& rec, land_work& w, int n, G gcost, D dist,
                          const land_xyz* pos_of_node_row, int width)
{
    int root = t.nodlist[0];
    const double* gr = gcost(root);
    // the cheapest candidate, however dear: coordinates far apart make every
    // cost exceed the impossible mark, and one candidate is still chosen
    double m = std::numeric_limits<double>::infinity();
    for (int c = 0; c < n; ++c)
        if (gr[c] < m) m = gr[c];
    int count = 0;
    for (int c = n - 1; c >= 0; --c)
        if (gr[c] == m) w.optcelllist[count++] = c;
    auto pos = [&](int v) { return pos_of_node_row ? pos_of_node_row + static_cast<size_t>(v - t.ntax) * width : w.candpos; };
    w.optisinanc[root - t.ntax] = choose(rec, w, count, pos(root));
    for (int i = 1; i < t.nint; ++i) {
        int v = t.nodlist[i];
        int a = w.optisinanc[t.anc[v] - t.ntax];
        double* g = gcost(v);
        double best = std::numeric_limits<double>::infinity();
        for (int c = 0; c < n; ++c) {
            double d = dist(t.anc[v], a, v, c);
            w.endcellcosts[c] = d < 0 ? LAND_IMPOSSIBLE : d + g[c];
            if (w.endcellcosts[c] < best) best = w.endcellcosts[c];
        }
        count = 0;
        for (int c = n - 1; c >= 0; --c)
            if (w.endcellcosts[c] - best < 1e-14) w.optcelllist[count++] = c;
        for (int c = 0; c < n; ++c) g[c] = LAND_NOT_CHOSEN;
        int choice = choose(rec, w, count, pos(v));
        g[choice] = 0.0;
        w.optisinanc[v - t.ntax] = choice;
    }
}

void sankup(const land_tree& t, const landpoint_rec& rec, land_work& w, const double* cd, int n)
{
    choose_down_the_tree(
        t, rec, w, n, [&](int v) { return row(w, w.gsank, v, w.G); },
        [&](int, int a, int, int c) { return cd[static_cast<size_t>(a) * n + c]; }, nullptr, 0);
}

// The root lies on the branch joining its two children: at its first child,
// or at the sister when the first child is internal and the sister numbered
// lower; a missing terminal gives way to the other child.
void place_root(const land_tree& t, landpoint_rec& rec)
{
    int root = t.ntax;
    int a = t.lef[root];
    if (a < 0) return;
    int b = t.sis[a];
    int pick = a;
    if (b >= 0 && a >= t.ntax && b < a) pick = b;
    if (pick < t.ntax && land_missing(rec.coords[pick]) && b >= 0) pick = pick == a ? b : a;
    rec.coords[root] = rec.coords[pick];
}

void port_points(const land_tree& t, landpoint_rec& rec, const land_work& w)
{
    for (int i = 0; i < t.nint; ++i) {
        int v = t.nodlist[i];
        rec.coords[v] = w.candpos[w.optisinanc[v - t.ntax]];
    }
    place_root(t, rec);
}

// --- nested refinement -------------------------------------------------------------------

// The least cost of a child's refinement grid cg (costs gu) seen from point
// p: distance plus cost. The costs are at least 0, so a point of the child
// farther than the best value found cannot beat it: the search starts at the
// child's point nearest p, and skips whole layers and rows out of reach.
double nested_child_cost(const land_xyz& p, const land_xyz* cg, const double* gu, const land_work& w, int dims)
{
    int m = nested_side(), half = m / 2, layers = dims == 3 ? m : 1;
    auto nearest = [m, half](double offset, double step) {
        if (!(step > 0)) return half;
        double k = std::floor(offset / step + 0.5) + half;
        // positions out of the range of doubles give no number: the centre
        if (std::isnan(k)) return half;
        return k < 0 ? 0 : k > m - 1 ? m - 1 : static_cast<int>(k);
    };
    // the child's grid is centred on its own position, cell half
    const land_xyz& o = cg[(dims == 3 ? half * m * m : 0) + half * m + half];
    int k0 = nearest(p.x - o.x, w.xshif), j0 = nearest(p.y - o.y, w.yshif);
    int l0 = dims == 3 ? nearest(p.z - o.z, w.zshif) : 0;
    int first = l0 * m * m + j0 * m + k0;
    double best = land_distance(p, cg[first], dims) + gu[first];
    for (int l = 0; l < layers; ++l) {
        double dz = dims == 3 ? p.z - cg[l * m * m].z : 0.0;
        if (dz * dz > best * best) continue;
        for (int j = 0; j < m; ++j) {
            const land_xyz* row = cg + l * m * m + j * m;
            double dy = p.y - row[0].y, side = dy * dy + dz * dz;
            if (side > best * best) continue;
            for (int k = 0; k < m; ++k) {
                double dx = p.x - row[k].x, sq = dx * dx + side;
                if (sq > best * best) continue;
                double value = std::sqrt(sq) + gu[l * m * m + j * m + k];
                if (value < best) best = value;
            }
        }
    }
    return best;
}

void nested_sankdown(const land_tree& t, const landpoint_rec& rec, land_work& w)
{
    int m = nested_side(), count = nested_count(rec.dims), half = m / 2;
    int layers = rec.dims == 3 ? m : 1;
    for (int i = 0; i < t.nint; ++i) {
        int v = t.nodlist[i];
        land_xyz* grid = w.ltmpgrid + static_cast<size_t>(v - t.ntax) * w.nested;
        const land_xyz& o = rec.coords[v];
        for (int l = 0; l < layers; ++l)
            for (int j = 0; j < m; ++j)
                for (int k = 0; k < m; ++k)
                    grid[l * m * m + j * m + k] = {o.x + w.xshif * (k - half), o.y + w.yshif * (j - half),
                                                   rec.dims == 3 ? o.z + w.zshif * (l - half) : o.z};
    }
    for (int i = t.nint - 1; i >= 0; --i) {
        int v = t.nodlist[i];
        const land_xyz* grid = w.ltmpgrid + static_cast<size_t>(v - t.ntax) * w.nested;
        double* g = w.ltmpsank + static_cast<size_t>(v - t.ntax) * w.nested;
        for (int p = 0; p < count; ++p) g[p] = 0.0;
        for (int d = t.lef[v]; d >= 0; d = t.sis[d]) {
            if (d < t.ntax) {
                const land_xyz& q = rec.coords[d];
                if (land_missing(q)) continue;
                for (int p = 0; p < count; ++p) g[p] += land_distance(grid[p], q, rec.dims);
                continue;
            }
            const land_xyz* cg = w.ltmpgrid + static_cast<size_t>(d - t.ntax) * w.nested;
            const double* gu = w.ltmpsank + static_cast<size_t>(d - t.ntax) * w.nested;
            for (int p = 0; p < count; ++p) g[p] += nested_child_cost(grid[p], cg, gu, w, rec.dims);
        }
        double low = LAND_IMPOSSIBLE;
        for (int p = 0; p < count; ++p)
            if (g[p] < low) low = g[p];
        for (int p = 0; p < count; ++p) g[p] -= low;
    }
}

void nested_sankup(const land_tree& t, const landpoint_rec& rec, land_work& w)
{
    int count = nested_count(rec.dims);
    auto grid = [&](int v) { return w.ltmpgrid + static_cast<size_t>(v - t.ntax) * w.nested; };
    choose_down_the_tree(
        t, rec, w, count, [&](int v) { return w.ltmpsank + static_cast<size_t>(v - t.ntax) * w.nested; },
        [&](int a_node, int a, int v, int c) { return land_distance(grid(a_node)[a], grid(v)[c], rec.dims); },
        w.ltmpgrid, w.nested);
}

void port_nested_points(const land_tree& t, landpoint_rec& rec, const land_work& w)
{
    for (int i = 0; i < t.nint; ++i) {
        int v = t.nodlist[i];
        rec.coords[v] = w.ltmpgrid[static_cast<size_t>(v - t.ntax) * w.nested + w.optisinanc[v - t.ntax]];
    }
    place_root(t, rec);
}

// --- the iterative pass --------------------------------------------------------------------

// The third neighbour of internal node v: its ancestor, or for a child of the
// root the root's other child.
int third_neighbour(const land_tree& t, int v)
{
    int a = t.anc[v];
    if (a != t.ntax) return a;
    int first = t.lef[a];
    return first == v ? t.sis[v] : first;
}

void mark_around(const land_tree& t, int v, unsigned char* marks)
{
    marks[v] = 1;
    int a = t.anc[v];
    marks[a] = 1;
    // a child of the root is the other child's third neighbour
    if (a == t.ntax) marks[third_neighbour(t, v)] = 1;
    for (int d = t.lef[v]; d >= 0; d = t.sis[d]) marks[d] = 1;
}

double landiterpass(const land_tree& t, landpoint_rec& rec, land_work& w)
{
    int nodes = 2 * t.ntax - 1;
    for (int v = 0; v < nodes; ++v) w.ischgd[v] = 1;
    for (int sweep = 0; sweep < maxiters - 1 && t.nint > 1; ++sweep) {
        bool moved = false;
        for (int i = t.nint - 1; i >= 1; --i) {
            int v = t.nodlist[i];
            if (!w.ischgd[v]) continue;
            land_xyz old = rec.coords[v];
            int third = third_neighbour(t, v);
            const land_xyz& T = third >= 0 ? rec.coords[third] : missing_point();
            int a = t.lef[v], b = a >= 0 ? t.sis[a] : -1;
            if (b >= 0 && t.sis[b] < 0) dofermatpoint(rec.dims, rec.coords[a], rec.coords[b], T, rec.coords[v], w.fermat_scale);
            else dofermat_for_polytomies(rec, t, v, T, rec.coords[v]);
            const land_xyz& now = rec.coords[v];
            if (std::fabs(now.x - old.x) >= itercut || std::fabs(now.y - old.y) >= itercut ||
                std::fabs(now.z - old.z) >= itercut) {
                mark_around(t, v, w.ischgd);
                moved = true;
            } else {
                w.ischgd[v] = 0;
            }
        }
        if (!moved || land_stop_came(sweep + 1)) break;
    }
    // the sweeps move the root's children but never the root: put it back
    // on the branch joining them, where the grid stage placed it
    place_root(t, rec);
    return sumpointscore(t, rec);
}

double tree_score(const land_tree& t, landpoint_rec& rec, land_work& w)
{
    return iterate_landmarks ? landiterpass(t, rec, w) : sumpointscore(t, rec);
}

// The candidate distances of the point for the spacing of w: the record's
// own matrix (refilled when it was built for another spacing) or, in
// low-memory mode, the work area's.
const double* candidate_matrix(landpoint_rec& rec, land_work& w, int n)
{
    if (use_low_mem_opt || !rec.celldist) {
        fill_candidate_distances(rec, w, w.gtcosts);
        return w.gtcosts;
    }
    if (rec.celldist_xs != w.xshif || rec.celldist_ys != w.yshif || rec.celldist_zs != w.zshif) {
        fill_candidate_distances(rec, w, rec.celldist);
    }
    (void)n;
    return rec.celldist;
}

void grid_stage(const land_tree& t, landpoint_rec& rec, land_work& w, int n, bool skipping, unsigned char* skip)
{
    const double* cd = candidate_matrix(rec, w, n);
    set_candidates(rec, w, n);
    if (skipping) skip_sankdown(t, rec, w, cd, n, skip);
    else plain_sankdown(t, rec, w, cd, n, skip);
    sankup(t, rec, w, cd, n);
    port_points(t, rec, w);
}

} // namespace

// --- work areas -------------------------------------------------------------------------------

int land_candidates_reserved(int taxa, bool any3d)
{
    int L = landcells;
    return L * L * (any3d ? L : 1) + taxa * (add_termpoints || use_terms_only ? 1 : 0);
}

void land_work_alloc(land_work& w, int taxa, int G)
{
    bool any3d = false;
    for (int j = 0; j < landnc; ++j) any3d = any3d || landims[j] == 3;
    w.G = G;
    w.ntax = taxa;
    w.nested = nested_count(any3d ? 3 : 2);
    uint64_t rows = static_cast<uint64_t>(taxa), g = static_cast<uint64_t>(G);
    uint64_t list = g > static_cast<uint64_t>(w.nested) ? g : static_cast<uint64_t>(w.nested);
    w.gsank = land_array<double>(rows * g);
    w.optisinanc = land_array<int>(rows);
    w.optcelllist = land_array<int>(list);
    w.trsfcelllist = land_array<int>(g);
    w.endcellcosts = land_array<double>(list);
    w.candpos = land_array<land_xyz>(g);
    w.bestartpoints = land_array<land_xyz>(rows);
    w.ltmpgrid = land_array<land_xyz>(rows * static_cast<uint64_t>(w.nested));
    w.ltmpsank = land_array<double>(rows * static_cast<uint64_t>(w.nested));
    w.clademaxs = skip_sankoff_cells ? land_array<land_cellbox>(2 * rows) : nullptr;
    w.ischgd = land_array<unsigned char>(2 * rows + g);
    w.gtcosts = nullptr;
}

int land_candidate_count(const landpoint_rec& rec) { return rec.numcells + (add_termpoints ? nt : 0); }

// Distance between two candidate positions; -1.0 when either is a missing terminal point.
static double triangulate_grid(const land_xyz& a, const land_xyz& b, int dims)
{
    return land_missing(a) || land_missing(b) ? -1.0 : land_distance(a, b, dims);
}

void fill_candidate_distances(const landpoint_rec& rec, const land_work& w, double* m)
{
    int n = land_candidate_count(rec);
    land_xyz* pos = w.candpos;
    for (int c = 0; c < n; ++c) pos[c] = candidate_position(rec, c, w);
    for (int i = 0; i < n; ++i) {
        m[static_cast<size_t>(i) * n + i] = 0.0;
        for (int j = i + 1; j < n; ++j) {
            m[static_cast<size_t>(i) * n + j] = m[static_cast<size_t>(j) * n + i] = triangulate_grid(pos[i], pos[j], rec.dims);
        }
    }
    if (m == rec.celldist) {
        landpoint_rec& r = const_cast<landpoint_rec&>(rec);
        r.celldist_xs = w.xshif;
        r.celldist_ys = w.yshif;
        r.celldist_zs = w.zshif;
    }
}

land_tree current_land_tree(const short* tree, int nint) { return {tree, lef, sis, nodlist, nint, nt}; }

int canonical_land_view(const short* tree, int taxa, int nodes, const land_view_arrays& a, const short* order)
{
    short* up = a.work;   // the parent of each node in use in the view, -1 unused
    for (int v = 0; v < nodes; ++v) {
        a.lef[v] = a.sis[v] = -1;
        a.anc[v] = 0;
        up[v] = -1;
    }
    int low = -1, rootkids[3] = {-1, -1, -1}, kids = 0;
    for (int k = 0; k < taxa; ++k) {
        int t = order ? order[k] : k;
        if (!tree[t]) continue;
        if (low < 0) low = t;
        for (int x = t; x != taxa && up[x] < 0; x = up[x]) {
            up[x] = static_cast<short>(parent_of(tree, x));
            if (up[x] == taxa && kids < 3) rootkids[kids++] = static_cast<short>(x);
        }
    }
    // Rerooting: the root (two descendants) is taken out, joining them, and
    // put back on the branch of the lowest taxon; the path from that branch
    // to the old root's internal child turns round.
    if (kids == 2 && low >= 0 && up[low] != taxa) {
        int hub = rootkids[0] >= taxa ? rootkids[0] : rootkids[1];
        int other = hub == rootkids[0] ? rootkids[1] : rootkids[0];
        up[other] = static_cast<short>(hub);
        up[hub] = -2;
        int prev = taxa, cur = up[low];
        up[low] = static_cast<short>(taxa);
        for (;;) {
            int next = up[cur];
            up[cur] = static_cast<short>(prev);
            if (next == -2) break;
            prev = cur;
            cur = next;
        }
    }
    for (int k = taxa - 1; k >= 0; --k) {
        int t = order ? order[k] : k;
        if (!tree[t]) continue;
        for (int x = t;;) {
            int p = up[x];
            a.anc[x] = static_cast<short>(p);
            if (a.lef[p] >= 0) {
                int y = a.lef[p];
                while (a.sis[y] >= 0) y = a.sis[y];
                a.sis[y] = static_cast<short>(x);
                break;
            }
            a.lef[p] = static_cast<short>(x);
            if (p == taxa) break;
            x = p;
        }
    }
    int n = 0;
    a.nodlist[n++] = static_cast<short>(taxa);
    for (int i = 0; i < n; ++i)
        for (int d = a.lef[a.nodlist[i]]; d >= 0; d = a.sis[d])
            if (d >= taxa) a.nodlist[n++] = static_cast<short>(d);
    return n;
}

// --- one point -------------------------------------------------------------------------------

double sumpointscore(const land_tree& t, const landpoint_rec& rec)
{
    double total = 0;
    for (int i = 0; i < t.nint; ++i) {
        int u = t.nodlist[i];
        if (u == t.ntax) continue;
        for (int d = t.lef[u]; d >= 0; d = t.sis[d])
            if (!land_missing(rec.coords[d])) total += land_distance(rec.coords[d], rec.coords[u], rec.dims);
    }
    // the two branches at the root count as one, between its children
    int a = t.lef[t.ntax];
    int b = a >= 0 ? t.sis[a] : -1;
    if (b >= 0 && !land_missing(rec.coords[a]) && !land_missing(rec.coords[b]))
        total += land_distance(rec.coords[a], rec.coords[b], rec.dims);
    return total;
}

double landoptimize(const land_tree& t, landpoint_rec& rec, land_work& w)
{
    if (rec.xmin > 1e7 && rec.xmax < -1e7) {
        all_internal_at(t, rec, missing_point());
        return 0.0;
    }
    if (rec.maxdist == 0.0) {
        int v = observed_taxon(t, rec, false);
        all_internal_at(t, rec, v >= 0 ? rec.coords[v] : missing_point());
        return 0.0;
    }
    double W;
    if (showing_multi_points) W = rec.factor;
    else if (dozolf || avoid_all_wt_factors) W = 1.0;
    else {
        W = rec.factor * charcodes[rec.matchar].weight * rec.userwt;
    }
    if (W == 0.0) {
        int v = observed_taxon(t, rec, true);
        if (v >= 0) all_internal_at(t, rec, rec.coords[v]);
        return 0.0;
    }
    int shake = shake_grid, nest = numsankiters;
    bool terms = add_termpoints || use_terms_only;
    if (terms && use_terms_only) shake = nest = 0;
    bool skipping = !terms && skip_sankoff_cells && w.clademaxs;
    w.fermat_scale = rec.maxdist;
    base_spacing(rec, w);
    if (min_coord_shif > 0 && extent(rec, 0) / min_coord_shif < 0.5 && extent(rec, 1) / min_coord_shif < 0.5 &&
        (rec.dims != 3 || extent(rec, 2) / min_coord_shif < 0.5)) {
        int v = observed_taxon(t, rec, true);
        if (v < 0) return 0.0;
        for (int i = 0; i < t.nint; ++i) rec.coords[t.nodlist[i]] = rec.coords[v];
        return W * tree_score(t, rec, w);
    }
    int n = land_candidate_count(rec);
    unsigned char* skip = w.ischgd + 2 * t.ntax;
    if (!shake) {
        grid_stage(t, rec, w, n, skipping, skip);
    } else {
        double best = LAND_IMPOSSIBLE, bx = w.xshif, by = w.yshif, bz = w.zshif;
        for (int r = 0; r < shake; ++r) {
            w.xshif = extent(rec, 0) / divcells * (1 + (landrand(w) % 100) / 450.0);
            w.yshif = extent(rec, 1) / divcells * (1 + (landrand(w) % 100) / 450.0);
            w.zshif = extent(rec, 2) / divcells;
            if (rec.dims == 3) w.zshif *= 1 + (landrand(w) % 100) / 450.0;
            if (r > 0 && land_stop_came(r)) break;
            grid_stage(t, rec, w, n, skipping, skip);
            double score = tree_score(t, rec, w);
            if (score < best) {
                best = score;
                bx = w.xshif;
                by = w.yshif;
                bz = w.zshif;
                for (int i = 0; i < t.nint; ++i) {
                    int v = t.nodlist[i];
                    w.bestartpoints[v - t.ntax] = rec.coords[v];
                }
            }
        }
        w.xshif = bx;
        w.yshif = by;
        w.zshif = bz;
        for (int i = 0; i < t.nint; ++i) {
            int v = t.nodlist[i];
            rec.coords[v] = w.bestartpoints[v - t.ntax];
        }
    }
    for (int k = 0; k < nest; ++k) {
        w.xshif = sankiters_window * w.xshif / divcells;
        w.yshif = sankiters_window * w.yshif / divcells;
        w.zshif = sankiters_window * w.zshif / divcells;
        if (min_coord_shif > 0 &&
            (w.xshif < min_coord_shif || w.yshif < min_coord_shif || (rec.dims == 3 && w.zshif < min_coord_shif)))
            break;
        // a grid shrunk to one point refines nothing further; a window wider
        // than the grid's cells makes each grid coarser than the last, and
        // once its step is wider than the whole frame every candidate but
        // the centre lies outside the frame (and soon out of the range of
        // doubles): it refines nothing further either
        if (w.xshif == 0 && w.yshif == 0 && w.zshif == 0) break;
        if (!(w.xshif <= rec.maxdist && w.yshif <= rec.maxdist && w.zshif <= rec.maxdist)) break;
        if (k > 0 && land_stop_came(k)) break;
        nested_sankdown(t, rec, w);
        nested_sankup(t, rec, w);
        port_nested_points(t, rec, w);
    }
    return W * tree_score(t, rec, w);
}

double landoptimize(const short* tree, landpoint_rec& rec)
{
    int nint = 0;
    while (nint < nodz && nodlist[nint] >= nt) ++nint;
    // every point starts from the seed, in the view of the tree the searches
    // score it in: the score is the same however the tree is rooted
    static std::vector<short> view;
    size_t n = static_cast<size_t>(nodz > 0 ? nodz : 1);
    view.resize(5 * n);
    land_view_arrays a{view.data(), view.data() + n, view.data() + 2 * n, view.data() + 3 * n, view.data() + 4 * n};
    int inner = canonical_land_view(tree, nt, nodz, a);
    a.anc[nt] = static_cast<short>(tree[nt]);
    landrandinit(-1);
    double s = landoptimize(land_tree{a.anc, a.lef, a.sis, a.nodlist, inner, nt}, rec, serial_land_work);
    // the tree's own root lies on the branch joining its children
    place_root(current_land_tree(tree, nint), rec);
    return s;
}

// --- configurations on a tree ------------------------------------------------------------------

static void basal_dichotomy(int children)
{
    if (children > 2) errmsg("To optimize landmarks, trees must have a basal dichotomy");
}

void nopolyinroot()
{
    int children = 0;
    for (int d = lef[nt]; d >= 0; d = sis[d]) ++children;
    basal_dichotomy(children);
}

void nopolyinroot(const short* tree)
{
    int children = 0;
    for (int v = 0; v < tree[nt]; ++v)
        if (v != nt && (v >= nt || tree[v]) && tree[v] == nt) ++children;
    basal_dichotomy(children);
}

void land_minimum_update(landpoint_rec& rec, double s)
{
    if (s >= rec.minimum) return;
    if ((rec.minimum - s) / s > 0.001) {
        char text[300];
        snprintf(text, sizeof text,
                 "Ch. %i, landmark %i, user min. set to %6f, but found a tree with %6f\nMinimum will be updated (this may "
                 "affect previous calculations).",
                 rec.matchar, rec.pointnum, rec.minimum, s);
        warnem(text);
    }
    rec.minimum = s;
}

// The concavity and equalizing factor that fit character c.
void land_concavity(int c, double& k, double& e)
{
    k = konk;
    e = 1.0;
    if (dozolf && xdozolf_stat && multik_is_on && multik_eqfact && multik_userk) {
        e = multik_eqfact[c];
        if (multik_userk[c] > 0) k = multik_userk[c];
    }
}

land_weighting land_kind(int c)
{
    if (!dozolf || !xdozolf_stat) return land_plain;
    if (xdozolf_isinset_user && xdozolf_isinset_user[c] >= 0) return land_in_set;
    if (xdozolf_fixwt_user && xdozolf_fixwt_user[c]) return land_constant;
    return land_plain;
}

double optlandconfig(const short* tree, int c)
{
    // a character of landmark type whose configurations are not held (data
    // received without their landmark block) cannot be scored
    if (!landnc || !goestoland || goestoland[c] < 0 || !landlist)
        myerr("No landmark configurations held for char. %i", c);
    nopolyinroot();
    if (dozolf) land_minima(c);
    charcode_rec& r = charcodes[c];
    r.fit = r.contlen = 0;
    double k, e;
    land_concavity(c, k, e);
    landrandinit(-1);
    land_weighting kind = land_kind(c);
    int j = goestoland[c];
    double total = 0;
    for (int p = 0; p < gnumrecs[j]; ++p) {
        landpoint_rec& rec = landlist[landstartpoint[j] + p];
        if (!rec.coords) continue;
        double s = landoptimize(tree, rec);
        if (land_setinddiv || land_keep_lengths) rec.indscore = s;
        if (kind == land_plain && dozolf) {
            land_minimum_update(rec, s);
            double h = s - rec.minimum;
            double fit = r.weight ? e * h / (k + h) * rec.weight / r.weight : 0.0;
            total += fit;
            rec.wholescore = fit;
        } else if (kind == land_constant) {
            total += s * rec.userwt;
        } else {
            total += s;
            rec.wholescore = kind == land_in_set ? s - rec.minimum : s;
        }
    }
    r.fit = r.contlen = total;
    land_setinddiv = 0;
    return total;
}
