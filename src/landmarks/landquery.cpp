// Landmark values other commands ask for: whether a point moves on a branch
// ("apo"), the landmark part of a branch's length ("blength") and of the cost
// of collapsing it, the factor, weight, largest distance, optimized
// coordinates and grid cell size of a landmark (scripting expressions), and
// the TPS export of a configuration with the ancestral configurations of a
// tree.
#include "landmarks/landquery.h"
#include "data/data.h"
#include "data/outnames.h"
#include "landmarks/fermat.h"
#include "landmarks/landmarks.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// The packed records of the optimization memory, when they are there.
bool records_ready() { return totlands && landlist && opttag; }

// Both ends of the branch of node observed in the record.
bool both_observed(const landpoint_rec& r, int node, int anc)
{
    return r.coords && !land_missing(r.coords[node]) && !land_missing(r.coords[anc]);
}

landpoint_rec& record_of(int c, int p) { return giveme_a_land_record(c, p); }

// "[C L" of a query: a character that is a landmark configuration and one of
// its landmarks (negative numbers refused).
void character_and_landmark(int& c, int& p)
{
    openbra();
    c = imacnu();
    isachar(c);
    if (!is_configuration(c)) errmsg("Character", intvert(c), "is not a landmark");
    p = imacnu();
    int points = gnumrecs[goestoland[c]];
    if (p < 0 || p >= points) errmsg("Only", intvert(points), "landmarks in char.", intvert(c));
}

} // namespace

landpoint_rec& giveme_a_land_record(int c, int p)
{
    if (!opttag && !schtag) optmem();
    if (!opttag) {
        wipetag(&schtag);
        optmem();
    }
    return landlist[landstartpoint[goestoland[c]] + p];
}

int is_land_point_an_apo(int node, int anc, int lc, int p)
{
    if (!records_ready()) return 0;
    const landpoint_rec& r = landlist[landstartpoint[lc] + p];
    if (!r.coords || r.coords[node].x == LAND_MISSING) return 0;
    const land_xyz &a = r.coords[node], &b = r.coords[anc];
    double d[3] = {std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)};
    for (int k = 0; k < r.dims; ++k)
        if (d[k] > min_coord_shif && d[k] > 1e-8) return 1;
    return 0;
}

namespace {

// The sum of part(record, distance) over the records of active characters
// observed at both ends of node's branch; 0 for the root.
template <class F> double over_branch(int node, const short* tree, F part)
{
    if (node == nt || !records_ready()) return 0;
    int anc = tree[node];
    double sum = 0;
    for (int i = 0; i < totpoints; ++i) {
        const landpoint_rec& r = landlist[i];
        if (!charcodes[r.matchar].active || !both_observed(r, node, anc)) continue;
        sum += part(r, land_distance(r.coords[node], r.coords[anc], r.dims));
    }
    return sum;
}

double weighted_distance(const landpoint_rec& r, double d) { return d * r.factor * charcodes[r.matchar].weight * r.userwt; }

} // namespace

double brlen_4_lands(int node, const short* tree) { return over_branch(node, tree, weighted_distance); }

double landcost_of_loosing_branch(int node, const short* tree)
{
    return over_branch(node, tree, [](const landpoint_rec& r, double d) {
        if (!dozolf) return weighted_distance(r, d);
        double h = r.indscore - r.minimum, K = konk;
        return r.weight * ((d + h) / (K + d + h) - h / (h + K)) * charcodes[r.matchar].weight;
    });
}

void keep_landmark_lengths(int on) { land_keep_lengths = on; }

double giveme_a_land_factor(int c, int p) { return record_of(c, p).factor; }

double giveme_a_land_wt(int c, int p)
{
    double w = landuserwts[landstartpoint[goestoland[c]] + p];
    return w < 0 ? 1.0 : w;
}

double giveme_a_land_maxptdist(int c, int p) { return record_of(c, p).maxdist; }

double land_coordinate(int c, int p, int n, int axis)
{
    const landpoint_rec& r = record_of(c, p);
    if (!r.coords) return LAND_MISSING;
    const land_xyz& x = r.coords[n];
    return axis == 'x' ? x.x : axis == 'y' ? x.y : x.z;
}

double land_cell_size(int c, int p, int axis)
{
    const landpoint_rec& r = record_of(c, p);
    double extent = axis == 'x' ? r.xmax - r.xmin : axis == 'y' ? r.ymax - r.ymin : r.zmax - r.zmin;
    return extent / divcells;
}

double giveme_a_coord(int axis)
{
    optmem();
    int c, p;
    character_and_landmark(c, p);
    int t = imacnu();
    isatree(t);
    int n = imacnu();
    if (n < 0 || n >= mem_tree[t][nt]) errmsg("No such node in tree", intvert(t));
    matchbra();
    return land_coordinate(c, p, n, axis);
}

double giveme_a_cellsize(int axis)
{
    optmem();
    int c, p;
    character_and_landmark(c, p);
    matchbra();
    return land_cell_size(c, p, axis);
}

void check_tps_export()
{
    if (!landnc) errmsg("No landmark data read!");
}

namespace {

void write_point(FILE* file, const land_xyz& p, int dims)
{
    fprintf(file, " %f %f ", p.x, p.y);
    if (dims == 3) fprintf(file, "%f", p.z);
    fprintf(file, "\n");
}

} // namespace

void save_a_tps_file(FILE* file)
{
    // The export writes into a temporary file that it discards after an
    // error, so that nothing partial is left.
    int c = isdigit(peep()) ? gtnu() : -1;
    if (c < 0 || c >= nc) errmsg("Specify character to save (no valid character specified)");
    if (!is_configuration(c)) myerr("Character %i is not a landmark configuration", c);
    int t = -1;
    if (isdigit(peep())) {
        t = gtnu();
        if (!trees_in_mem) errmsg("No trees in memory");
        if (t >= trees_in_mem) myerr("Specify tree to save (0-%i)", trees_in_mem - 1);
        optmem();
        packdownpass(mem_tree[t]);
    }
    int j = goestoland[c], points = gnumrecs[j], dims = landims[j];
    auto observed = [&](int x) {
        const land_config_rec& cell = land_matrix[x][j];
        if (!cell.numpoints) return false;
        for (int p = 0; p < points; ++p)
            if (cell.points[p].x > LAND_MISSING) return true;
        return false;
    };
    // the reader of TPS files tells specimens by name alone
    std::vector<written_name> names = names_written([](int x) { return std::string(taxname[x]); }, observed);
    if (t >= 0)
        for (int v = nt; v < mem_tree[t][nt]; ++v) names.push_back({"HTU_" + std::to_string(v), -1 - v});
    refuse_repeated_names(names, false);
    // a three-dimensional configuration is marked as such: "LM=" is read as two
    const char* mark = dims == 3 ? "LM3" : "LM";
    for (int x = 0; x < nt; ++x) {
        if (!observed(x)) continue;
        const land_config_rec& cell = land_matrix[x][j];
        fprintf(file, "%s=%i\n", mark, points);
        for (int p = 0; p < points; ++p) write_point(file, cell.points[p], dims);
        fprintf(file, "ID=%s\n", taxname[x]);
    }
    if (t >= 0) {
        const short* tree = mem_tree[t];
        for (int v = nt; v < tree[nt]; ++v) {
            fprintf(file, "%s=%i\n", mark, points);
            for (int p = 0; p < points; ++p) {
                const landpoint_rec& r = landlist[landstartpoint[j] + p];
                write_point(file, r.coords ? r.coords[v] : land_xyz{LAND_MISSING, LAND_MISSING, LAND_MISSING}, dims);
            }
            fprintf(file, "ID=HTU_%i\n", v);
        }
    }
    myp("Saved landmarks (config. %i) in TPS format", c);
    if (t >= 0) myp(",\nincluding ancestral configs. for tree %i", t);
    newln();
}
