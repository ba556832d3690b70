// Values of single landmarks and single configurations set with "lmark":
// user weights ("wts"), user factors ("factors"), rescaling of the
// coordinates ("rescale"), user minima ("usmin"), connecting lines
// ("connect") and the order in which ties between candidate points are
// broken ("ambig"). Each value keyword lists its values as a command that
// sets them again, or reads groups "=VALUE CHARACTERS [/ LANDMARKS]".
#include "landmarks/landuser.h"
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "landmarks/landthreads.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "search/pack/handovers.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "shell/commands.h"
#include "shell/progress.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

namespace {

void release_memories()
{
    wipetag(&schtag);
    wipetag(&opttag);
}

// The packed records of the optimization memory (not those of a search).
void optimization_records()
{
    if (opttag) return;
    wipetag(&schtag);
    optmem();
}

// A value of a group: a number, or '*' (or nothing) for -1.
double number_or_star()
{
    if (peep() == '*') {
        gtnb();
        return -1.0;
    }
    return gtdouble();
}

// The selection of one group after its value: characters (all when none is
// named) and, after '/', landmarks (all when none is named). Calls take(i)
// for the index of every selected landmark of every selected configuration.
void read_group_scope(bool& warned, const std::function<void(int c, int p, int i)>& take)
{
    std::vector<scope_flags_rec> chars(static_cast<size_t>(nc));
    if (!read_scope(chars.data(), 0, nc, "character", charnames))
        for (int c = 0; c < nc; ++c) chars[static_cast<size_t>(c)] = 1;
    int most = 0;
    for (int c = 0; c < nc; ++c)
        if (chars[static_cast<size_t>(c)] > 0 && is_configuration(c) && gnumrecs[goestoland[c]] > most)
            most = gnumrecs[goestoland[c]];
    std::vector<scope_flags_rec> points(static_cast<size_t>(most > 0 ? most : 1), 1);
    if (peep() == '/') {
        gtnb();
        if (!read_scope(points.data(), 0, most, "point", named_single_landlist(chars.data())))
            for (auto& p : points) p = 1;
    }
    for (int c = 0; c < nc; ++c) {
        if (chars[static_cast<size_t>(c)] <= 0) continue;
        if (!is_configuration(c)) {
            if (!warned) warnem("Some of the characters given are not landmark\nconfigurations. They will be ignored.");
            warned = true;
            continue;
        }
        int j = goestoland[c];
        for (int p = 0; p < gnumrecs[j]; ++p)
            if (points[static_cast<size_t>(p)] > 0) take(c, p, landstartpoint[j] + p);
    }
}

// Groups until the command ends: value() reads one group's value, set()
// stores it for one landmark.
void read_groups(const std::function<void()>& value, const std::function<void(int c, int p, int i)>& set)
{
    bool warned = false;
    while (peep() == '=') {
        gtnb();
        value();
        read_group_scope(warned, set);
    }
}

// The listing, as a command that sets the values again.
void list_values(const char* heading, const std::function<double(int i)>& value)
{
    myp("%s", heading);
    newln();
    for (int c = 0; c < nc; ++c) {
        if (!is_configuration(c)) continue;
        int j = goestoland[c], on_line = 0;
        for (int p = 0; p < gnumrecs[j]; ++p) {
            myp("  =%-2.3f %3i/%-3i  ", value(landstartpoint[j] + p), c, p);
            if (++on_line == 4) {
                newln();
                on_line = 0;
            }
        }
        if (on_line) newln();
    }
    myp(";");
    newln();
}

void need_landmarks()
{
    if (!landnc || !landuserwts) errmsg("No landmark data read!");
}


// The minima of the selected landmarks from tree t: each optimized on the
// tree with every weighting factor off.
void minima_from_tree(int t, const std::vector<int>& selected)
{
    const short* tree = mem_tree[t];
    check_taxon_composition(tree);
    optimization_records();
    tplotmem();
    mkoptlist(nodlist, tree);
    nopolyinroot();
    keep_setting<int> plain(showing_multi_points, 1);
    int last_char = -1;
    for (int i : selected) {
        landpoint_rec& rec = landlist[i];
        if (rec.matchar != last_char || threads_to_use) landrandinit(-1);
        last_char = rec.matchar;
        if (!rec.coords) continue;
        double factor = rec.factor;
        rec.factor = 1.0;
        double s = landoptimize(tree, rec);
        rec.factor = factor;
        landusermins[i] = s;
    }
}

} // namespace

namespace {

// A keyword whose groups store a number, or -1 for '*', into values; ';'
// lists what shown gives for each landmark (from the packed records when
// packed is set).
void handle_user_values(const char* heading, double* values, bool packed, double (*shown)(int i))
{
    need_landmarks();
    if (peep() == ';') {
        if (packed) optimization_records();
        list_values(heading, shown);
        return;
    }
    double value = -1;
    read_groups([&] { value = number_or_star(); }, [&](int, int, int i) { values[i] = value; });
    release_memories();
}

// The minima of the selected landmarks found by searches, on the data packed
// for a search with only the landmark configurations active: each landmark
// in turn is the only one that counts (weight 1, factor 1), and a Wagner tree
// swapped by TBR gives its minimum. Returns false when the user stopped it.
bool set_searched_user_minima(const std::vector<int>& selected)
{
    std::vector<char> wanted(static_cast<size_t>(totlands), 0);
    for (int i : selected) wanted[static_cast<size_t>(i)] = 1;
    int todo = static_cast<int>(selected.size()), done = 0;
    // the packed search records: landmark a's points from schfirstrec[a]
    struct packed_point {
        landpoint_rec* rec;
        int index;   // in landusermins
    };
    std::vector<packed_point> points;
    for (int a = 0; a < actlandnc; ++a) {
        int j = goestoland[landischar[a]];
        for (int p = 0; p < schgnumrecs[a]; ++p) points.push_back({&landlist[schfirstrec[a] + p], landstartpoint[j] + p});
    }
    std::vector<double> userwt, factor;
    for (auto& pt : points) {
        userwt.push_back(pt.rec->userwt);
        factor.push_back(pt.rec->factor);
        pt.rec->userwt = 0;
        pt.rec->factor = 1.0;
    }
    int stopped_char = -1, stopped_point = -1;
    {
        keep_setting<unsigned char> quiet(report_status, 0);
        for (auto& pt : points) {
            if (!wanted[static_cast<size_t>(pt.index)]) continue;
            dildit(done, todo, "Calculating");
            pt.rec->userwt = 1.0;
            wagner(anx, ranseed);
            double score = tbrswap(anx, 0, 0);
            pt.rec->userwt = 0;
            if (userstop) {
                stopped_char = pt.rec->matchar;
                stopped_point = pt.rec->pointnum;
                break;
            }
            landusermins[pt.index] = score;
            ++done;
        }
    }
    for (size_t k = 0; k < points.size(); ++k) {
        points[k].rec->userwt = userwt[k];
        points[k].rec->factor = factor[k];
    }
    erdil();
    myp("Calculated minima for %i ", done);
    if (done != todo) myp("of %i ", todo);
    myp("landmarks");
    if (stopped_char >= 0) myp("\n(search interrupted on character %i, landmark %i)", stopped_char, stopped_point);
    newln();
    did_searched_minima = 1;
    return stopped_char < 0;
}

// The search bracket of the minima found by searches, closed however the
// command ends.
struct minima_search {
    bool open = false;
    void start()
    {
        if (open) return;
        static const command_rec row{"usmin", nullptr, CMD_SEARCH | CMD_KEEPS_TREES, nullptr, 0, nullptr};
        open = true;
        precheck(row, ';');
    }
    ~minima_search()
    {
        if (!open) return;
        end_of_search();
        wipetag_if_held(&schtag);
    }
};

} // namespace

void handle_land_weights()
{
    handle_user_values("lmark wts ", landuserwts, false, [](int i) { return landuserwts[i] < 0 ? 1.0 : landuserwts[i]; });
}

void handle_land_factors()
{
    handle_user_values("lmark factors ", landuserfactors, true, [](int i) { return landlist[i].factor; });
}

void handle_user_rescaling()
{
    need_landmarks();
    optimization_records();
    // the automatic factors of the packing, for '*'
    std::vector<double> automatic(static_cast<size_t>(totlands));
    for (int i = 0; i < totlands; ++i) automatic[static_cast<size_t>(i)] = landlist[i].factor;
    double value = -1;
    auto read_value = [&] {
        if (did_searched_minima)
            for (int i = 0; i < totlands; ++i)
                if (landusermins[i] >= 0) landusermins[i] = -3.0;
        if (peep() == '*') {
            gtnb();
            value = -1;
            return;
        }
        value = gtdouble();
        if (!(value > 0)) errmsg("Rescaling factor must be greater than 0");
    };
    auto rescale = [&](int c, int p, int i) {
        double F = value > 0 ? value : automatic[static_cast<size_t>(i)];
        landuserfactors[i] = 1.0;
        int j = goestoland[c];
        for (int t = 0; t < nt; ++t) {
            land_config_rec& cell = land_matrix[t][j];
            if (!cell.numpoints) continue;
            land_xyz& pt = cell.points[p];
            if (land_missing(pt)) continue;
            pt.x *= F;
            pt.y *= F;
            pt.z *= F;
        }
    };
    try {
        read_groups(read_value, rescale);
    } catch (...) {
        release_memories();
        throw;
    }
    release_memories();
}

void all_land_minima_to_redo(int why)
{
    if (!landusermins) return;
    for (int i = 0; i < totlands; ++i)
        if (landusermins[i] >= 0) landusermins[i] = why ? -3.0 : -2.0;
}

void handle_land_minima()
{
    need_landmarks();
    characters_back saved;
    saved.landmarks_only();
    if (peep() == ';') {
        dozolf = 1;
        optmem();
        std::vector<double> minima(static_cast<size_t>(totlands));
        for (int i = 0; i < totlands; ++i) minima[static_cast<size_t>(i)] = landlist[i].minimum;
        saved.restore();
        list_values("lmark usmin ", [&](int i) { return minima[static_cast<size_t>(i)]; });
        return;
    }
    dozolf = 0;
    minima_search search;
    bool used_tree = false, used_search = false;
    bool warned = false;
    while (peep() == '=') {
        gtnb();
        int c = peep();
        if (c == '!') {
            gtnb();
            if (used_tree) errmsg("Cannot use search and tree scores together\n(use separate \"lmark usmin\" commands)");
            if (trees_in_mem == maxtrees) errmsg("To calculate minimum, there must be space in memory for at least one tree");
            used_search = true;
            std::vector<int> selected;
            read_group_scope(warned, [&](int, int, int i) { selected.push_back(i); });
            search.start();
            if (!set_searched_user_minima(selected)) return;
            continue;
        }
        if (c == '(') {
            gtnb();
            int t = gtnu();
            isatree(t);
            if (gtnb() != ')') errmsg("Expected closing parenthesis");
            if (used_search) errmsg("Cannot use search and tree scores together\n(use separate \"lmark usmin\" commands)");
            used_tree = true;
            std::vector<int> selected;
            read_group_scope(warned, [&](int, int, int i) { selected.push_back(i); });
            minima_from_tree(t, selected);
            continue;
        }
        double value = number_or_star();
        read_group_scope(warned, [&](int, int, int i) { landusermins[i] = value; });
        did_searched_minima = 0;
    }
}

void define_connections()
{
    need_landmarks();
    numuserconnexs = 0;
    warnem("Connections have effect only on diagrams\nCommand driven versions do not display diagrams.\n"
           "Connections will be read but ignored.");
    int c = get_a_config();
    int previous = -1;
    int* pairs = reinterpret_cast<int*>(connectlist);
    while (peep() != ';') {
        if (numuserconnexs >= LAND_MAX_CONNECTIONS)
            errmsg("Sorry, cannot define more than", intvert(LAND_MAX_CONNECTIONS), "connecting lines");
        if (peep() == '/') {
            gtnb();
            c = get_a_config();
            previous = -1;
            continue;
        }
        int from;
        if (peep() == '-') {
            if (previous < 0) errmsg("Connections cannot start with \"-\"");
            from = previous;
        } else from = get_a_land(c);
        if (gtnb() != '-') errmsg("Landmarks to connect must be separated by \"-\"");
        int to = get_a_land(c);
        if (to == from) errmsg("Cannot connect a landmark", intvert(from), "with itself!");
        int base = landstartpoint[goestoland[c]];
        pairs[2 * numuserconnexs] = base + from;
        pairs[2 * numuserconnexs + 1] = base + to;
        ++numuserconnexs;
        previous = to;
    }
}

namespace {

bool axis_letter(int c) { return strchr("xyzXYZ", c) && c; }

// The letters of a choice, first letter in the lowest byte.
std::string choice_letters(int choice)
{
    std::string s;
    for (int b = 0; b < 3; ++b) {
        int ch = (choice >> (8 * b)) & 0xff;
        if (ch) s += static_cast<char>(ch);
    }
    return s;
}

} // namespace

void display_usambchoices()
{
    newln();
    myp("lmark ambig * . / ");
    for (int c = 0; c < nc; ++c) {
        if (!is_configuration(c) || !usambchoice[c]) continue;
        newln();
        myp("%s: %i", choice_letters(usambchoice[c]).c_str(), c);
    }
    newln();
    myp(";");
    newln();
}

void define_usambchoices()
{
    need_landmarks();
    if (peep() == ';') {
        display_usambchoices();
        return;
    }
    int settings = 0;
    std::vector<scope_flags_rec> chars(static_cast<size_t>(nc));
    while (axis_letter(peep()) || peep() == '*') {
        int ch = gtnb(), choice = 0;
        if (ch != '*') {
            bool used[3] = {false, false, false};
            for (int b = 0;; ++b) {
                int axis = tolower(ch) - 'x';
                if (used[axis]) myerr("Cannot set %c-coordinate again", tolower(ch));
                used[axis] = true;
                choice |= ch << (8 * b);
                if (b == 2 || !axis_letter(peep())) break;
                ch = gtnb();
            }
        }
        if (peep() == ':') gtnb();
        if (read_scope(chars.data(), 0, nc, "character", charnames))
            for (int c = 0; c < nc; ++c)
                if (chars[static_cast<size_t>(c)] > 0) {
                    usambchoice[c] = choice;
                    ++settings;
                }
        if (peep() == '/') gtnb();
        if (peep() == ';') break;
        // a separator between groups
        if (!axis_letter(peep()) && peep() != '*') gtnb();
    }
    if (!settings) warnem("No characters were set for ambiguity");
    else myp("Ambiguity choices set");
    newln();
    release_memories();
}
