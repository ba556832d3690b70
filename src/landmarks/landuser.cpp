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

// One selected landmark: its landmark number, its point within the
// configuration and its index in the per-landmark arrays.
struct land_ref {
    int j, p, i;
};

// The selection of one group after its value: characters (all when none is
// named) and, after '/', landmarks (all when none is named). other is set
// when a character that is not a landmark configuration was selected.
std::vector<land_ref> read_group_scope(bool& other)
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
    std::vector<land_ref> selected;
    for (int c = 0; c < nc; ++c) {
        if (chars[static_cast<size_t>(c)] <= 0) continue;
        if (!is_configuration(c)) {
            other = true;
            continue;
        }
        int j = goestoland[c];
        for (int p = 0; p < gnumrecs[j]; ++p)
            if (points[static_cast<size_t>(p)] > 0) selected.push_back({j, p, landstartpoint[j] + p});
    }
    return selected;
}

// Given once per command, when it is carried out.
void warn_other_characters(bool other)
{
    if (other) warnem("Some of the characters given are not landmark\nconfigurations. They will be ignored.");
}

// A group "=VALUE CHARACTERS [/ LANDMARKS]": its value and its landmarks.
struct value_group {
    double value;
    std::vector<land_ref> points;
};

// Groups until none follows; value() reads (and checks) one group's value.
std::vector<value_group> read_value_groups(const std::function<double()>& value, bool& other)
{
    std::vector<value_group> groups;
    while (peep() == '=') {
        gtnb();
        double v = value();
        groups.push_back({v, read_group_scope(other)});
    }
    return groups;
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

// A keyword whose groups store a number, or -1 for '*', into *values; ';'
// lists what shown gives for each landmark (from the packed records when
// packed is set).
land_action read_user_values(const char* heading, double** values, bool packed, double (*shown)(int i))
{
    need_landmarks();
    if (peep() == ';')
        return [=] {
            if (packed) optimization_records();
            list_values(heading, shown);
        };
    bool other = false;
    std::vector<value_group> groups = read_value_groups(number_or_star, other);
    return [=] {
        warn_other_characters(other);
        for (const value_group& g : groups)
            for (const land_ref& r : g.points) (*values)[r.i] = g.value;
        release_memories();
    };
}

// The minima of the selected landmarks found by searches, on the data packed
// for a search with only the landmark configurations active: each landmark
// in turn is the only one that counts (weight 1, factor 1), and a Wagner tree
// swapped by TBR gives its minimum. Returns false when the user stopped it.
bool set_searched_user_minima(const std::vector<land_ref>& selected)
{
    std::vector<char> wanted(static_cast<size_t>(totlands), 0);
    for (const land_ref& r : selected) wanted[static_cast<size_t>(r.i)] = 1;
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

land_action read_land_weights()
{
    return read_user_values("lmark wts ", &landuserwts, false,
                            [](int i) { return landuserwts[i] < 0 ? 1.0 : landuserwts[i]; });
}

land_action read_land_factors()
{
    return read_user_values("lmark factors ", &landuserfactors, true, [](int i) { return landlist[i].factor; });
}

land_action read_user_rescaling()
{
    need_landmarks();
    bool other = false;
    std::vector<value_group> groups = read_value_groups(
        [] {
            if (peep() == '*') {
                gtnb();
                return -1.0;
            }
            double value = gtdouble();
            if (!(value > 0)) errmsg("Rescaling factor must be greater than 0");
            return value;
        },
        other);
    return [=] {
        warn_other_characters(other);
        if (groups.empty()) {
            release_memories();
            return;
        }
        optimization_records();
        // the automatic factors of the packing, for '*'
        std::vector<double> automatic(static_cast<size_t>(totlands));
        for (int i = 0; i < totlands; ++i) automatic[static_cast<size_t>(i)] = landlist[i].factor;
        // a rescaled x that would read as missing refuses the rescaling first
        std::vector<double> scale(static_cast<size_t>(totlands), 1.0);
        for (const value_group& g : groups)
            for (const land_ref& r : g.points)
                scale[static_cast<size_t>(r.i)] *= g.value > 0 ? g.value : automatic[static_cast<size_t>(r.i)];
        for (const value_group& g : groups)
            for (const land_ref& r : g.points)
                for (int t = 0; t < nt; ++t) {
                    const land_config_rec& cell = land_matrix[t][r.j];
                    if (cell.numpoints && !land_missing(cell.points[r.p]))
                        check_land_x(cell.points[r.p].x * scale[static_cast<size_t>(r.i)], t, land_character(r.j),
                                     r.p, "Cannot rescale:");
                }
        if (did_searched_minima)
            for (int i = 0; i < totlands; ++i)
                if (landusermins[i] >= 0) landusermins[i] = -3.0;
        for (const value_group& g : groups)
            for (const land_ref& r : g.points) {
                double F = g.value > 0 ? g.value : automatic[static_cast<size_t>(r.i)];
                landuserfactors[r.i] = 1.0;
                for (int t = 0; t < nt; ++t) {
                    land_config_rec& cell = land_matrix[t][r.j];
                    if (!cell.numpoints) continue;
                    land_xyz& pt = cell.points[r.p];
                    if (land_missing(pt)) continue;
                    pt.x *= F;
                    pt.y *= F;
                    pt.z *= F;
                }
            }
        release_memories();
    };
}

void all_land_minima_to_redo(int why)
{
    if (!landusermins) return;
    for (int i = 0; i < totlands; ++i)
        if (landusermins[i] >= 0) landusermins[i] = why ? -3.0 : -2.0;
}

namespace {

// One group of "usmin": a value, the minima on a tree, or minima by searches.
struct minima_group {
    enum { value, tree, search } kind = value;
    double number = -1;
    int t = -1;
    std::vector<land_ref> points;
};

// The listing: the minima as the packing takes them, under implied weighting
// with only the landmark configurations active.
void list_minima()
{
    characters_back saved;
    saved.landmarks_only();
    dozolf = 1;
    optmem();
    std::vector<double> minima(static_cast<size_t>(totlands));
    for (int i = 0; i < totlands; ++i) minima[static_cast<size_t>(i)] = landlist[i].minimum;
    saved.restore();
    list_values("lmark usmin ", [&](int i) { return minima[static_cast<size_t>(i)]; });
}

void set_minima(const std::vector<minima_group>& groups, bool other)
{
    characters_back saved;
    saved.landmarks_only();
    dozolf = 0;
    warn_other_characters(other);
    minima_search search;
    for (const minima_group& g : groups) {
        std::vector<int> selected;
        for (const land_ref& r : g.points) selected.push_back(r.i);
        if (g.kind == minima_group::search) {
            search.start();
            if (!set_searched_user_minima(g.points)) return;
        } else if (g.kind == minima_group::tree) {
            minima_from_tree(g.t, selected);
        } else {
            for (int i : selected) landusermins[i] = g.number;
            did_searched_minima = 0;
        }
    }
}

} // namespace

land_action read_land_minima()
{
    need_landmarks();
    if (peep() == ';') return list_minima;
    std::vector<minima_group> groups;
    bool used_tree = false, used_search = false, other = false;
    const char* apart = "Cannot use search and tree scores together\n(use separate \"lmark usmin\" commands)";
    while (peep() == '=') {
        gtnb();
        minima_group g;
        int c = peep();
        if (c == '!') {
            gtnb();
            if (used_tree) errmsg(apart);
            if (trees_in_mem == maxtrees) errmsg("To calculate minimum, there must be space in memory for at least one tree");
            used_search = true;
            g.kind = minima_group::search;
        } else if (c == '(') {
            gtnb();
            int t = gtnu();
            isatree(t);
            if (gtnb() != ')') errmsg("Expected closing parenthesis");
            if (used_search) errmsg(apart);
            // the tree is optimized with implied weighting off
            {
                keep_setting<unsigned char> plain(dozolf, 0);
                check_taxon_composition(mem_tree[t]);
            }
            nopolyinroot(mem_tree[t]);
            used_tree = true;
            g.kind = minima_group::tree;
            g.t = t;
        } else {
            g.number = number_or_star();
        }
        g.points = read_group_scope(other);
        groups.push_back(std::move(g));
    }
    return [=] { set_minima(groups, other); };
}

land_action read_connections()
{
    need_landmarks();
    int c = get_a_config();
    int previous = -1;
    std::vector<int> pairs;
    while (peep() != ';') {
        if (static_cast<int>(pairs.size()) >= 2 * LAND_MAX_CONNECTIONS)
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
        pairs.push_back(base + from);
        pairs.push_back(base + to);
        previous = to;
    }
    return [=] {
        warnem("Connections have effect only on diagrams\nCommand driven versions do not display diagrams.\n"
               "Connections will be read but ignored.");
        std::copy(pairs.begin(), pairs.end(), reinterpret_cast<int*>(connectlist));
        numuserconnexs = static_cast<int>(pairs.size() / 2);
    };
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

land_action read_usambchoices()
{
    need_landmarks();
    if (peep() == ';') return display_usambchoices;
    // each character set, with its choice, in the order given
    std::vector<std::pair<int, int>> settings;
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
                if (chars[static_cast<size_t>(c)] > 0) settings.emplace_back(c, choice);
        if (peep() == '/') gtnb();
        if (peep() == ';') break;
        // a separator between groups
        if (!axis_letter(peep()) && peep() != '*') gtnb();
    }
    return [=] {
        for (const auto& [c, choice] : settings) usambchoice[c] = choice;
        if (settings.empty()) warnem("No characters were set for ambiguity");
        else myp("Ambiguity choices set");
        newln();
        release_memories();
    };
}
