// "lmrealign": superimposition of the configurations of landmark characters.
//
// Every method works on one landmark character at a time. Two-point
// registration and the resistant fit move the taxa of the landmark matrix
// directly; the pairwise fit, the random moves and the tree alignment copy
// the character into a working copy (tot_land_matrix, one entry per taxon or
// per node, with the centroids centerpts about which entries turn), move the
// copies and write them back. Only present points move (a point is present
// when its x is at least -1000000); missing ones keep their marks. No method
// writes a coordinate that is not finite, nor turns an observed point into a
// missing one: a taxon whose alignment would be
// undefined (coincident registration points, fewer than two matched
// landmarks, no size ratio) keeps its place or its size, with a warning.
#include "landmarks/align.h"
#include "data/data.h"
#include "data/scopes.h"
#include "landmarks/fermat.h"
#include "landmarks/landmarks.h"
#include "optim/optim_state.h"
#include "search/pack/bintrees.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

#define ALIGN_FILE_STATE(X, A) \
    X(setting, int, ciclos, 1)                 /* cycles of the tree method; "cycles" */ \
    X(setting, int, level, 2)                  /* thoroughness of the tree method, 0-4; "level" */ \
    X(state, int, skip_angling, 0)             /* pairlin leaves rotations alone; "=" */ \
    X(state, int, allow_sizing, 0)             /* pairlin and rftra may change sizes; "!" */ \
    X(state, int, warnd_4_missing, 0)          /* the missing-landmark warning was given */ \
    X(state, int, global_conf, 0)              /* landmark character whose weights the measures read */ \
    X(state, int, gcurconf, 0)                 /* landmark character being aligned */ \
    X(state, int, workdone, 0)                 /* progress of the command */ \
    X(state, int, worktodo, 0) \
    X(state, int, ferm_azar, 0)                /* random restarts of the triplet alignment */ \
    X(state, int, pertu_cada, 4)               /* sweeps per cycle of the tree method */ \
    X(state, int, iter_tree, 4)                /* passes over the tree per sweep */ \
    X(state, int, iter_trip, 4)                /* pass limit of the triplet alignment */ \
    X(state, land_config_rec*, tot_land_matrix, nullptr)   /* the working copy of one character */ \
    X(state, land_xyz*, centerpts, nullptr)    /* per entry of the working copy: its centroid */ \
    X(state, land_xyz*, bespoints, nullptr)    /* the best copy of the entry being fitted */ \
    X(state, int, wc_points, 0)                /* points of every entry of the working copy */ \
    X(state, double, fit_size, 1.0)            /* size of the pair the 3-D adjusters fit: their tolerances */ \
    A(state, double, cosenos, [20], {})        /* cos(2^-(k+1)) for step k = 1..19 */ \
    A(state, double, senos, [20], {})          /* sin(2^-(k+1)) */ \
    A(state, double, cosenos_neg, [20], {})    /* cos(2^-(k+1)) */ \
    A(state, double, senos_neg, [20], {})      /* -sin(2^-(k+1)) */
VUK_FILE_STATE(ALIGN_FILE_STATE)

constexpr double TWO_PI_BASELINE = 6.283185;
constexpr double TWO_PI_MEDIANS = 2 * std::numbers::pi;

inline bool present(const land_xyz& p) { return p.x >= -1000000.0; }
inline double weight_of(int land, int i) { return landuserwts[landstartpoint[land] + i]; }

const char* taxon_name(int t) { return taxname && taxname[t] ? taxname[t] : ""; }

// A stop signal (SIGINT, SIGTERM) ends the command at the next turn of any
// loop; keys are looked at by the progress display.
void poll_stop()
{
    if (!stop_signalled) return;
    take_stop_signal();
    if (userstop) errtrap();
}

// --- the working copy ------------------------------------------------------------------------

// Owns the buffers of tot_land_matrix, centerpts and bespoints for one call and
// clears the pointers when it goes (also when an error unwinds).
class working_copy {
  public:
    working_copy(int entries, int n) : rows(static_cast<size_t>(entries)), centres(static_cast<size_t>(entries)),
                                       best(static_cast<size_t>(n > 0 ? n : 1))
    {
        storage.resize(static_cast<size_t>(entries) * static_cast<size_t>(n > 0 ? n : 1),
                       {LAND_MISSING, LAND_MISSING, LAND_MISSING});
        for (auto& r : rows) r = {nullptr, n};
        for (auto& c : centres) c = {0, 0, 0};
        tot_land_matrix = rows.data();
        centerpts = centres.data();
        bespoints = best.data();
        wc_points = n;
        width = n > 0 ? n : 1;
    }
    ~working_copy()
    {
        tot_land_matrix = nullptr;
        centerpts = nullptr;
        bespoints = nullptr;
        wc_points = 0;
    }
    working_copy(const working_copy&) = delete;
    working_copy& operator=(const working_copy&) = delete;
    // Gives entry e its buffer.
    land_xyz* give(int e)
    {
        rows[static_cast<size_t>(e)].points = &storage[static_cast<size_t>(e) * static_cast<size_t>(width)];
        return rows[static_cast<size_t>(e)].points;
    }
    std::vector<land_xyz>& all_points() { return storage; }

  private:
    std::vector<land_config_rec> rows;
    std::vector<land_xyz> centres;
    std::vector<land_xyz> best;
    std::vector<land_xyz> storage;
    int width = 1;
};

void copy_points(land_xyz* to, const land_xyz* from, int n)
{
    if (n > 0) std::memcpy(to, from, sizeof(land_xyz) * static_cast<size_t>(n));
}

bool all_finite(const land_xyz* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y) || !std::isfinite(p[i].z)) return false;
    return true;
}

// An observed point moved below the missing mark would be read as missing
// from then on: the alignment would lose it.
bool keeps_presence(const land_xyz* old, const land_xyz* points, int n)
{
    for (int i = 0; i < n; ++i)
        if (present(old[i]) != present(points[i])) return false;
    return true;
}

// Writes an aligned configuration into the landmark matrix; one whose
// alignment gave a coordinate that is not finite, or moved an observed point
// to where it would read as missing, keeps its old place.
void write_back(int t, int land, const land_xyz* points, int n)
{
    land_config_rec& cell = land_matrix[t][land];
    if (!cell.points || !cell.numpoints) return;
    if (!all_finite(points, n) || !keeps_presence(cell.points, points, n)) {
        warnem(formatted("Taxon %i (%s) could not be aligned in configuration %i; it was left as it was", t,
                         taxon_name(t), land));
        return;
    }
    copy_points(cell.points, points, n);
}

// A taxon has the configuration when some point of it is present (an absent
// configuration is read as all points missing).
bool has_config(int t, int land)
{
    const land_config_rec& cell = land_matrix[t][land];
    if (!cell.points) return false;
    for (int i = 0; i < cell.numpoints; ++i)
        if (present(cell.points[i])) return true;
    return false;
}

// Centroid of one entry over its first n points, taken from the last to the
// first; an entry with no present point keeps its old centre.
void centre_of(int e, int n)
{
    const land_config_rec& r = tot_land_matrix[e];
    if (!r.points) return;
    double x = 0, y = 0, z = 0;
    int k = 0;
    for (int i = n - 1; i >= 0; --i) {
        if (!present(r.points[i])) continue;
        x += r.points[i].x;
        y += r.points[i].y;
        z += r.points[i].z;
        ++k;
    }
    if (k) centerpts[e] = {x / k, y / k, z / k};
}

void fillcenterpts(int count, int n)
{
    for (int e = 0; e < count; ++e) centre_of(e, n);
}

// --- rotations and moves -------------------------------------------------------------------------

enum axis_id { AXIS_X = 0, AXIS_Y = 1, AXIS_Z = 2 };

// Turns the present points about centre c by the angle of cosine co and sine si.
void turn_points(land_xyz* pts, int n, const land_xyz& c, int axis, double co, double si)
{
    for (int i = 0; i < n; ++i) {
        land_xyz& p = pts[i];
        if (!present(p)) continue;
        double x = p.x - c.x, y = p.y - c.y, z = p.z - c.z;
        double nx = x, ny = y, nz = z;
        if (axis == AXIS_X) {
            ny = co * y + si * z;
            nz = -si * y + co * z;
        } else if (axis == AXIS_Y) {
            nx = co * x + si * z;
            nz = -si * x + co * z;
        } else {
            nx = co * x - si * y;
            ny = si * x + co * y;
        }
        p = {nx + c.x, ny + c.y, nz + c.z};
    }
}

// Table rotation by step k (negative: the opposite turn) about the axis
// through the entry's centroid.
void yira_table(int axis, int k, int e)
{
    land_config_rec& r = tot_land_matrix[e];
    if (!r.points) return;
    double co = k > 0 ? cosenos[k] : cosenos_neg[-k];
    double si = k > 0 ? senos[k] : senos_neg[-k];
    turn_points(r.points, tot_land_matrix[0].numpoints, centerpts[e], axis, co, si);
}

// Rotation by any angle about the axis through the entry's stored centroid;
// about z, an entry whose first landmark is missing stays as it is.
void yira_new(int axis, int e, double angle)
{
    land_config_rec& r = tot_land_matrix[e];
    if (!r.points) return;
    if (axis == AXIS_Z && r.points[0].x == LAND_MISSING) return;
    turn_points(r.points, tot_land_matrix[0].numpoints, centerpts[e], axis, std::cos(angle), std::sin(angle));
}

// Planar move of a 2-D entry: a turn about its centroid (about the origin
// while no centroids are held), then shifts along x and y.
void gir_y_tras(int e, double dx, double dy, double angle)
{
    land_config_rec& r = tot_land_matrix[e];
    int n = wc_points;
    if (angle != 0) {
        land_xyz c = centerpts ? centerpts[e] : land_xyz{0, 0, 0};
        double co = std::cos(angle), si = std::sin(angle);
        for (int i = 0; i < n; ++i) {
            land_xyz& p = r.points[i];
            if (!present(p)) continue;
            double x = p.x - c.x, y = p.y - c.y;
            p.x = x * co - y * si + c.x;
            p.y = x * si + y * co + c.y;
        }
    }
    for (int i = 0; i < n; ++i) {
        land_xyz& p = r.points[i];
        if (!present(p)) continue;
        if (dx != 0) p.x += dx;
        if (dy != 0) p.y += dy;
    }
}

// Planar turn about the origin of the present points of a configuration.
void turn_about_origin(land_xyz* pts, int n, double angle)
{
    double co = std::cos(angle), si = std::sin(angle);
    for (int i = 0; i < n; ++i) {
        land_xyz& p = pts[i];
        if (!present(p)) continue;
        double x = p.x, y = p.y;
        p.x = x * co - y * si;
        p.y = x * si + y * co;
    }
}

double& coord(land_xyz& p, int axis) { return axis == AXIS_X ? p.x : axis == AXIS_Y ? p.y : p.z; }
double coord(const land_xyz& p, int axis) { return axis == AXIS_X ? p.x : axis == AXIS_Y ? p.y : p.z; }

// Shifts the present points of an entry, and its centroid, along one axis.
void shift_entry(int e, int axis, double u, bool with_centre)
{
    land_config_rec& r = tot_land_matrix[e];
    if (!r.points) return;
    for (int i = 0; i < wc_points; ++i)
        if (present(r.points[i])) coord(r.points[i], axis) += u;
    if (with_centre) coord(centerpts[e], axis) += u;
}

void scale_entry(int e, double f)
{
    land_config_rec& r = tot_land_matrix[e];
    for (int i = 0; i < wc_points; ++i) {
        land_xyz& p = r.points[i];
        if (!present(p)) continue;
        p.x *= f;
        p.y *= f;
        p.z *= f;
    }
}

// --- distances -------------------------------------------------------------------------------

// The measure of the step adjusters: the mean over the character's landmarks
// of sqrt(weight x squared distance), over those present in both.
double confdist(int ref, int mov, int count)
{
    const land_config_rec& a = tot_land_matrix[ref];
    const land_config_rec& b = tot_land_matrix[mov];
    if (!a.points || !b.points || count <= 0) return 0.0;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        if (!present(a.points[i]) || !present(b.points[i])) continue;
        double dx = a.points[i].x - b.points[i].x, dy = a.points[i].y - b.points[i].y,
               dz = a.points[i].z - b.points[i].z;
        sum += std::sqrt(weight_of(global_conf, i) * (dx * dx + dy * dy + dz * dz));
    }
    return sum / count;
}

// The linear distance: the weighted sum of the distances between the
// landmarks present in both.
double confdist_all(int ref, int mov, int count, int land)
{
    const land_config_rec& a = tot_land_matrix[ref];
    const land_config_rec& b = tot_land_matrix[mov];
    if (!a.points || !b.points || count <= 0) return 0.0;
    int dims = landims[land];
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        if (!present(a.points[i]) || !present(b.points[i])) continue;
        sum += weight_of(land, i) * land_distance(a.points[i], b.points[i], dims == 3 ? 3 : 2);
    }
    return sum;
}

double median_of(std::vector<double>& v)
{
    std::sort(v.begin(), v.end());
    size_t m = v.size();
    return m % 2 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
}

// An angle within (-pi, pi].
double wrapped_angle(double a)
{
    double r = std::remainder(a, TWO_PI_MEDIANS);
    return r <= -std::numbers::pi ? r + TWO_PI_MEDIANS : r;
}

// The median of angles on the circle: the circle is cut opposite their mean
// direction and the angles are taken within half a turn of it. Turns of
// about half a turn lie some just above -pi and some just below pi; their
// plain median would be about 0, a turn the other way round. The result is
// within (-pi, pi].
double circular_median(std::vector<double>& v)
{
    double s = 0, c = 0;
    for (double a : v) {
        s += std::sin(a);
        c += std::cos(a);
    }
    double mean = std::atan2(s, c);
    for (double& a : v) a = mean + wrapped_angle(a - mean);
    return wrapped_angle(median_of(v));
}

// --- the line search of the linear-distance and triplet adjusters ------------------------------

// One search over a parameter u (an angle or a shift) of the moved
// configuration(s): probe both ways, expand by the coarse step while the
// score falls, bisect the bracket down to the fine step, and leave the
// configuration(s) displaced by the middle of the last bracket. f(u) scores a
// displacement and undoes it; probe(sign) and opposite(sign) score the probe
// and the start offset on one side; steps() gives the fine and coarse step
// once the probes have shown a way down; keep(u) leaves the displacement and
// returns its score. Returns 1 when it left a displacement.
template <class F, class P, class O, class S, class K>
int line_search(double& score, F f, P probe, O opposite, S steps, K keep)
{
    double f0 = score;
    double up = probe(1), down = probe(-1);
    if (!(up < f0) && !(down < f0)) return 0;
    double q, h;
    steps(q, h);
    int sigma = down < f0 ? -1 : 1;
    double u = sigma * q, prev = sigma > 0 ? up : down;
    double lo = 0, hi = 0;
    for (long guard = 0;; ++guard) {
        poll_stop();
        u += sigma * h;
        double fu = f(u);
        if (!(fu < prev) || guard > 1000000) {
            lo = sigma > 0 ? q : u;
            hi = sigma > 0 ? u : -q;
            break;
        }
        double fo = opposite(-sigma);
        prev = fu;
        if (fo < fu) {
            lo = sigma > 0 ? q : u + q;
            hi = sigma > 0 ? u - q : -q;
            break;
        }
    }
    double mid = lo + (hi - lo) / 2;
    while (hi - lo >= q) {
        poll_stop();
        double a = f(mid - q), b = f(mid + q);
        if (a < b) hi = mid - q;
        else lo = mid + q;
        mid = lo + (hi - lo) / 2;
    }
    score = keep(mid);
    return 1;
}

// The probe angle (step 19) and the step angle (step 6) of the angle searches.
double probe_angle() { return std::acos(cosenos[19]); }
double step_angle() { return std::acos(cosenos[6]); }

// Saves and restores the points and centre of one entry of the working copy.
class entry_save {
  public:
    explicit entry_save(int e) : entry(e), pts(static_cast<size_t>(wc_points > 0 ? wc_points : 1))
    {
        save();
    }
    void save()
    {
        copy_points(pts.data(), tot_land_matrix[entry].points, wc_points);
        centre = centerpts[entry];
    }
    void restore()
    {
        copy_points(tot_land_matrix[entry].points, pts.data(), wc_points);
        centerpts[entry] = centre;
    }

  private:
    int entry;
    std::vector<land_xyz> pts;
    land_xyz centre{};
};

// The weighted mean offset along the axis of the moved landmarks from the
// reference, over the landmarks present in both; their count goes to both.
double weighted_mean_offset(const land_xyz* moved, const land_xyz* ref, int n, int land, int axis, int& both)
{
    double sum = 0;
    both = 0;
    for (int i = n - 1; i >= 0; --i) {
        if (!present(moved[i]) || !present(ref[i])) continue;
        sum += weight_of(land, i) * (coord(moved[i], axis) - coord(ref[i], axis));
        ++both;
    }
    return both ? sum / both : 0.0;
}

// The coarse step of a shift search: twice the weighted mean offset along the
// axis of the landmarks present in both, at least 0.001.
double coarse_shift(const land_xyz* moved, const land_xyz* ref, int n, int land, int axis)
{
    int k = 0;
    double mean = weighted_mean_offset(moved, ref, n, land, axis, k);
    double d = k ? 2 * std::fabs(mean) : 0.0;
    return d < 0.002 ? 0.001 : d;
}

// Linear-distance adjusters of the planar pairwise fit: a turn about z, a
// shift along x or y, each lowering confdist_all of the pair.
int adjust_angle_3d_new(int ref, int t, double& d, int land)
{
    int n = gnumrecs[land];
    entry_save s(t);
    auto measure = [&] { return confdist_all(ref, t, n, land); };
    auto f = [&](double u) {
        yira_new(AXIS_Z, t, u);
        double v = measure();
        s.restore();
        return v;
    };
    auto probe = [&](int sign) {
        yira_table(AXIS_Z, sign * 19, t);
        double v = measure();
        s.restore();
        return v;
    };
    auto steps = [&](double& q, double& h) {
        q = probe_angle();
        h = step_angle();
    };
    auto keep = [&](double u) {
        yira_new(AXIS_Z, t, u);
        return measure();
    };
    return line_search(d, f, probe, probe, steps, keep);
}

int adjust_tras_3d_new(int ref, int t, double& d, int land, int axis)
{
    int n = gnumrecs[land];
    entry_save s(t);
    auto measure = [&] { return confdist_all(ref, t, n, land); };
    auto f = [&](double u) {
        shift_entry(t, axis, u, true);
        double v = measure();
        s.restore();
        return v;
    };
    auto probe = [&](int sign) { return f(sign * 1e-7); };
    double q = 0;
    auto opposite = [&](int sign) { return f(sign * q); };
    auto steps = [&](double& fine, double& coarse) {
        coarse = coarse_shift(tot_land_matrix[t].points, tot_land_matrix[ref].points, n, land, axis);
        fine = q = coarse / 10000;
    };
    auto keep = [&](double u) {
        shift_entry(t, axis, u, true);
        return measure();
    };
    return line_search(d, f, probe, opposite, steps, keep);
}

// --- pairlin step adjusters (3-D fit; the size search serves both) ------------------------------

// The tolerances of the 3-D adjusters are relative to the size of the pair
// (its largest coordinate): an absolute one is lost in the rounding of large
// coordinates, where every turn and shift then "improves" by noise forever.
bool improves(double s, double c) { return s + 1e-12 * fit_size <= c; }

double size_of_pair(int ref, int t, int count)
{
    double size = 0;
    for (int e : {ref, t}) {
        const land_xyz* p = tot_land_matrix[e].points;
        for (int i = 0; p && i < count; ++i)
            if (present(p[i])) size = std::max({size, std::fabs(p[i].x), std::fabs(p[i].y), std::fabs(p[i].z)});
    }
    return size > 0 && std::isfinite(size) ? size : 1.0;
}

int adjust_angle_3d(int ref, int t, int count, double& d, int axis)
{
    int kept = 0;
    double c = d;
    int k = 1;
    bool first = true;
    // turns of one step beyond a full turn cannot lower the distance further
    double turned = 0;
    for (;;) {
        poll_stop();
        yira_table(axis, k, t);
        double s = confdist(ref, t, count);
        turned += std::ldexp(1.0, -(std::abs(k) + 1));
        if (improves(s, c) && turned <= TWO_PI_MEDIANS) {
            copy_points(bespoints, tot_land_matrix[t].points, wc_points);
            c = s;
            kept = 1;
            continue;
        }
        copy_points(tot_land_matrix[t].points, bespoints, wc_points);
        turned = 0;
        if (first) {
            k = -k;
            first = false;
        } else {
            k = 1 - k;
            first = true;
            if (k > 19) break;
        }
    }
    d = c;
    return kept;
}

int adjust_tras_3d(int ref, int t, int count, double& d, int axis)
{
    const land_xyz* r = tot_land_matrix[ref].points;
    if (!r || !tot_land_matrix[t].points) return 0;
    int m = 0;
    double mean = weighted_mean_offset(bespoints, r, count, global_conf, axis, m);
    if (!m) return 0;
    double u = std::max(2 * std::fabs(mean), 0.02 * fit_size), least = 1e-8 * fit_size;
    bool first = true;
    int gains = 0, kept = 0;
    double c = d;
    for (;;) {
        poll_stop();
        shift_entry(t, axis, u, true);
        double s = confdist(ref, t, count);
        if (improves(s, c)) {
            if (gains >= 2) {
                u *= 2;
                gains = 0;
            } else {
                ++gains;
            }
            copy_points(bespoints, tot_land_matrix[t].points, wc_points);
            c = s;
            kept = 1;
            continue;
        }
        copy_points(tot_land_matrix[t].points, bespoints, wc_points);
        coord(centerpts[t], axis) -= u;
        gains = 0;
        if (first) {
            if (u < least) break;
            u = -u;
            first = false;
        } else {
            u = -u / 2;
            first = true;
            if (u < least) break;
        }
    }
    d = c;
    return kept;
}

int adjust_size(int ref, int t, int count, double& d)
{
    int kept = 0;
    double c = d;
    for (int i = 0; i < 100; ++i) {
        poll_stop();
        scale_entry(t, 1.05);
        double s = confdist(ref, t, count);
        if (s < 1e-11 * fit_size) return kept;
        if (improves(s, c)) {
            copy_points(bespoints, tot_land_matrix[t].points, wc_points);
            c = s;
            kept = 1;
        } else {
            copy_points(tot_land_matrix[t].points, bespoints, wc_points);
            break;
        }
    }
    d = c;
    return kept;
}

// Grows or shrinks by a factor that halves at every second change of
// direction; d receives the distance the calling loop measures (planar: the
// linear distance of land, else confdist).
int heuristic_adjust_size(int ref, int t, double& d, int planar_land)
{
    int n = wc_points;
    copy_points(tot_land_matrix[t].points, bespoints, n);
    double s0 = confdist(ref, t, n), best = s0, f = 0.05;
    bool grow = true;
    for (;;) {
        poll_stop();
        scale_entry(t, grow ? 1 + f : 1 - f);
        double s = confdist(ref, t, n);
        if (s < best) {
            best = s;
            copy_points(bespoints, tot_land_matrix[t].points, n);
        } else {
            copy_points(tot_land_matrix[t].points, bespoints, n);
            grow = !grow;
            if (grow) f /= 2;
        }
        if (f <= 1e-5) {
            copy_points(tot_land_matrix[t].points, bespoints, n);
            break;
        }
    }
    d = planar_land >= 0 ? confdist_all(ref, t, n, planar_land) : confdist(ref, t, n);
    return confdist(ref, t, n) != s0;
}

// The repeated-median size step: the taxon (and its centroid) scaled by the
// median over its landmarks of the median ratio of reference to taxon
// distances. Pairs at one place give no ratio; without any ratio, or with a
// median that is not a positive number, the size stays.
void sizeado_3D(int ref, int t)
{
    const land_xyz* r = tot_land_matrix[ref].points;
    const land_xyz* p = tot_land_matrix[t].points;
    if (!r || !p) return;
    if (!centerpts) errmsg("OOPS!! ... internal error, sizeado_3D called without allocating centerpts");
    int n = wc_points;
    std::vector<double> medians, ratios;
    for (int i = 0; i < n; ++i) {
        if (!present(p[i])) continue;
        ratios.clear();
        for (int j = 0; j < n; ++j) {
            if (j == i || !present(p[j])) continue;
            double dt = land_distance(p[i], p[j], 3);
            if (dt == 0) continue;
            double dr = present(r[i]) && present(r[j]) ? land_distance(r[i], r[j], 3) : 0.0;
            ratios.push_back(dr / dt);
        }
        if (!ratios.empty()) medians.push_back(median_of(ratios));
    }
    if (medians.empty()) return;
    double s = median_of(medians);
    if (!std::isfinite(s) || s <= 0) return;
    land_xyz& c = centerpts[t];
    c = {c.x * s, c.y * s, c.z * s};
    scale_entry(t, s);
}

// --- pairlin ------------------------------------------------------------------------------

// A reference without the configuration, or without its first landmark, is
// replaced by the first taxon that has both (warning once per command);
// -1 when no taxon qualifies.
int usable_reference(int reference, int land)
{
    auto qualifies = [&](int t) { return has_config(t, land) && present(land_matrix[t][land].points[0]); };
    if (qualifies(reference)) return reference;
    for (int t = 0; t < nt; ++t) {
        if (!qualifies(t)) continue;
        if (!warnd_4_missing)
            warnem("Configurations where reference taxon is missing\nwill be aligned by reference to the first\n"
                   "non-missing taxon in the configuration.");
        warnd_4_missing = 1;
        return t;
    }
    return -1;
}

void heuristic42_all(int ref, int t, int land)
{
    double d = confdist_all(ref, t, wc_points, land);
    for (long pass = 0; pass < 100000; ++pass) {
        poll_stop();
        double d0 = d;
        int k = 0;
        if (!skip_angling) k += adjust_angle_3d_new(ref, t, d, land);
        k += adjust_tras_3d_new(ref, t, d, land, AXIS_X);
        k += adjust_tras_3d_new(ref, t, d, land, AXIS_Y);
        if (allow_sizing) {
            // the size search starts from the best copy: bring it up to the
            // positions the shifts have just reached
            copy_points(bespoints, tot_land_matrix[t].points, wc_points);
            k += heuristic_adjust_size(ref, t, d, land);
        }
        if (!k || !(d0 > 0) || (d0 - d) / d0 < 5e-7) break;
    }
}

void pairwise_3d_align(int ref, int t, int n)
{
    if (!n || !tot_land_matrix[t].points) return;
    fit_size = size_of_pair(ref, t, n);
    double d = confdist(ref, t, n);
    copy_points(bespoints, tot_land_matrix[t].points, n);
    for (long pass = 0; pass < 100000; ++pass) {
        poll_stop();
        double d0 = d;
        int k = 0;
        if (allow_sizing) k += adjust_size(ref, t, n, d);
        if (!skip_angling) {
            k += adjust_angle_3d(ref, t, n, d, AXIS_X);
            k += adjust_angle_3d(ref, t, n, d, AXIS_Y);
            k += adjust_angle_3d(ref, t, n, d, AXIS_Z);
        }
        k += adjust_tras_3d(ref, t, n, d, AXIS_X);
        k += adjust_tras_3d(ref, t, n, d, AXIS_Y);
        k += adjust_tras_3d(ref, t, n, d, AXIS_Z);
        if (allow_sizing) k += heuristic_adjust_size(ref, t, d, -1);
        if (!k || !(d0 > 0) || (d0 - d) / d0 < 5e-7) break;
    }
    copy_points(tot_land_matrix[t].points, bespoints, n);
}

void TresD_aligner(int ref, int land)
{
    int n = gnumrecs[land];
    working_copy wc(nt, n);
    for (int t = 0; t < nt; ++t)
        if (has_config(t, land)) copy_points(wc.give(t), land_matrix[t][land].points, n);
    fillcenterpts(nt, n);
    for (int t = 0; t < nt; ++t) {
        if (t == ref || !has_config(t, land) || !present(land_matrix[t][land].points[0])) continue;
        if (allow_sizing) sizeado_3D(ref, t);
        pairwise_3d_align(ref, t, n);
    }
    for (int t = 0; t < nt; ++t)
        if (has_config(t, land)) write_back(t, land, tot_land_matrix[t].points, n);
}

// --- two-point registration and the resistant fit -----------------------------------------------

void baseline_realign(int ref, int land, int L1, int L2)
{
    if (!has_config(ref, land))
        myerr("Reference (taxon %s) is unobserved for configuration %i --cannot use as reference for realignment",
              taxon_name(ref), land);
    const land_xyz* r = land_matrix[ref][land].points;
    if (!present(r[L1]) || !present(r[L2]))
        myerr("Reference (taxon %s) has a missing entry for a registration point --can't align from it",
              taxon_name(ref));
    if (landims[land] == 3) errmsg("Baseline cannot be used for 3D characters");
    double dref = land_distance(r[L1], r[L2], 2);
    if (dref == 0)
        myerr("Reference (taxon %s) has its two registration points at one place --can't align from it",
              taxon_name(ref));
    double aref0 = std::atan2(r[L2].y - r[L1].y, r[L2].x - r[L1].x);
    int n = gnumrecs[land];
    std::vector<land_xyz> work(static_cast<size_t>(n));
    for (int t = 0; t < nt; ++t) {
        if (t == ref || !has_config(t, land)) continue;
        copy_points(work.data(), land_matrix[t][land].points, n);
        land_xyz* p = work.data();
        if (!present(p[L1]) || !present(p[L2])) {
            warnem(formatted("Taxon %i (%s) has a missing entry for a registration point --can't align it", t,
                             taxon_name(t)));
            continue;
        }
        double dt = land_distance(p[L1], p[L2], 2);
        if (dt == 0) {
            warnem(formatted("Taxon %i (%s) has its two registration points at one place --can't align it", t,
                             taxon_name(t)));
            continue;
        }
        double s = dref / dt;
        for (int i = 0; i < n; ++i)
            if (present(p[i])) {
                p[i].x *= s;
                p[i].y *= s;
            }
        double aref = aref0;
        double at = std::atan2(p[L2].y - p[L1].y, p[L2].x - p[L1].x);
        if (at > 0 && aref < 0) aref += TWO_PI_BASELINE;
        if (aref > 0 && at < 0) at += TWO_PI_BASELINE;
        turn_about_origin(p, n, aref - at);
        double dx = r[L1].x - p[L1].x, dy = r[L1].y - p[L1].y;
        for (int i = 0; i < n; ++i)
            if (present(p[i])) {
                p[i].x += dx;
                p[i].y += dy;
            }
        write_back(t, land, p, n);
    }
}

// Repeated medians over the matched pairs: the scale (ratio of reference to
// taxon distances) and the angle (difference of directions, whose medians
// are taken on the circle). Pairs whose
// points coincide in either configuration give no value; a pair without
// values is left out of the outer median. ok is false when nothing is left.
double repeated_median(const std::vector<land_xyz>& rp, const std::vector<land_xyz>& tp, bool angles, bool& ok)
{
    size_t m = rp.size();
    std::vector<double> outer, inner;
    for (size_t i = 0; i < m; ++i) {
        inner.clear();
        for (size_t j = 0; j < m; ++j) {
            if (j == i) continue;
            double dr = land_distance(rp[i], rp[j], 2), dt = land_distance(tp[i], tp[j], 2);
            if (dr == 0 || dt == 0) continue;
            if (!angles) {
                inner.push_back(dr / dt);
                continue;
            }
            double ar = std::atan2(rp[j].y - rp[i].y, rp[j].x - rp[i].x);
            double at = std::atan2(tp[j].y - tp[i].y, tp[j].x - tp[i].x);
            inner.push_back(ar - at);
        }
        if (!inner.empty()) outer.push_back(angles ? circular_median(inner) : median_of(inner));
    }
    ok = !outer.empty();
    if (!ok) return 0.0;
    return angles ? circular_median(outer) : median_of(outer);
}

void pairwise_realign(int reference, int land)
{
    if (landims[land] == 3) errmsg("Sorry, cannot realign 3D characters with RFTRA");
    int ref = usable_reference(reference, land);
    if (ref < 0) return;
    int n = gnumrecs[land];
    const land_xyz* r = land_matrix[ref][land].points;
    std::vector<land_xyz> work(static_cast<size_t>(n)), rp, tp;
    std::vector<double> dx, dy;
    for (int t = 0; t < nt; ++t) {
        if (t == ref || !has_config(t, land)) continue;
        copy_points(work.data(), land_matrix[t][land].points, n);
        land_xyz* p = work.data();
        rp.clear();
        tp.clear();
        for (int i = 0; i < n; ++i)
            if (present(r[i]) && present(p[i])) {
                rp.push_back(r[i]);
                tp.push_back(p[i]);
            }
        if (rp.size() < 2) {
            warnem(formatted("Taxon %i (%s) shares fewer than two landmarks with the reference --can't align it", t,
                             taxon_name(t)));
            continue;
        }
        bool ok = true;
        if (allow_sizing) {
            double s = repeated_median(rp, tp, false, ok);
            if (ok && std::isfinite(s) && s > 0) {
                for (auto& q : tp) q = {q.x * s, q.y * s, q.z};
                for (int i = 0; i < n; ++i)
                    if (present(p[i])) {
                        p[i].x *= s;
                        p[i].y *= s;
                    }
            }
        }
        double theta = repeated_median(rp, tp, true, ok);
        if (ok && std::isfinite(theta)) {
            turn_about_origin(tp.data(), static_cast<int>(tp.size()), theta);
            turn_about_origin(p, n, theta);
        }
        dx.clear();
        dy.clear();
        for (size_t i = 0; i < rp.size(); ++i) {
            dx.push_back(rp[i].x - tp[i].x);
            dy.push_back(rp[i].y - tp[i].y);
        }
        double sx = median_of(dx), sy = median_of(dy);
        for (int i = 0; i < n; ++i)
            if (present(p[i])) {
                p[i].x += sx;
                p[i].y += sy;
            }
        write_back(t, land, p, n);
    }
}

// --- random moves ------------------------------------------------------------------------------

// The progress total of count steps for each of the selected
// configurations; a total beyond an int is refused before any work.
int work_total(int count, int selected, const char* what)
{
    if (selected > 0 && count > INT_MAX / selected)
        errmsg(formatted("Too many %s (at most %i for %i configurations)", what, INT_MAX / selected, selected));
    return count * selected;
}

void progress_step()
{
    poll_stop();
    dildit(workdone, worktodo, "Aligning");
    ++workdone;
}

void randomize_alignments(int land, int cycles, double yscale, double xscale, double turnscale)
{
    int n = 0;
    for (int t = 0; t < nt && !n; ++t) n = land_matrix[t][land].numpoints;
    if (!n) return;
    gcurconf = land;
    working_copy wc(nt, n);
    for (int t = 0; t < nt; ++t)
        if (has_config(t, land)) copy_points(wc.give(t), land_matrix[t][land].points, n);
    fillcenterpts(nt, n);
    bool planar = landims[land] != 3;
    auto signed_draw = [](double v) { return riduda_rand() % 2 ? v : -v; };
    for (int c = 0; c < cycles; ++c) {
        progress_step();
        for (int t = 0; t < nt; ++t) {
            if (!tot_land_matrix[t].points) continue;
            if (planar) {
                double a = (riduda_rand() % 100) / ((1.0 / turnscale) * 10000);
                a = signed_draw(a);
                gir_y_tras(t, 0, 0, a);
                double v = (riduda_rand() % 3) * yscale / 20;
                v = signed_draw(v);
                if (v != 0) shift_entry(t, AXIS_Y, v, false);
                v = (riduda_rand() % 3) * xscale / 20;
                v = signed_draw(v);
                if (v != 0) shift_entry(t, AXIS_X, v, false);
            } else {
                for (int axis : {AXIS_X, AXIS_Y, AXIS_Z}) {
                    int k = riduda_rand() % 20;
                    if (riduda_rand() % 2) k = -k;
                    if (k) yira_table(axis, k, t);
                }
                for (int axis : {AXIS_X, AXIS_Y, AXIS_Z}) {
                    double s = (riduda_rand() % 50) / 10000.0;
                    if (s != 0) shift_entry(t, axis, s, true);
                }
            }
        }
    }
    for (int t = 0; t < nt; ++t)
        if (tot_land_matrix[t].points) write_back(t, land, tot_land_matrix[t].points, n);
}

// --- the Fermat triplet score and its adjusters ----------------------------------------------------

struct triplet {
    int first, second, third, node, land, n, dims;
};

land_xyz fermat_of(const land_xyz& a, const land_xyz& b, const land_xyz& c, int dims)
{
    land_xyz f = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
    dofermatpoint(dims, a, b, c, f, 1.0);
    return f;
}

double escor_fermat(int first, int second, int third, int land)
{
    int n = gnumrecs[land];
    if (n <= 0) return 0.0;
    int dims = landims[land] == 3 ? 3 : 2;
    const land_xyz* a = tot_land_matrix[first].points;
    const land_xyz* b = tot_land_matrix[second].points;
    const land_xyz* c = tot_land_matrix[third].points;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        land_xyz f = fermat_of(a[i], b[i], c[i], dims);
        sum += weight_of(land, i) *
               (land_distance(a[i], f, dims) + land_distance(b[i], f, dims) + land_distance(c[i], f, dims));
    }
    return sum;
}

void update_node(const triplet& T)
{
    const land_xyz* a = tot_land_matrix[T.first].points;
    const land_xyz* b = tot_land_matrix[T.second].points;
    const land_xyz* c = tot_land_matrix[T.third].points;
    land_xyz* v = tot_land_matrix[T.node].points;
    for (int i = 0; i < T.n; ++i) {
        land_xyz f = fermat_of(a[i], b[i], c[i], T.dims);
        v[i].x = f.x;
        v[i].y = f.y;
        if (T.dims == 3) v[i].z = f.z;
    }
}

// One triplet adjuster: moves `moving` (or both descendants when moving is
// -1) by a turn about `axis` (rotation true) or a shift along it.
int triplet_adjust(const triplet& T, double& score, int moving, bool rotation, int axis)
{
    int movers[2] = {moving < 0 ? T.first : moving, moving < 0 ? T.second : -1};
    entry_save s0(movers[0]);
    entry_save s1(movers[1] >= 0 ? movers[1] : movers[0]);
    auto restore = [&] {
        s0.restore();
        if (movers[1] >= 0) s1.restore();
    };
    auto displace = [&](double u) {
        for (int e : movers) {
            if (e < 0) continue;
            if (rotation) yira_new(axis, e, u);
            else shift_entry(e, axis, u, true);
        }
    };
    auto measure = [&] { return escor_fermat(T.first, T.second, T.third, T.land); };
    auto f = [&](double u) {
        displace(u);
        double v = measure();
        restore();
        return v;
    };
    auto probe = [&](int sign) {
        if (!rotation) return f(sign * 1e-7);
        for (int e : movers)
            if (e >= 0) yira_table(axis, sign * 19, e);
        double v = measure();
        restore();
        return v;
    };
    double q = 0;
    auto opposite = [&](int sign) { return rotation ? probe(sign) : f(sign * q); };
    auto steps = [&](double& fine, double& coarse) {
        if (rotation) {
            fine = q = probe_angle();
            coarse = step_angle();
            return;
        }
        coarse = coarse_shift(tot_land_matrix[movers[0]].points, tot_land_matrix[T.third].points, T.n, T.land, axis);
        fine = q = axis == AXIS_X ? coarse / 1000 : coarse / 100000;
    };
    auto keep = [&](double u) {
        displace(u);
        return measure();
    };
    int moved = line_search(score, f, probe, opposite, steps, keep);
    if (moved) update_node(T);
    return moved;
}

void recentre(const triplet& T)
{
    centre_of(T.first, T.n);
    centre_of(T.second, T.n);
}

void randomize_one(int e, double score)
{
    double step = score / 10;
    for (int i = 0; i < 4; ++i) {
        int r1 = riduda_rand() % 3;
        if (r1 == 0) gir_y_tras(e, 0, 0, -0.2);
        else if (r1 == 1) gir_y_tras(e, 0, 0, 0.2);
        double d = step;
        int r2 = riduda_rand() % 3;
        if (r2 == 0) {
            shift_entry(e, AXIS_Y, -step, false);
            d = -step;
        } else if (r2 == 1) {
            shift_entry(e, AXIS_Y, d, false);
        }
        int r3 = riduda_rand() % 3;
        if (r3 == 0) shift_entry(e, AXIS_X, -d, false);
        else if (r3 == 1) shift_entry(e, AXIS_X, d, false);
    }
}

double min_multiple_fermat(int first, int second, int ancestor, int node, int land)
{
    triplet T{first, second, ancestor, node, land, gnumrecs[land], landims[land] == 3 ? 3 : 2};
    size_t n = static_cast<size_t>(T.n > 0 ? T.n : 1);
    std::vector<land_xyz> keep_first(n), keep_second(n), keep_node(n);
    auto to_scratch = [&] {
        copy_points(keep_first.data(), tot_land_matrix[first].points, T.n);
        copy_points(keep_second.data(), tot_land_matrix[second].points, T.n);
        copy_points(keep_node.data(), tot_land_matrix[node].points, T.n);
    };
    auto from_scratch = [&] {
        copy_points(tot_land_matrix[first].points, keep_first.data(), T.n);
        copy_points(tot_land_matrix[second].points, keep_second.data(), T.n);
        copy_points(tot_land_matrix[node].points, keep_node.data(), T.n);
    };
    to_scratch();
    double best = escor_fermat(first, second, ancestor, land);
    int k = 0;
    bool solid = T.dims == 3;
    for (int a = 0; a <= ferm_azar; ++a) {
        if (a > 0) {
            randomize_one(first, best);
            randomize_one(second, best);
        }
        recentre(T);
        double cur = escor_fermat(first, second, ancestor, land);
        copy_points(tot_land_matrix[node].points, keep_node.data(), T.n);
        double prev = cur;
        for (;;) {
            poll_stop();
            int c = triplet_adjust(T, cur, -1, true, AXIS_Z);
            c += triplet_adjust(T, cur, -1, false, AXIS_X);
            c += triplet_adjust(T, cur, -1, false, AXIS_Y);
            recentre(T);
            if (solid) {
                c += triplet_adjust(T, cur, -1, true, AXIS_Y);
                c += triplet_adjust(T, cur, -1, true, AXIS_X);
                c += triplet_adjust(T, cur, -1, false, AXIS_Z);
                recentre(T);
            }
            for (int moving : {second, first}) {
                c += triplet_adjust(T, cur, moving, true, AXIS_Z);
                recentre(T);
                c += triplet_adjust(T, cur, moving, false, AXIS_X);
                c += triplet_adjust(T, cur, moving, false, AXIS_Y);
                if (solid) {
                    c += triplet_adjust(T, cur, moving, true, AXIS_X);
                    c += triplet_adjust(T, cur, moving, true, AXIS_Y);
                    c += triplet_adjust(T, cur, moving, false, AXIS_Z);
                }
                recentre(T);
            }
            if (k > iter_trip || c == 0) break;
            if (!(prev > 0)) break;
            double r = (prev - cur) / prev;
            prev = cur;
            if (r < 0.0005) break;
            ++k;
        }
        if (cur < best) {
            to_scratch();
            best = cur;
        } else {
            from_scratch();
        }
    }
    from_scratch();
    return best;
}

// --- tree alignment --------------------------------------------------------------------------

void set_level_values()
{
    static const int azar[5] = {0, 0, 0, 3, 5};
    static const int sweeps[5] = {1, 2, 4, 5, 7};
    int l = std::clamp(level, 0, 4);
    ferm_azar = azar[l];
    pertu_cada = iter_tree = iter_trip = sweeps[l];
}

// One landmark configuration scored on the working tree from the terminals'
// current positions; with copy_nodes the optimized positions of every node
// go into the working copy.
double evaluate(const short* wtree, bool copy_nodes)
{
    low_mark mark;
    keep_setting<unsigned char> no_weighting(dozolf, 0);
    loc_landpack(gcurconf, tot_land_matrix);
    landrandinit(-1);
    double total = 0;
    for (int p = 0; p < totpoints; ++p) {
        poll_stop();
        if (landlist[p].coords) total += landoptimize(wtree, landlist[p]);
    }
    if (copy_nodes) {
        int bound = wtree[nt];
        for (int v = 0; v < bound && v < nodz; ++v)
            for (int p = 0; p < totpoints && p < wc_points; ++p)
                if (landlist[p].coords && tot_land_matrix[v].points) tot_land_matrix[v].points[p] = landlist[p].coords[v];
    }
    landlist = nullptr;
    totpoints = 0;
    return total;
}

// Moves terminals of the working tree at random: up to three times a node is
// drawn and each terminal below it is turned and shifted.
void randomize_alignments_nodes(int land, int maxmoves, double scale, const std::vector<short>& picks,
                                double spread_x, double spread_y, double factor)
{
    gcurconf = land;
    int moves = riduda_rand() % maxmoves;
    std::vector<short> below;
    for (int m = 0; m < moves; ++m) {
        int v = picks[static_cast<size_t>(riduda_rand()) % picks.size()];
        below.clear();
        if (v < nt) {
            below.push_back(static_cast<short>(v));
        } else {
            std::vector<short> queue{static_cast<short>(v)};
            for (size_t i = 0; i < queue.size(); ++i)
                for (int d = lef[queue[i]]; d >= 0; d = sis[d]) {
                    if (d < nt) below.push_back(static_cast<short>(d));
                    else queue.push_back(static_cast<short>(d));
                }
        }
        for (short t : below) {
            int r1 = riduda_rand(), r2 = riduda_rand();
            double angle = scale * (r1 % 100) / (10000 / factor);
            if (r2 % 3 == 1) gir_y_tras(t, 0, 0, angle);
            else if (r2 % 3 == 0) gir_y_tras(t, 0, 0, -angle);
            int r3 = riduda_rand(), r4 = riduda_rand();
            double amount = (r3 % 10) * spread_x * scale / 20;
            if (r4 % 3 == 0) shift_entry(t, AXIS_Y, -amount, false);
            else if (r4 % 3 == 1) shift_entry(t, AXIS_Y, amount, false);
            int r5 = riduda_rand(), r6 = riduda_rand();
            amount = (r5 % 10) * spread_y * scale / 20;
            if (r6 % 3 == 0) shift_entry(t, AXIS_X, -amount, false);
            else if (r6 % 3 == 1) shift_entry(t, AXIS_X, amount, false);
        }
    }
}

int internal_nodes() { int k = 0; while (k < nodz && nodlist[k] >= nt) ++k; return k; }

int heuristic_on_a_tree(int treenum, int land)
{
    short* tree = gettre(treenum);
    if (!isbintree(tree)) errmsg("Reference tree for tree-alignment must be binary!");
    for (int t = 0; t < nt; ++t)
        if ((tree[t] != 0) != (taxact[t] != 0)) errmsg("For tree alignment, taxa in tree must match active taxa");
    int n = gnumrecs[land];
    std::vector<char> lacks(static_cast<size_t>(nt), 0);
    bool any_lacking = false;
    for (int t = 0; t < nt; ++t) {
        const land_config_rec& cell = land_matrix[t][land];
        int seen = 0;
        if (cell.points && cell.numpoints)
            for (int i = 0; i < n; ++i)
                if (cell.points[i].x > LAND_MISSING) ++seen;
        if (!seen) {
            lacks[static_cast<size_t>(t)] = 1;
            any_lacking = true;
        } else if (seen < n) {
            if (!warnd_4_missing)
                warnem("Some terminals have missing landmarks in some configuration(s).\n"
                       "Those cannot be aligned and will be skipped");
            warnd_4_missing = 1;
            return 0;
        }
    }
    set_level_values();
    const short* wtree = tree;
    int ntaxa = nt;
    if (any_lacking) {
        if (trees_in_mem >= maxtrees)
            errmsg("To align configurations with some missing taxa,\nyou need to increase max. trees");
        short* slot = mem_tree[trees_in_mem];
        std::memcpy(slot, tree, sizeof(short) * static_cast<size_t>(nodz));
        pruntaxa(slot, lacks.data());
        wtree = slot;
        ntaxa = 0;
        for (int t = 0; t < nt; ++t)
            if (tree[t] && !lacks[static_cast<size_t>(t)]) ++ntaxa;
    }
    mkoptlist(nodlist, wtree);
    nopolyinroot();
    std::vector<short> picks;
    for (int t = 0; t < nt; ++t)
        if (wtree[t]) picks.push_back(static_cast<short>(t));
    int nint = internal_nodes();
    std::vector<short> inner(nodlist, nodlist + nint);
    std::sort(inner.begin(), inner.end());
    picks.insert(picks.end(), inner.begin(), inner.end());

    working_copy wc(nodz, n);
    for (int v = 0; v < nodz; ++v) {
        land_xyz* p = wc.give(v);
        if (v < nt && has_config(v, land)) copy_points(p, land_matrix[v][land].points, n);
    }
    tot_land_matrix[0].numpoints = n;
    gcurconf = land;
    std::vector<land_xyz> best(wc.all_points().size());

    int base = -1;
    for (int t = 0; t < nt && base < 0; ++t)
        if (!lacks[static_cast<size_t>(t)]) base = t;
    double spread_x = 0, spread_y = 0;
    if (base >= 0 && n > 0) {
        const land_xyz& b = tot_land_matrix[base].points[n - 1];
        for (int t = 0; t < nt; ++t) {
            if (lacks[static_cast<size_t>(t)]) continue;
            const land_xyz& p = tot_land_matrix[t].points[n - 1];
            spread_x += 2 * std::fabs(b.x - p.x) / n;
            spread_y += 2 * std::fabs(b.y - p.y) / n;
        }
        spread_x /= ntaxa;
        spread_y /= ntaxa;
    }

    evaluate(wtree, true);
    fillcenterpts(nodz, n);
    for (int c = 0; c < ciclos; ++c) {
        progress_step();
        fillcenterpts(nodz, n);
        best = wc.all_points();
        double S0 = evaluate(wtree, false);
        if (c > 0) {
            randomize_alignments_nodes(land, 4, 20, picks, spread_x, spread_y, 1.0);
            evaluate(wtree, false);
        }
        for (int sweep = 0; sweep < pertu_cada; ++sweep) {
            evaluate(wtree, true);
            fillcenterpts(nodz, n);
            mkoptlist(nodlist, wtree);
            nint = internal_nodes();
            for (int pass = 0; pass < iter_tree; ++pass) {
                for (int i = 0; i < nint; ++i) {
                    int v = nodlist[i];
                    if (v == nt) continue;
                    int first = lef[v];
                    int second = sis[first];
                    min_multiple_fermat(first, second, wtree[v], v, land);
                }
                evaluate(wtree, true);
            }
        }
        double S1 = evaluate(wtree, false);
        if (!(S1 < S0)) {
            wc.all_points() = best;
            evaluate(wtree, false);
        }
    }
    evaluate(wtree, true);
    for (int t = 0; t < nt; ++t)
        if (wtree[t] && has_config(t, land)) write_back(t, land, tot_land_matrix[t].points, n);
    return 1;
}

// --- the command -------------------------------------------------------------------------------

enum align_method { M_TWOPOINT = 1, M_TREE = 2, M_PAIRLIN = 4, M_RFTRA = 8, M_RANDOM = 16 };

bool usable(int land)
{
    int n = gnumrecs[land];
    if (n < 1) return false;
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += weight_of(land, i);
    return sum != 0;
}

void size_warning()
{
    warnem("The size of the configurations will be modified (resulting\nscores will not be comparable to those from the "
           "original matrix)");
}

void skip_line(int land) { myp("\nConfiguration %i skipped. Weight for every landmark equal to zero\n", land); }

} // namespace

void initialize_ma_rota()
{
    for (int k = 1; k < 20; ++k) {
        double a = std::ldexp(1.0, -(k + 1));
        cosenos[k] = std::cos(a);
        senos[k] = std::sin(a);
        cosenos_neg[k] = std::cos(a);
        senos_neg[k] = -std::sin(a);
    }
}

void set_sizing_to(int flag) { allow_sizing = flag; }

int heuristic_alignment(int reference, int land)
{
    if (cosenos[1] == 0) initialize_ma_rota();
    global_conf = land;
    int ref = usable_reference(reference, land);
    if (ref < 0) return 0;
    if (landims[land] == 3) {
        TresD_aligner(ref, land);
        return 0;
    }
    int n = gnumrecs[land];
    gcurconf = land;
    working_copy wc(nodz, n);
    for (int v = 0; v < nodz; ++v) {
        land_xyz* p = wc.give(v);
        if (v < nt && has_config(v, land)) copy_points(p, land_matrix[v][land].points, n);
    }
    tot_land_matrix[0].numpoints = n;
    fillcenterpts(nt, n);
    for (int t = 0; t < nt; ++t) {
        if (t == ref || !has_config(t, land)) continue;
        if (allow_sizing) sizeado_3D(ref, t);
        heuristic42_all(ref, t, land);
    }
    for (int t = 0; t < nt; ++t)
        if (has_config(t, land)) write_back(t, land, tot_land_matrix[t].points, n);
    return 0;
}

// What one "lmrealign" command asks for. The switches "!" and "=" go straight
// to the file state (they hold for this command only); the settings of the
// tree method (cycles, level) are kept once the whole command is read.
struct realign_options {
    std::vector<scope_flags_rec> sel; // characters to align, by character number
    bool listed = false;              // sel was read from a scope after '/'
    int mask = 0;                     // the methods named, as M_ flags
    int reference = 0;                // reference taxon, "[taxon]"
    int L1 = -1, L2 = -1;             // landmarks of the 2-point registration, "(L1 L2)"
    int treenum = 0;                  // tree of the tree method
    int random_cycles = 0;            // cycles of random moves
    int cycles = -1, level = -1;      // settings of the tree method given, -1 when not
};

// "[taxon]": the taxon the others are aligned against.
static void read_reference(realign_options& o)
{
    gtnb();
    if (peep() == ']') errmsg("Reference taxon expected within brackets");
    gtnb();
    o.reference = rdtax();
    if (gtnb() != ']') errmsg("Closing brackets expected");
}

// "(L1 L2)": the landmarks of the 2-point registration, which it also selects.
static void read_two_landmarks(realign_options& o)
{
    gtnb();
    o.L1 = gtnu();
    if (o.L1 < 0) errmsg("Expected first landmark for 2-point registration ...");
    o.L2 = gtnu();
    if (o.L2 < 0) errmsg("Expected second landmark for 2-point registration ...");
    if (gtnb() != ')') errmsg("Expected closing parenthesis...");
    o.mask |= M_TWOPOINT;
}

// A word option, which may be abbreviated; a word that is none of them is
// passed over.
static void read_realign_keyword(realign_options& o)
{
    static const char* const keywords[] = {"cycles", "level", "rftra", "twopoint", "tree", "pairlin", "random"};
    rdcmd();
    const char* key = nullptr;
    for (const char* k : keywords)
        if (!brevcomp(cmdname, k)) {
            key = k;
            break;
        }
    if (!key) return;
    std::string word = key;
    if (word == "cycles") {
        int v = gtnu();
        if (v < 0) errmsg("Must give number of cycles of improvement/perturbation for tree-alignment");
        o.cycles = v;
        o.mask |= M_TREE;
    } else if (word == "level") {
        int v = gtnu();
        if (v < 0 || v > 4) errmsg("Must give level of throughness for tree-alignment (0-4)");
        o.level = v;
        o.mask |= M_TREE;
    } else if (word == "rftra") {
        o.mask |= M_RFTRA;
    } else if (word == "twopoint") {
        o.mask |= M_TWOPOINT;
    } else if (word == "tree") {
        int v = gtnu();
        isatree(v);
        o.treenum = v;
        o.mask |= M_TREE;
    } else if (word == "pairlin") {
        o.mask |= M_PAIRLIN;
    } else {
        int v = gtnu();
        if (v < 0) errmsg("Must give number of cycles of random moves!");
        o.random_cycles = v;
        o.mask |= M_RANDOM;
    }
}

// Reads the options up to ';' or to the '/' that opens the character scope
// (a '/' in first place ends the options without a scope).
static realign_options read_realign_options()
{
    realign_options o;
    o.sel.assign(static_cast<size_t>(nc > 0 ? nc : 1), 0);
    o.reference = outgroup;
    for (bool first_option = true;; first_option = false) {
        int c = peep();
        if (c == ';' || c == EOF) break;
        if (c == '/') {
            gtnb();
            if (!first_option) o.listed = read_scope(o.sel.data(), 0, nc, "character", charnames) != 0;
            break;
        }
        if (c == '!' || c == '=') {
            gtnb();
            (c == '!' ? allow_sizing : skip_angling) = 1;
        } else if (c == '[') {
            read_reference(o);
        } else if (c == '(') {
            read_two_landmarks(o);
        } else if (!isalpha(c)) {
            gtnb();
            myerr("Uknown option for realigning: %c", c);
        } else {
            read_realign_keyword(o);
        }
    }
    return o;
}

// Exactly one method, and only the switches that method takes.
static void validate_options(const realign_options& o)
{
    if (!o.mask) {
        if (allow_sizing) errmsg("Must specify some type of alignment: rftra or pairmin");
        errmsg("Must specify some type of alignment: rftra, twopoint, pairlin, tree, or random");
    }
    if (o.mask & (o.mask - 1)) errmsg("You cannot specify several types of alignment together!");
    if (allow_sizing && (o.mask & (M_TWOPOINT | M_TREE | M_RANDOM)))
        errmsg("You can change the size of configurations only in pairlin and rftra superimposition ");
    if (skip_angling && o.mask != M_PAIRLIN) errmsg("Rotations can be skipped only with \"pairlin\" option");
    if (o.mask == M_TWOPOINT) {
        // the two landmarks must be given, and be two
        if (o.L1 < 0 || o.L2 < 0) errmsg("Must give the two landmarks for 2-point registration, as (L1 L2)");
        if (o.L1 == o.L2) errmsg("The two landmarks for 2-point registration must be different");
    }
}

static int count_selected(const std::vector<scope_flags_rec>& sel)
{
    int count = 0;
    for (int c = 0; c < nc; ++c) count += sel[static_cast<size_t>(c)] > 0;
    return count;
}

// Without a scope every landmark character is chosen. Characters that are
// not landmark configurations, or have two landmarks or fewer, are dropped
// with one warning for each kind. Returns how many remain.
static int select_characters(realign_options& o)
{
    if (!o.listed)
        for (int c = 0; c < nc; ++c) o.sel[static_cast<size_t>(c)] = goestoland[c] >= 0;
    bool warned_type = false, warned_few = false;
    for (int c = 0; c < nc; ++c) {
        scope_flags_rec& s = o.sel[static_cast<size_t>(c)];
        if (s <= 0) {
            s = 0;
            continue;
        }
        if (goestoland[c] < 0) {
            if (!warned_type)
                warnem(formatted("Some characters (e.g. %i) are not landmark configurations; they will be skipped", c));
            warned_type = true;
            s = 0;
        } else if (gnumrecs[goestoland[c]] <= 2) {
            if (!warned_few)
                warnem(formatted("Some characters (e.g. %i) are configurations with only %i landmarks; they will be "
                                 "skipped",
                                 c, gnumrecs[goestoland[c]]));
            warned_few = true;
            s = 0;
        }
    }
    return count_selected(o.sel);
}

// Calls each(c, land) for every selected character c, with global_conf set
// to its landmark character land, which the measures read the weights of.
template <class F> static void for_each_selected(const realign_options& o, F each)
{
    for (int c = 0; c < nc; ++c) {
        if (o.sel[static_cast<size_t>(c)] <= 0) continue;
        int land = goestoland[c];
        global_conf = land;
        each(c, land);
    }
}

// Tree alignment. A character the tree method cannot align is dropped from
// the selection; returns how many were.
static int run_tree(realign_options& o, int selected)
{
    int skipped = 0;
    worktodo = work_total(ciclos, selected, "cycles of tree-alignment");
    for_each_selected(o, [&](int c, int land) {
        randinit();
        if (!usable(land)) {
            skip_line(land);
            return;
        }
        if (!heuristic_on_a_tree(o.treenum, land)) {
            o.sel[static_cast<size_t>(c)] = 0;
            ++skipped;
        }
    });
    erdil();
    short* tree = gettre(o.treenum);
    for (int t = 0; t < nt; ++t)
        if (!tree[t]) {
            myp("Note: only taxa included in tree %i were aligned\n", o.treenum);
            break;
        }
    return skipped;
}

static void run_random(const realign_options& o, int selected)
{
    randinit();
    worktodo = work_total(o.random_cycles, selected, "cycles of random moves");
    for (int c = 0; c < nc; ++c)
        if (o.sel[static_cast<size_t>(c)] > 0) randomize_alignments(goestoland[c], o.random_cycles, 0.1, 0.1, 3.0);
    erdil();
}

static void run_pairlin(const realign_options& o, int selected)
{
    worktodo = selected;
    bool warned = false;
    for_each_selected(o, [&](int, int land) {
        if (allow_sizing && !warned) size_warning();
        warned = true;
        progress_step();
        if (!usable(land)) {
            skip_line(land);
            return;
        }
        heuristic_alignment(o.reference, land);
    });
    erdil();
}

// Every character is checked just before it is moved, so an error leaves the
// characters before it already registered.
static void run_twopoint(const realign_options& o)
{
    for_each_selected(o, [&](int c, int land) {
        if (landims[land] == 3)
            myerr("Sorry, 2-point registration can only handle 2D landmark data; character %i is 3D", c);
        if (o.L1 >= gnumrecs[land]) myerr("No landmark  %i in character %i", o.L1, c);
        if (o.L2 >= gnumrecs[land]) myerr("No landmark  %i in character %i", o.L2, c);
        baseline_realign(o.reference, land, o.L1, o.L2);
    });
}

static void run_rftra(const realign_options& o, int selected)
{
    worktodo = selected;
    if (allow_sizing) size_warning();
    for_each_selected(o, [&](int c, int land) {
        if (landims[land] == 3) myerr("RFTRA can only handle 2D landmark data; character %i is 3D", c);
        progress_step();
        pairwise_realign(o.reference, land);
    });
    erdil();
}

// Runs the method chosen on the selected characters; returns how many the
// tree method dropped.
static int run_method(realign_options& o, int selected)
{
    workdone = 0;
    switch (o.mask) {
    case M_TREE: return run_tree(o, selected);
    case M_RANDOM: run_random(o, selected); break;
    case M_PAIRLIN: run_pairlin(o, selected); break;
    case M_TWOPOINT: run_twopoint(o); break;
    default: run_rftra(o, selected); break;
    }
    return 0;
}

static void report(const realign_options& o, int skipped)
{
    std::string text = formatted("Landmark matrix modified for %i configuration(s) ", count_selected(o.sel));
    switch (o.mask) {
    case M_TREE:
        text += formatted("by reference to tree %i\n", o.treenum);
        if (skipped) text += formatted("Note: %i configs. were skipped due to missing entries in some landmarks\n", skipped);
        break;
    case M_RANDOM: text += formatted("by %i cycles of random moves\n", o.random_cycles); break;
    case M_PAIRLIN: text += formatted("\nminimizing linear distances against taxon %s\n", taxon_name(o.reference)); break;
    case M_TWOPOINT: text += formatted("by two point registration on landmarks %i and %i\n", o.L1, o.L2); break;
    default: text += "with RFTRA against a reference taxon\n"; break;
    }
    myp("%s", text.c_str());
}

void lmrealigncom()
{
    nodaterror("realigning landmarks");
    if (!landnc) errmsg("No landmark characters in matrix");
    if (cosenos[1] == 0) initialize_ma_rota();
    wipetag(&opttag);
    wipetag(&schtag);
    randinit();
    warnd_4_missing = allow_sizing = skip_angling = 0;
    centerpts = nullptr;
    realign_options o = read_realign_options();
    validate_options(o);
    refuse_words_left();
    if (o.cycles >= 0) ciclos = o.cycles;
    if (o.level >= 0) level = o.level;
    int selected = select_characters(o);
    int skipped = run_method(o, selected);
    report(o, skipped);
}

#undef ALIGN_FILE_STATE
