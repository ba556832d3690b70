// The landmark matrix: landmark blocks of "xread" read row by row, checked and
// laid out once the whole matrix is read, forgotten with the data (or after
// an error while they were read), configurations and landmarks named on the
// command line, and landmark blocks written back when the data are saved.
// Packing and optimization (landpack.cpp, landopt.cpp) read what is built here.
#include "landmarks/align.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "data/data.h"
#include "data/longline.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#define LANDDATA_FILE_STATE(X, A) \
    X(state, int, block_first_land, 0)                       /* landmark number at which the block being read begins */ \
    X(state, int, land_being_read, 0)                        /* landmark number of the configuration being read */ \
    X(state, int, tmpunkts_count, 0)                         /* points in the reading buffer */ \
    A(state, land_xyz, tmpunkts, [LAND_MAX_POINTS], {})      /* the configuration being read */
VUK_FILE_STATE(LANDDATA_FILE_STATE)

// --- reading ------------------------------------------------------------------------------

namespace {

[[noreturn]] void format_error(int dim)
{
    if (dim == 3)
        errmsg("Format for 3-dim landmark data:  X1,Y1,Z1  X2,Y2,Z2 ... Xn,Yn,Zn | (new character)");
    errmsg("Format for 2-dim landmark data:  X1,Y1  X2,Y2 ... Xn,Yn | (new character)");
}

// The next item of a landmark row: blanks, tabs and carriage returns are
// skipped (not newlines); a digit, '-', '.' or '/' stays in the input, a
// newline, '+', ',', '?' or '|' is taken; anything else is an error.
int scan()
{
    int c = gtch();
    while (c == ' ' || c == '\t' || c == '\r') c = gtch();
    if (isdigit(c) || c == '-' || c == '.' || c == '/') {
        ungtch();
        return c;
    }
    if (c == '\n' || c == '+' || c == ',' || c == '?' || c == '|') return c;
    char text[96];
    snprintf(text, sizeof text, "Found \"%c\" when expecting number or separator in block of landmarks", c);
    errmsg(text);
}

// One coordinate. A number must stand here: a separator or the end of the
// row in its place is a malformed point, not a coordinate of -1.
double read_number(int dim)
{
    int c = scan();
    bool negative = c == '-';
    if (negative) gtch();
    if (negative || c == '+') {
        do c = gtch();
        while (c == ' ' || c == '\t');
        ungtch();
    }
    if (!isdigit(c) && c != '.') format_error(dim);
    double v = gtdouble();
    return negative ? -v : v;
}

void first_landmark_row()
{
    put_hiseg_at = hisegis();
    usambchoice = zlo_alloc<int>(static_cast<uint32_t>(nc + 1));
    gnumrecs = zlo_alloc<int>(static_cast<uint32_t>(nc + 1));
    cumrecs = zlo_alloc<int>(static_cast<uint32_t>(nc + 1));
    goestoland = static_cast<int*>(fulloram(static_cast<uint32_t>((nc + 1) * sizeof(int))));
    landims = zlo_alloc<unsigned char>(static_cast<uint32_t>(nc + 1));
    connectlist = zlo_alloc<char>(24000);
    land_matrix = reinterpret_cast<land_config_rec**>(
        loray(static_cast<uint32_t>(nt), 10, sizeof(land_config_rec)));
    for (int t = 0; t < nt; ++t)
        for (int j = 0; j < 10; ++j) land_matrix[t][j] = {nullptr, 0};
    curmax_landchars = 10;
}

// Every row of the landmark matrix gets 10 more empty cells.
void grow_land_matrix()
{
    uint32_t rows = static_cast<uint32_t>(nt), old = static_cast<uint32_t>(curmax_landchars), wider = old + 10;
    char* block_end = reinterpret_cast<char*>(land_matrix[nt - 1] + old);
    land_config_rec** m;
    if (block_end + 8 > losegis() && block_end <= losegis())
        m = reinterpret_cast<land_config_rec**>(
            loralloc(reinterpret_cast<void**>(land_matrix), rows, old, wider, sizeof(land_config_rec)));
    else {
        m = reinterpret_cast<land_config_rec**>(loray(rows, wider, sizeof(land_config_rec)));
        for (int t = 0; t < nt; ++t) memcpy(m[t], land_matrix[t], old * sizeof(land_config_rec));
    }
    for (int t = 0; t < nt; ++t)
        for (uint32_t j = old; j < wider; ++j) m[t][j] = {nullptr, 0};
    land_matrix = m;
    curmax_landchars = static_cast<int>(wider);
}

void add_point(double x, double y, double z, int taxon)
{
    if (tmpunkts_count >= LAND_MAX_POINTS)
        myerr("Landmark configurations can hold at most %i points (taxon %s, config. %i)", LAND_MAX_POINTS,
              taxname[taxon], land_being_read);
    tmpunkts[tmpunkts_count++] = {x, y, z};
}

// The buffer becomes configuration land_being_read of the taxon; on the
// first row of a block it also defines the configuration.
void store_configuration(int& chr, int dim, int taxon, bool first_row)
{
    if (!first_row && land_being_read >= landnc)
        myerr("Taxon %s has more landmark configurations than the first row of its block", taxname[taxon]);
    land_config_rec& cell = land_matrix[taxon][land_being_read];
    cell.numpoints = tmpunkts_count;
    cell.points = hi_alloc<land_xyz>(static_cast<uint32_t>(tmpunkts_count));
    memcpy(cell.points, tmpunkts, sizeof(land_xyz) * static_cast<size_t>(tmpunkts_count));
    landims[land_being_read] = static_cast<unsigned char>(dim);
    if (first_row) {
        goestoland[chr] = land_being_read;
        charcode_rec& r = charcodes[chr];
        r.type = LANDMARK_TYPE;
        r.additive = 1;
        r.sankoff = 0;
        gnumrecs[land_being_read] = tmpunkts_count;
        ++landnc;
    }
    ++land_being_read;
    ++chr;
    tmpunkts_count = 0;
}

} // namespace

int read_landchars(int chr, int dim, int taxon, int rowinblock)
{
    now_reading_landata = 1;
    // at the base input a comma separates commands; inside a row it separates coordinates
    keep_setting<int> commas(doing_quotes, 1);
    commas_in_data = 1;
    if (!land_matrix) first_landmark_row();
    bool first_row = rowinblock <= 1;
    if (first_row) block_first_land = landnc;
    land_being_read = block_first_land;
    tmpunkts_count = 0;
    int c = scan();
    while (c != '\n') {
        if (first_row && landnc >= curmax_landchars) grow_land_matrix();
        if (c == '/') {
            gtch();
            c = scan();
        }
        if (c == '?') {
            add_point(LAND_MISSING, LAND_MISSING, LAND_MISSING, taxon);
            c = scan();
        } else if (isdigit(c) || c == '+' || c == '-' || c == '.') {
            double x = read_number(dim);
            check_land_x(x, taxon, chr, tmpunkts_count, nullptr);
            if (scan() != ',') format_error(dim);
            double y = read_number(dim);
            double z = 0.0;
            c = scan();
            if (dim == 3) {
                if (c != ',') format_error(dim);
                z = read_number(dim);
                c = scan();
            }
            add_point(x, y, z, taxon);
        }
        if ((c == '|' || c == '\n') && tmpunkts_count) {
            if (chr >= nc) errmsg("Too many landmark configurations (number of characters set too low?)");
            store_configuration(chr, dim, taxon, first_row);
        }
        if (c != '\n' && c != '?') c = scan();
    }
    ungtch();
    return chr;
}

void check_land_x(double x, int taxon, int chr, int point, const char* doing)
{
    if (land_x_held(x)) return;
    char text[300];
    snprintf(text, sizeof text,
             "%s%sTaxon %i (%s), char. %i, point %i: x coordinate %s %.10g, below %.0f, which marks a missing point",
             doing ? doing : "", doing ? " " : "", taxon, taxname[taxon], chr, point, doing ? "would become" : "is", x,
             LAND_LOWEST_X);
    errmsg(text);
}

int land_character(int j)
{
    for (int c = 0; c < nc; ++c)
        if (goestoland[c] == j) return c;
    return -1;
}

void reset_land_matrix()
{
    if (!landnc) {
        now_reading_landata = 0;
        return;
    }
    initialize_ma_rota();
    for (int j = 0; j < landnc; ++j) {
        int reference = 0;
        for (int t = 0; t < nt; ++t) {
            int n = land_matrix[t][j].numpoints;
            if (!n) continue;
            if (!reference) reference = n;
            else if (n != reference)
                myerr("\nLandmark data must contain the same number of points for each taxon,\nbut taxon %i (%s) has %i "
                      "points for char. %i (previous taxa have %i points)\n",
                      t, taxname[t], n, j, reference);
        }
        gnumrecs[j] = reference;
    }
    totlands = 0;
    for (int j = 0; j < landnc; ++j) {
        cumrecs[j] = totlands;
        totlands += gnumrecs[j];
    }
    landstartpoint = cumrecs;
    // The points move from the high end to one block at the low end; a taxon
    // without the configuration gets its points as missing ones.
    land_xyz* block = land_array<land_xyz>(static_cast<uint64_t>(nt) * static_cast<uint64_t>(totlands > 0 ? totlands : 1));
    for (int t = 0; t < nt; ++t)
        for (int j = 0; j < landnc; ++j) {
            land_config_rec& cell = land_matrix[t][j];
            land_xyz* to = block + static_cast<size_t>(t) * totlands + cumrecs[j];
            if (cell.numpoints) memcpy(to, cell.points, sizeof(land_xyz) * static_cast<size_t>(cell.numpoints));
            else
                for (int p = 0; p < gnumrecs[j]; ++p) to[p] = {LAND_MISSING, LAND_MISSING, LAND_MISSING};
            cell.points = to;
        }
    hiset(put_hiseg_at);
    uint32_t points = static_cast<uint32_t>(totlands > 0 ? totlands : 1);
    landuserwts = lo_alloc<double>(points);
    landusermins = lo_alloc<double>(points);
    landuserfactors = lo_alloc<double>(points);
    for (int i = 0; i < totlands; ++i) {
        landuserwts[i] = 1.0;
        landusermins[i] = -1.0;
        landuserfactors[i] = -1.0;
    }
    now_reading_landata = 0;
}

void erase_landmatrix()
{
    kill_all_threads();
    landnc = 0;
    land_matrix = nullptr;
}

void clear_landmark_input()
{
    if (!now_reading_landata) return;
    now_reading_landata = 0;
    land_matrix = nullptr;
    landnc = 0;
}

// --- names on the command line ------------------------------------------------------------

namespace {

// The first of names[first..end) (null entries skipped) that word names: a
// ':' prefix asks for a case-insensitive part of the name; with typo
// tolerance an unmatched name may be taken for the closest one. -1 if none.
int match_name(const char* word, char* const* names, int first, int end, const std::function<bool(int)>& usable)
{
    for (int i = first; i < end; ++i) {
        if (!usable(i) || !names[i]) continue;
        if (word[0] == ':' ? find_isinstring_all_low(names[i], word + 1) != 0 : !namediff(word, names[i])) return i;
    }
    if (word[0] != ':' && time_for_needwun())
        for (int i = first; i < end; ++i)
            if (usable(i) && names[i] && needwunsch_typo(word, names[i], "landmark configuration")) return i;
    return -1;
}

} // namespace

int get_a_config()
{
    if (isdigit(peep())) {
        int c = gtnu();
        isachar(c);
        if (!is_configuration(c)) myerr("Char. %i is not a landmark configuration!", c);
        return c;
    }
    if (peep() == ';' || !charnames) errmsg("Give a landmark configuration");
    getdastr();
    std::string word = cmdname;
    int c = match_name(word.c_str(), charnames, 0, nc, is_configuration);
    if (c < 0) errmsg("No landmark configuration called", word);
    return c;
}

int get_a_land(int chr)
{
    int points = gnumrecs[goestoland[chr]];
    if (isdigit(peep())) {
        int p = gtnu();
        if (p >= points) errmsg("Character", intvert(chr), "has only", intvert(points), "points");
        return p;
    }
    char** names = statenames ? statenames[chr] : nullptr;
    if (peep() == ';' || !names) {
        if (charnames && charnames[chr])
            myerr("Specify a landmark (0-%i) for config. %i (%s)", points - 1, chr, charnames[chr]);
        myerr("Specify a landmark (0-%i) for config. %i", points - 1, chr);
    }
    getdastr();
    std::string word = cmdname;
    int p = match_name(word.c_str(), names, 0, points, [](int) { return true; });
    if (p < 0) {
        if (charnames && charnames[chr])
            myerr("No landmark called %s in config. %i (%s)", word.c_str(), chr, charnames[chr]);
        myerr("No landmark called %s in config. %i", word.c_str(), chr);
    }
    return p;
}

char** named_single_landlist(const scope_flags_rec* selection)
{
    if (!statenames || !selection) return nullptr;
    int found = -1;
    for (int c = 0; c < nc; ++c) {
        if (selection[c] <= 0 || !is_configuration(c)) continue;
        if (found >= 0) return nullptr;
        found = c;
    }
    return found >= 0 ? statenames[found] : nullptr;
}

// --- writing -------------------------------------------------------------------------------

namespace {

// "%+.Nf" with the table precision in force.
std::string coordinate_format() { return "%+." + std::to_string(table_precision) + "f"; }

void point_text(long_line& row, const land_xyz& p, int dim, const std::string& format)
{
    if (land_missing(p)) {
        row.add("   ?   ");
        return;
    }
    char text[256];
    std::string f = "  " + format + "," + format;
    if (dim == 3) {
        f += "," + format;
        snprintf(text, sizeof text, f.c_str(), p.x, p.y, p.z);
    } else {
        snprintf(text, sizeof text, f.c_str(), p.x, p.y);
    }
    row.add(text);
}

// The position of node v in the record of point p of configuration j: the
// taxon's observed point, or where the last optimization put an internal node.
land_xyz node_point(int v, int j, int p)
{
    if (v < nt) return land_matrix[v][j].points[p];
    if (!opttag || !landlist) return {LAND_MISSING, LAND_MISSING, LAND_MISSING};
    const landpoint_rec& r = landlist[landstartpoint[j] + p];
    return r.coords ? r.coords[v] : land_xyz{LAND_MISSING, LAND_MISSING, LAND_MISSING};
}

// Writes characters first..end-1, all of dimension dim.
void write_landmark_run(int first, int end, int dim, int mode, const scope_flags_rec* charsel,
                        const scope_flags_rec* nodesel, const signed char* pointsel)
{
    auto char_taken = [&](int c) {
        if (!is_configuration(c)) return false;
        if (mode == '-' && !charcodes[c].active) return false;
        if (mode == '!' && charsel && charsel[c] < 1) return false;
        return true;
    };
    auto point_taken = [&](int j, int p) {
        int i = landstartpoint[j] + p;
        if (mode == '!' && pointsel && pointsel[i] < 1) return false;
        if (mode == '-' && landuserwts[i] == 0.0) return false;
        return true;
    };
    if (charsel) {
        bool any = false;
        for (int c = first; c < end && !any; ++c) any = charsel[c] >= 1;
        if (!any) return;
    }
    if (mode == '!' || mode == '-') {
        bool any = false;
        for (int c = first; c < end && !any; ++c) {
            if (!char_taken(c)) continue;
            int j = goestoland[c];
            for (int p = 0; p < gnumrecs[j] && !any; ++p)
                any = (!pointsel || mode != '!' || pointsel[landstartpoint[j] + p] >= 1) &&
                      landuserwts[landstartpoint[j] + p] > 0;
        }
        if (!any) return;
    }
    char text[64];
    snprintf(text, sizeof text, "&[ landmark %iD ] ", dim);
    tojoin(text);
    newln();
    std::string format = coordinate_format();
    int last = mode == '!' ? nodz : nt;
    for (int v = 0; v < last; ++v) {
        if (mode == '-' && (v >= nt || !taxact[v])) continue;
        if (mode == '!') {
            if (nodesel ? nodesel[v] != 1 : v >= nt) continue;
        }
        long_line row;
        if (v < nt) snprintf(text, sizeof text, "%-16s ", taxname_out(v));
        else snprintf(text, sizeof text, "HTU_%-12i ", v);
        row.add(text);
        for (int c = first; c < end; ++c) {
            if (!char_taken(c)) continue;
            int j = goestoland[c];
            bool wrote = false;
            for (int p = 0; p < gnumrecs[j]; ++p) {
                if (!point_taken(j, p)) continue;
                point_text(row, node_point(v, j, p), dim, format);
                wrote = true;
            }
            if (wrote && c != end - 1) row.add(" | ");
        }
        row.end();
    }
}

} // namespace

void display_block_of_landmarks(int first, int end, int mode, const scope_flags_rec* charsel,
                                const scope_flags_rec* nodesel, const signed char* pointsel)
{
    if (!landnc || !land_matrix) return;
    // one block per run of configurations of the same dimension
    int a = first;
    while (a < end) {
        int dim = is_configuration(a) ? landims[goestoland[a]] : 2;
        int b = a + 1;
        while (b < end && (!is_configuration(b) || landims[goestoland[b]] == dim)) ++b;
        write_landmark_run(a, b, dim, mode, charsel, nodesel, pointsel);
        a = b;
    }
}

namespace {

// One line per internal node of the tree in use (only node nodito when that
// is set): "HTU_" and the node, then n cells written by cell(row, k, v, format).
template <class Cell> void htu_table(const short* tree, int n, Cell cell)
{
    std::string format = coordinate_format();
    for (int v = nt; v < tree[nt]; ++v) {
        if (nodito != -1 && v != nodito) continue;
        long_line row;
        char text[64];
        snprintf(text, sizeof text, "HTU_%-8i ", v);
        row.add(text);
        for (int k = 0; k < n; ++k) cell(row, k, v, format);
        row.end();
    }
}

} // namespace

void display_htu_landmarks(const short* tree, int firstpoint, int npoints)
{
    if (!show_htus || !landlist) return;
    htu_table(tree, npoints, [&](long_line& row, int k, int v, const std::string& format) {
        int i = firstpoint + k;
        const landpoint_rec& r = landlist[i];
        if (k > 0 && landlist[i - 1].landchar != r.landchar) row.add(" | ");
        point_text(row, r.coords ? r.coords[v] : land_xyz{LAND_MISSING, 0, 0}, r.dims, format);
    });
}

void display_htu_copies(const short* tree, const land_xyz* positions, int copies, int dims)
{
    if (!show_htus) return;
    int first = nodito != -1 ? nodito : nt, span = nodito != -1 ? 1 : tree[nt] - nt;
    htu_table(tree, copies, [&](long_line& row, int k, int v, const std::string& format) {
        point_text(row, positions[static_cast<size_t>(k) * static_cast<size_t>(span) + static_cast<size_t>(v - first)],
                   dims, format);
    });
}

#undef LANDDATA_FILE_STATE
