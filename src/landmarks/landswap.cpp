// Landmark score changes of moves during searches: the estimates of clipping
// a clade and of inserting it elsewhere (Steiner points joining the branch
// ends, on working positions that stay fixed elsewhere), lowered by the
// error margin; the second guess of a move near the bound; the exact score
// of a moved tree; and the working positions of Wagner addition. All of this
// runs on the command thread; only the exact score uses the worker threads.
#include "landmarks/landswap.h"
#include "data/data.h"
#include "landmarks/fermat.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "landmarks/schland.h"
#include "optim/optim_state.h"
#include "search/pack/pack_state.h"
#include "search/swap/swap_state.h"
#include "trees/treemodel.h"
#include <cmath>

namespace {

bool swap_point_taken(const landpoint_rec& r) { return r.coords && r.userwt > 0 && r.factor != 0 && r.maxdist != 0; }

double dist(const landpoint_rec& r, const land_xyz& a, const land_xyz& b) { return land_distance(a, b, r.dims); }

bool missing(const land_xyz& p) { return land_missing(p); }

// The weight of a point's raw change: its factors, or 1 under implied weighting.
double change_weight(const landpoint_rec& r)
{
    return dozolf ? 1.0 : r.userwt * r.factor * charcodes[r.matchar].weight;
}

// The Fermat point of three working positions into `out`; the summed
// distance from it to those of the three that are observed.
double steiner_three(landpoint_rec& r, int a, int b, int e, int out)
{
    land_xyz* P = r.searchcoords;
    land_xyz F = P[out];
    dofermatpoint(r.dims, P[a], P[b], P[e], F, r.maxdist);
    P[out] = F;
    double s = 0;
    for (int q : {a, b, e})
        if (!missing(P[q]) && !missing(F)) s += dist(r, F, P[q]);
    return s;
}

double edge(const landpoint_rec& r, int a, int b)
{
    const land_xyz* P = r.searchcoords;
    return missing(P[a]) || missing(P[b]) ? 0.0 : dist(r, P[a], P[b]);
}

// The root's child that is a taxon (else its second child): the third
// neighbour of a node hanging from the root.
int root_terminal_child(int root)
{
    int a = lef[root], b = rig[root];
    return a < ntax ? a : b;
}


double margin_now = 0;   // the margin of the estimate in hand

} // namespace

// --- Steiner points of four ends ------------------------------------------------------------

double set_to_sum_F(const land_xyz& P, const land_xyz& E1, const land_xyz& E2, const land_xyz& E3,
                    const land_xyz& E4, int dims)
{
    return land_distance(P, E1, dims) + land_distance(P, E2, dims) + land_distance(P, E3, dims) +
           land_distance(P, E4, dims);
}

void dofermat_for_clipping(const landpoint_rec& r, land_xyz& P, const land_xyz& E1, const land_xyz& E2,
                           const land_xyz& E3, const land_xyz& E4)
{
    land_xyz incoming = P;
    P = {(E1.x + E2.x + E3.x + E4.x) / 4, (E1.y + E2.y + E3.y + E4.y) / 4, (E1.z + E2.z + E3.z + E4.z) / 4};
    double previous = 555555555.0, total = 0;
    double range[3] = {r.xmax - r.xmin, r.ymax - r.ymin, r.dims == 3 ? r.zmax - r.zmin : 0.0};
    for (int round = 0; round < 2; ++round) {
        for (int axis = 0; axis < 3; ++axis) {
            double step = range[axis] / (20 + round);
            if (step == 0) continue;
            double dir = 1;
            double* v = axis == 0 ? &P.x : axis == 1 ? &P.y : &P.z;
            for (int trial = 0; trial < 50; ++trial) {
                double s0 = set_to_sum_F(P, E1, E2, E3, E4, r.dims);
                *v += step * dir;
                double s1 = set_to_sum_F(P, E1, E2, E3, E4, r.dims);
                if (s1 >= s0) {
                    if (s1 - s0 < 0.0001) {
                        *v -= step * dir;
                        break;
                    }
                    step /= 2;
                    *v -= step * dir;
                    dir = -dir;
                }
            }
        }
        total = set_to_sum_F(P, E1, E2, E3, E4, r.dims);
        bool again = total - previous >= itercut;
        previous = total;
        if (!again) break;
    }
    if (total > 555555555.0) P = incoming;
}

// S1 joins E1 and E2, S2 joins E3 and E4, S1-S2 between them: alternating
// Fermat points from the start in S1.
double dofernet(const landpoint_rec& r, land_xyz* S, const land_xyz& E1, const land_xyz& E2, const land_xyz& E3,
                const land_xyz& E4)
{
    for (int i = 0; i < 2; ++i) {
        dofermatpoint(r.dims, E3, E4, S[0], S[1], r.maxdist);
        dofermatpoint(r.dims, E1, E2, S[1], S[0], r.maxdist);
    }
    return land_distance(E1, S[0], r.dims) + land_distance(E2, S[0], r.dims) + land_distance(S[0], S[1], r.dims) +
           land_distance(S[1], E3, r.dims) + land_distance(S[1], E4, r.dims);
}

double steiner_four(const land_xyz& E1, const land_xyz& E2, const land_xyz& E3, const land_xyz& E4,
                    const landpoint_rec& r, land_xyz& out1, land_xyz& out2)
{
    double best = 99999999.0;
    land_xyz S[2];
    auto run = [&] {
        double len = dofernet(r, S, E1, E2, E3, E4);
        if (len < best) {
            best = len;
            out1 = S[0];
            out2 = S[1];
        }
    };
    S[0] = {(E1.x + E2.x) / 2, (E1.y + E2.y) / 2, r.dims == 3 ? (E1.z + E2.z) / 2 : 0.0};
    S[1] = S[0];
    run();
    S[0] = E1;
    run();
    S[0] = E2;
    run();
    for (int i = 0; i < 3; ++i) run();
    dofermat_for_clipping(r, S[0], E1, E2, E3, E4);
    S[1] = S[0];
    run();
    return best;
}

// --- one point's change ---------------------------------------------------------------------

double one_landmark_difference(landpoint_rec& r, const short* tree, int c, int rr, int d)
{
    const land_xyz* P = r.searchcoords;
    int j = parent_of(tree, c);
    // the target branch: d and its ancestor, or d and its sister at the root
    int o = parent_of(tree, d) == ntax ? sis[d] : parent_of(tree, d);
    if (c < ntax) {
        if (missing(P[c])) return 0.0;
        if (!missing(P[d])) return steiner_three(r, c, d, o, j) - edge(r, d, o);
        return missing(P[o]) ? 0.0 : dist(r, P[c], P[o]);
    }
    int p = parent_of(tree, rr) == c ? sis[rr] : parent_of(tree, rr);
    bool R = !missing(P[rr]), Pp = !missing(P[p]), D = !missing(P[d]), O = !missing(P[o]);
    if (R && Pp && D && O) {
        land_xyz s1, s2;
        double len = steiner_four(P[d], P[o], P[rr], P[p], r, s1, s2);
        r.searchcoords[j] = s1;
        r.searchcoords[c] = s2;
        return len - edge(r, rr, p) - edge(r, d, o);
    }
    if (R) return steiner_three(r, o, rr, p, j) - (Pp ? edge(r, rr, p) : 0.0);
    if (D) return steiner_three(r, d, o, p, j) - (O ? edge(r, d, o) : 0.0);
    return Pp && O ? dist(r, P[p], P[o]) : 0.0;
}

// The point's length on the tree divided at c, from the positions of the
// last full evaluation.
double divided_landiterpass(landpoint_rec& r, const short* tree, int c)
{
    land_xyz* P = r.searchcoords;
    unsigned char* marks = sch_works[0].ischgd;
    int a = parent_of(tree, c);
    for (int v = ntax; v < hinod; ++v) {
        P[v] = r.savedcoords[v];
        marks[v] = 1;
    }
    for (int v = 0; v < ntax; ++v) marks[v] = 1;
    int rounds = 0;
    bool moved = true;
    while (moved && rounds < maxiters - 1) {
        moved = false;
        ++rounds;
        for (int v = ntax + 1; v < hinod; ++v) {
            if (v == c || v == a || !marks[v] || !tree[v]) continue;
            int up = parent_of(tree, v);
            int third = up == c ? sis[v] : up == ntax ? root_terminal_child(ntax) : up;
            land_xyz F = P[v];
            dofermatpoint(r.dims, P[lef[v]], P[rig[v]], P[third], F, r.maxdist);
            bool shift = std::fabs(F.x - P[v].x) >= itercut || std::fabs(F.y - P[v].y) >= itercut ||
                         std::fabs(F.z - P[v].z) >= itercut;
            P[v] = F;
            if (!shift) {
                marks[v] = 0;
                continue;
            }
            moved = true;
            marks[v] = marks[up] = marks[lef[v]] = marks[rig[v]] = 1;
            if (up == c) marks[sis[v]] = 1;
        }
        // a search that is stopping takes the positions as they are
        if (land_stop_came(rounds)) break;
    }
    double len = 0;
    for (int v = hinod - 1; v >= 1; --v) {
        if (v == c || v == a || (c >= ntax && v == lef[c]) || !tree[v] || missing(P[v])) continue;
        int up = parent_of(tree, v);
        int other = up == c || up == ntax ? sis[v] : up;
        if (missing(P[other])) continue;
        len += dist(r, P[v], P[other]);
    }
    return len;
}

// --- the estimates ----------------------------------------------------------------------------

double check_landmark_increase(short* tree, int c, int rr, int d)
{
    if (plandsch_errmarg >= 1.0) return 0.0;
    double total = 0;
    for (int a = 0; a < actlandnc; ++a) {
        int ch = landischar[a];
        land_weighting kind = land_kind(ch);
        double k, e;
        land_concavity(ch, k, e);
        double sum = 0;
        for (int i = schfirstrec[a]; i < schfirstrec[a] + schgnumrecs[a]; ++i) {
            landpoint_rec& r = landlist[i];
            if (!swap_point_taken(r)) continue;
            double x = one_landmark_difference(r, tree, c, rr, d) * change_weight(r);
            if (!dozolf) {
                r.newscore = r.indscore + x;
                total += x;
                sum += x;
            } else if (kind == land_plain) {
                double n = r.indscore + x;
                r.newscore = n;
                double v = n > 0 ? n : 0;
                double h = r.indscore;
                total += e * r.weight * (v / (k + v) - h / (k + h));
                sum += v - h;
            } else {
                if (kind == land_constant) x *= r.userwt;
                r.newscore = x + r.indscore;
                sum += x;
            }
        }
        homoindnew[a] = sum + homoinddiv[a];
    }
    total += quick_landfits_for_xzolf();
    if (margin_now != 0) {
        total -= total * margin_now;
        if (total < 0) total = 0.0;
    }
    return total;
}

double check_landmark_decrease(short* tree, int c, int s)
{
    if (plandsch_errmarg >= 1.0) return 0.5;
    int rr = c < ntax ? c : lef[c];
    for (int a = 0; a < actlandnc; ++a) {
        int ch = landischar[a];
        land_weighting kind = land_kind(ch);
        double sum = 0;
        for (int i = schfirstrec[a]; i < schfirstrec[a] + schgnumrecs[a]; ++i) {
            landpoint_rec& r = landlist[i];
            if (!swap_point_taken(r)) continue;
            double x = divided_landiterpass(r, tree, c) * change_weight(r);
            if (dozolf && kind == land_plain) x = x - r.minimum > 0 ? x - r.minimum : 0;
            r.indscore = x;
            if (kind == land_constant) x *= r.userwt;
            sum += x;
        }
        charcodes[ch].fit = 0;
        charcodes[ch].contlen = sum;
        homoinddiv[a] = sum;
    }
    landfits_for_xzolf();
    margin_now = 0;
    double v = check_landmark_increase(tree, c, rr, s);
    margin_now = plandsch_errmarg;
    return v;
}

void reset_proper_ancvals(int c, int j)
{
    for (int i = 0; i < totpoints; ++i) {
        landpoint_rec& r = landlist[i];
        if (!swap_point_taken(r)) continue;
        if (c >= ntax) r.searchcoords[c] = r.savedcoords[c];
        r.searchcoords[j] = r.savedcoords[j];
    }
}

void set_landmark_margin(double m) { margin_now = m; }

// --- the exact score of a move ---------------------------------------------------------------

// The tree with the clade of c (clipped, c's joint node kept in tree[c])
// rerooted at r and put on the branch of d, into cand (ancestors only).
void moved_tree(const short* tree, short* cand, short* path, int r, int d, int c)
{
    for (int v = 0; v <= hinod; ++v) cand[v] = tree[v];
    if (c >= ntax && r != c && parent_of(cand, r) != c) {
        int k = 0;
        for (int v = parent_of(cand, r); v != c; v = parent_of(cand, v)) path[k++] = static_cast<short>(v);
        int top = path[k - 1];
        int o = -1;
        for (int v = 0; v < hinod && o < 0; ++v)
            if (v != top && v != c && cand[v] && parent_of(cand, v) == c) o = v;
        for (int i = 0; i < k; ++i) cand[path[i]] = static_cast<short>(i ? path[i - 1] : c);
        if (o >= 0) cand[o] = static_cast<short>(top);
        cand[r] = static_cast<short>(c);
    }
    if (d == 0) {
        cand[0] = cand[c] = static_cast<short>(ntax);
        return;
    }
    int a = parent_of(cand, c), g = parent_of(cand, d);
    cand[a] = static_cast<short>(g);
    cand[d] = cand[c] = static_cast<short>(a);
}

double check_full_land_score(short* tree, int r, int d, int c, int slot)
{
    moved_tree(tree, land_cand, land_path, r, d, c);
    double v = sch_landoptimize(land_cand, 0, 0);
    if (slot >= 0) mark_land_sup_branches(slot, land_cand);
    return v + check_landfits_for_xzolf();
}

// --- the second guess ------------------------------------------------------------------------

namespace {

// The other neighbour of v beside its children in the view of the moved
// tree: its ancestor, or its sister when it hangs from the root.
int view_third(int v)
{
    int a = land_anc[v];
    if (a != ntax) return a;
    return land_lef[ntax] == v ? land_sis[v] : land_lef[ntax];
}

} // namespace

double make_second_guess(short* tree, int c, int r, int d)
{
    moved_tree(tree, land_cand, land_path, r, d, c);
    make_land_view(land_cand);
    int j = parent_of(land_cand, c);
    // the internal nodes within max_refermat_depth branches of the joint
    short* list = land_path;
    unsigned char* depth = sch_works[0].ischgd;
    for (int v = 0; v < hinod; ++v) depth[v] = 255;
    int n = 0;
    if (j != ntax) {
        list[n++] = static_cast<short>(j);
        depth[j] = 0;
    }
    for (int i = 0; i < n; ++i) {
        int v = list[i];
        if (depth[v] >= max_refermat_depth) continue;
        int around[3] = {land_lef[v], land_lef[v] >= 0 ? land_sis[land_lef[v]] : -1, view_third(v)};
        for (int u : around)
            if (u > ntax && depth[u] == 255) {
                depth[u] = static_cast<unsigned char>(depth[v] + 1);
                list[n++] = static_cast<short>(u);
            }
    }
    double improvement = 0;
    // the homoplasy of each landmark set lowered by the refit
    double* lowered = land_set_lowered;
    if (dozolf && xdozolf_stat)
        for (int s = xdozolf_non_landsets; s < xdozolf_num_landsets; ++s) lowered[s - xdozolf_non_landsets] = 0;
    bool sets = false;
    for (int a = 0; a < actlandnc; ++a) {
        int ch = landischar[a];
        land_weighting kind = land_kind(ch);
        double k, e;
        land_concavity(ch, k, e);
        for (int i = schfirstrec[a]; i < schfirstrec[a] + schgnumrecs[a]; ++i) {
            landpoint_rec& rec = landlist[i];
            if (!swap_point_taken(rec)) continue;
            land_xyz* X = land_xxpt;
            for (int v = 0; v < hinod; ++v) X[v] = rec.searchcoords[v];
            double delta = 0;
            for (int round = 0; round < max_refermat_iters; ++round) {
                bool moved = false;
                for (int m = 0; m < n; ++m) {
                    int v = list[m];
                    int p = land_lef[v], q = land_sis[p], t = view_third(v);
                    auto around = [&](const land_xyz& at) {
                        double s = 0;
                        for (int u : {p, q, t})
                            if (!missing(X[u]) && !missing(at)) s += dist(rec, at, X[u]);
                        return s;
                    };
                    double before = around(X[v]);
                    land_xyz F = X[v];
                    dofermatpoint(rec.dims, X[p], X[q], X[t], F, rec.maxdist);
                    double after = around(F);
                    if (after >= before) continue;
                    delta += before - after;
                    moved = moved || std::fabs(F.x - X[v].x) >= itercut || std::fabs(F.y - X[v].y) >= itercut ||
                            std::fabs(F.z - X[v].z) >= itercut;
                    X[v] = F;
                }
                if (!moved || land_stop_came(round + 1)) break;
            }
            if (!dozolf) improvement += change_weight(rec) * delta;
            else if (kind == land_plain) {
                double nn = rec.newscore, low = nn - delta > 0 ? nn - delta : 0;
                improvement += e * rec.weight * (nn / (k + nn) - low / (k + low));
            } else if (kind == land_constant)
                improvement += delta * rec.userwt * xdozolf_factor * charcodes[ch].weight;
            else if (int set = landmark_set_of(ch); set >= 0) {
                lowered[set] += delta * charcodes[ch].weight;
                sets = true;
            }
        }
    }
    if (sets) improvement += landmark_set_improvement(lowered);
    return improvement;
}

// --- Wagner addition -------------------------------------------------------------------------

namespace {

// The point's length on the partial Wagner tree (nodes not yet joined have
// no ancestor); the two children of the root form one branch.
double partial_land_length(const landpoint_rec& r, const short* tree)
{
    double len = 0;
    int top = tree[ntax];
    for (int v = 0; v < top; ++v) {
        if (v == ntax || (v < ntax && !tree[v])) continue;
        int up = parent_of(tree, v);
        if (up == ntax && v == root_terminal_child(ntax)) continue;
        len += edge(r, v, up == ntax ? sis[v] : up);
    }
    return len;
}

// Under implied weighting the estimates weigh a point's change against its
// value on the tree in hand: the partial tree's, less the point's minimum.
// Under extended implied weighting a configuration in a weighting set or of
// constant weight keeps its plain length (times the user weight for constant
// weight), and the sets' reference fits come from those lengths.
void set_partial_scores(const short* tree)
{
    if (!dozolf) return;
    for (int a = 0; a < actlandnc; ++a) {
        land_weighting kind = land_kind(landischar[a]);
        double sum = 0;
        for (int i = schfirstrec[a]; i < schfirstrec[a] + schgnumrecs[a]; ++i) {
            landpoint_rec& r = landlist[i];
            if (!swap_point_taken(r)) continue;
            double len = partial_land_length(r, tree);
            if (kind == land_plain) {
                double x = len - r.minimum;
                r.indscore = x > 0 ? x : 0;
                sum += r.indscore;
            } else {
                r.indscore = len;
                sum += kind == land_constant ? len * r.userwt : len;
            }
        }
        homoinddiv[a] = sum;
        charcodes[landischar[a]].contlen = sum;
    }
    landfits_for_xzolf();
}

// Moves internal node v to the Fermat point of its children and its third
// neighbour; whether it moved by itercut or more on some axis.
bool refermat(landpoint_rec& r, int v, int third)
{
    land_xyz* P = r.searchcoords;
    land_xyz F = P[v];
    dofermatpoint(r.dims, P[lef[v]], P[rig[v]], P[third], F, r.maxdist);
    bool shift = std::fabs(F.x - P[v].x) >= itercut || std::fabs(F.y - P[v].y) >= itercut ||
                 std::fabs(F.z - P[v].z) >= itercut;
    P[v] = F;
    return shift;
}

int swap_third_neighbour(const short* tree, int v)
{
    int up = parent_of(tree, v);
    return up == ntax ? root_terminal_child(ntax) : up;
}

} // namespace

void land_netnit(int a, int b, int e)
{
    int m = ntax + 1;
    for (int i = 0; i < totpoints; ++i) {
        landpoint_rec& r = landlist[i];
        if (!swap_point_taken(r)) continue;
        land_xyz* P = r.searchcoords;
        P[ntax] = P[a];
        land_xyz F = P[m];
        dofermatpoint(r.dims, P[a], P[b], P[e], F, r.maxdist);
        P[m] = F;
    }
    set_partial_scores(sch_curtree);
}

void wagner_landiterpass(short* tree)
{
    unsigned char* marks = sch_works[0].ischgd;
    int top = tree[ntax];
    for (int i = 0; i < totpoints; ++i) {
        landpoint_rec& r = landlist[i];
        if (!swap_point_taken(r)) continue;
        for (int v = 0; v < top; ++v) marks[v] = 1;
        bool moved = true;
        for (int round = 0; moved && round < maxiters - 2; ++round) {
            moved = false;
            for (int v = top - 1; v > ntax; --v) {
                if (!marks[v]) continue;
                int third = swap_third_neighbour(tree, v);
                if (!refermat(r, v, third)) {
                    marks[v] = 0;
                    continue;
                }
                moved = true;
                marks[v] = marks[third] = marks[lef[v]] = marks[rig[v]] = 1;
            }
            if (land_stop_came(round + 1)) break;
        }
    }
    set_partial_scores(tree);
}

double wagner_landmark_increase(short* tree, int t, int d)
{
    double keep = margin_now;
    margin_now = plandsch_errmarg;
    double v = check_landmark_increase(tree, t, t, d);
    margin_now = keep;
    return v;
}

void wagner_landmark_joined(short* tree, int t)
{
    int j = parent_of(tree, t);
    for (int i = 0; i < totpoints; ++i) {
        landpoint_rec& r = landlist[i];
        if (swap_point_taken(r)) refermat(r, j, swap_third_neighbour(tree, j));
    }
    if (land_slower_wagner) recalculate_points_for_wagner(tree);
    set_partial_scores(tree);
}

void land_switch_taxa(int t)
{
    for (int i = 0; i < totpoints; ++i) {
        landpoint_rec& r = landlist[i];
        if (!r.searchcoords) continue;
        land_xyz x = r.searchcoords[0];
        r.searchcoords[0] = r.searchcoords[t];
        r.searchcoords[t] = x;
    }
}
