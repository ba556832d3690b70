// Merging a matched pair of landmark configurations, taxon by taxon: a taxon
// scored in one data set only takes that configuration; two configurations
// that differ are superimposed (the second onto the first, size allowed to
// change) and, when they still differ, the user decides which coordinates
// the taxon keeps.
#include "dcomp/dcomp.h"
#include "dcomp/merge.h"
#include "data/data.h"
#include "landmarks/align.h"
#include "landmarks/land_state.h"
#include "shell/keep.h"
#include "shell/output.h"
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The bits of advise_realignment: a configuration missing from the first data
// set was taken from the second; aligning a differing pair left it about as
// far apart as before; the merged configurations should be aligned again
// (the only bit kept after the comparisons).
constexpr int copied_from_second = 1;
constexpr int realign_advised = 2;
constexpr int aligned_alike = 4;

int advise_realignment = 0;

bool any_present(const land_config_rec& r, int n)
{
    if (!r.points || !r.numpoints) return false;
    for (int i = 0; i < n; ++i)
        if (!land_missing(r.points[i])) return true;
    return false;
}

bool has_configuration(const land_config_rec& r) { return r.points && r.numpoints > 0; }

// The weighted sum of the distances between the landmarks present in both.
double distance(int land, const land_xyz* a, const land_xyz* b, int n)
{
    double sum = 0;
    bool three = landims[land] == 3;
    for (int i = 0; i < n; ++i) {
        if (land_missing(a[i]) || land_missing(b[i])) continue;
        double dx = a[i].x - b[i].x, dy = a[i].y - b[i].y, dz = three ? a[i].z - b[i].z : 0;
        double w = landuserwts ? landuserwts[landstartpoint[land] + i] : 1.0;
        sum += w * std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return sum;
}

void mark_land_diff(int c, unsigned char bits) { dcomp_tables.typeofdiff[static_cast<size_t>(c)] |= bits; }

// b aligned onto a in place, by the pairwise alignment of two configurations
// of landmark character land (the landmark matrix seen as two taxa meanwhile).
void align_pair(int land, std::vector<land_xyz>& a, std::vector<land_xyz>& b)
{
    int n = static_cast<int>(a.size());
    std::vector<land_config_rec> row0(static_cast<size_t>(curmax_landchars), land_config_rec{nullptr, 0});
    std::vector<land_config_rec> row1(row0);
    row0[static_cast<size_t>(land)] = {a.data(), n};
    row1[static_cast<size_t>(land)] = {b.data(), n};
    land_config_rec* rows[2] = {row0.data(), row1.data()};
    keep_setting<land_config_rec**> matrix(land_matrix, rows);
    keep_setting<int> taxa(nt, 2);
    keep_setting<int> nodes(nodz, 3);
    heuristic_alignment(0, land);
}

// 1 keep the first data set's coordinates, 2 take the second's (aligned).
int query_landmark_diffs(int c1)
{
    std::string q = pair_heading("Landmark", c1);
    char text[800];
    snprintf(text, sizeof text, "\nHave differences which can't be fixed realigning\nUse values of %s (y), or replace with %s (n)?",
             nam1pt, nam2pt);
    q += text;
    return read_answer(autoresponse_landmarks, "yn", q.c_str()) == 'n' ? 2 : 1;
}

}  // namespace

void reset_landmark_advice() { advise_realignment = 0; }
bool landmark_realignment_advised() { return advise_realignment & realign_advised; }

bool land_scored(int t, int c) { return has_configuration(land_matrix[t][goestoland[c]]); }

bool land_observed(int t, int l) { return any_present(land_matrix[t][l], gnumrecs[l]); }

int landisdiff(int t, int l1, int l2)
{
    int n = gnumrecs[l1];
    const land_config_rec& a = land_matrix[t][l1];
    const land_config_rec& b = land_matrix[t][l2];
    bool three = landims[l1] == 3;
    bool same = true;
    for (int i = 0; i < n && same; ++i) {
        const land_xyz& p = a.points[i];
        const land_xyz& q = b.points[i];
        if (land_missing(p) || land_missing(q)) continue;
        same = std::fabs(p.x - q.x) <= 0.0001 && std::fabs(p.y - q.y) <= 0.0001 && (!three || std::fabs(p.z - q.z) <= 0.0001);
    }
    if (same) return 0;
    set_sizing_to(1);
    std::vector<land_xyz> wa(a.points, a.points + n), wb(b.points, b.points + n);
    align_pair(l1, wa, wb);
    return distance(l1, wa.data(), wb.data(), n) < 0.001 ? 2 : 1;
}

void process_landmark_comparisons(int c1)
{
    int c2 = dcomp_tables.chartochar[static_cast<size_t>(c1)];
    int l1 = goestoland[c1], l2 = goestoland[c2];
    int n = gnumrecs[l1];
    set_sizing_to(1);
    int decision = 0;
    for (int t = 0; t < nt; ++t) {
        land_config_rec& a = land_matrix[t][l1];
        land_config_rec& b = land_matrix[t][l2];
        bool ha = has_configuration(a), hb = has_configuration(b);
        if (!ha && !hb) continue;
        if (!ha) {
            mark_land_diff(c1, 0x10);
            memcpy(a.points, b.points, sizeof(land_xyz) * static_cast<size_t>(n));
            a.numpoints = n;
            ++comp_landmiss;
            advise_realignment |= copied_from_second;
            continue;
        }
        if (!hb) {
            mark_land_diff(c2, 0x10);
            continue;
        }
        bool pa = any_present(a, n), pb = any_present(b, n);
        if (!pa && pb) {
            mark_land_diff(c1, 0x10);
            ++comp_landmiss;
            advise_realignment |= copied_from_second;
            memcpy(a.points, b.points, sizeof(land_xyz) * static_cast<size_t>(n));
            continue;
        }
        if (!pb) {
            if (pa) mark_land_diff(c2, 0x01);
            continue;
        }
        std::vector<land_xyz> wa(a.points, a.points + n), wb(b.points, b.points + n);
        double d0 = distance(l1, wa.data(), wb.data(), n);
        if (d0 < 0.001) continue;
        align_pair(l1, wa, wb);
        double d1 = distance(l1, wa.data(), wb.data(), n);
        if (d1 / d0 < 1.05) advise_realignment |= aligned_alike;
        ++comp_landmark;
        if (d1 < 0.001) continue;
        mark_land_diff(c1, 0x01);
        mark_land_diff(c2, 0x01);
        ++unsolvable_landiffs;
        if (!decision) decision = query_landmark_diffs(c1);
        // the aligned second configuration, placed on the first's frame
        if (decision == 2) {
            memcpy(a.points, wb.data(), sizeof(land_xyz) * static_cast<size_t>(n));
            advise_realignment |= realign_advised;
        }
        report_channels to_reports;
        myp("    Left as in %s\n", decision == 2 ? nam2pt : nam1pt);
    }
    if ((advise_realignment & copied_from_second) && (advise_realignment & aligned_alike))
        advise_realignment |= realign_advised;
    advise_realignment &= realign_advised;
}
