// Hierarchies of characters declared by their names ("sup_" superordinates
// with states absent/present, "sub_" dependents), their checks and display,
// and their recoding into one step-matrix character ("smatrix &") and back
// ("smatrix |"). A converted superordinate keeps the record of its former
// costs in contmin (gain + 1024 x loss), of its former step-matrix flag and
// weight in contlen (flag + 2 x weight), and its number of states in contmax.
#include "data/hierarchy.h"
#include "data/cnames.h"
#include "data/costs.h"
#include "data/data.h"
#include "data/usermin.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Recodes a structure and the qualities that depend on it as one step-matrix character, and undoes
// that from records kept in the character itself. Roles come from the names alone; recognize()
// checks the whole set and fills the links of a hierarchy object, which lives only for one
// conversion. Superordinates are then converted from the lowest level up, because an upper level
// combines the finished states of the levels below. For each one the minimum and costs are worked
// out from the old settings before its cells, costs and weight are overwritten. The undo finds the
// dependents again by name and decodes each record.
constexpr int MAX_SUBORDS = 5;
constexpr size_t MAX_NAMES_TEXT = 4998;

// Examples: "sup_wing" is TOP_SUP, "sub_wing_color" DEPENDENT, and "sub_wing_sup_vein" MID_SUP,
// since it depends on the wing and has dependents of its own. An inner "_sub_", or any marker
// inside a "sup_" name, gives BAD_NAME.
enum role_kind { NO_ROLE, TOP_SUP, DEPENDENT, MID_SUP, BAD_NAME };

bool hierarchy_is_continuous(int c) { return charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE; }
bool hierarchy_is_landmark(int c) { return charcodes[c].type == LANDMARK_TYPE; }

// A text shorter than the prefix fails at its closing null, so the loop does not run past its end.
// An empty prefix matches everything, which is why callers with optional text test for emptiness
// first.
bool begins_nocase(const char* text, const char* prefix)
{
    for (; *prefix; ++prefix, ++text)
        if (tolower(static_cast<unsigned char>(*text)) != tolower(static_cast<unsigned char>(*prefix))) return false;
    return true;
}

// Position of a marker ("_sup_" or "_sub_") from the prefix's '_' on, when at
// least two characters follow it; -1 otherwise.
int marker_at(const char* name, const char* marker)
{
    int len = static_cast<int>(strlen(name));
    // The scan starts at 3 because the '_' that ends "sup_" or "sub_" may also open the marker:
    // "sub_sup_main" has "_sup_" at position 3.
    for (int i = 3; i + 5 + 2 <= len; ++i)
        if (begins_nocase(name + i, marker)) return i;
    return -1;
}

// Continuous and landmark characters never take part, whatever their names. Since the role is
// worked out from the name at each call, it stays the same after a conversion as long as the
// character's own name is kept.
role_kind role_of(int c)
{
    if (hierarchy_is_continuous(c) || hierarchy_is_landmark(c) || !charnames || !charnames[c]) return NO_ROLE;
    const char* n = charnames[c];
    if (strlen(n) < 5) return NO_ROLE;
    bool sup = begins_nocase(n, "sup_"), sub = begins_nocase(n, "sub_");
    if (!sup && !sub) return NO_ROLE;
    int at_sup = marker_at(n, "_sup_"), at_sub = marker_at(n, "_sub_");
    if (sup) return at_sup < 0 && at_sub < 0 ? TOP_SUP : BAD_NAME;
    if (at_sub >= 0) return BAD_NAME;
    return at_sup < 0 ? DEPENDENT : MID_SUP;
}

// The key that dependents' names begin with (after their "sub_").
const char* key_of(int c)
{
    const char* n = charnames[c];
    if (role_of(c) == TOP_SUP) return n + 4;
    // For "sub_wing_sup_vein" the marker is at 8, so the key starts at 13: "vein". The name as a
    // whole still begins with "wing" after its "sub_", which ties it to the level above.
    return n + marker_at(n, "_sup_") + 5;
}

// The name as the display shows it: after "sup_" or "_sup_" for a
// superordinate, after "sub_" for a dependent (a lower-level name on which
// nothing depends included).
const char* shown_name(int c, bool superordinate)
{
    if (superordinate && role_of(c) == MID_SUP) return key_of(c);
    return charnames[c] + 4;
}

const char* hierarchy_state_name(int c, int s)
{
    // A null result means that the state has no name or that no names exist; callers use it both
    // as a test for unnamed states and to end their loops.
    if (!statenames || !statenames[c] || s >= maxstate) return nullptr;
    return statenames[c][s];
}

// State 0 is absence and state 1 presence, so a gain is read from row 0 and a loss from row 1.
// Without a step matrix both count as 1.
int gain_of(const charcode_rec& r) { return r.sankoff && r.costs ? r.costs[0][1] : 1; }
int loss_of(const charcode_rec& r) { return r.sankoff && r.costs ? r.costs[1][0] : 1; }

// The links between levels for one run. depends_on holds the superordinate or -1; is_primary is 0
// for a plain character, 1 for a superordinate waiting to be converted and negative once it is
// converted; leads_to_primaries counts the lower superordinates that must still be converted
// first.
struct hierarchy {
    std::vector<int> depends_on, is_primary, leads_to_primaries;
    std::vector<int> inapplist;
    int skipped = 0;

    hierarchy() : depends_on(static_cast<size_t>(nc), -1), is_primary(static_cast<size_t>(nc), 0),
                  leads_to_primaries(static_cast<size_t>(nc), 0) {}

    int& dep(int c) { return depends_on[static_cast<size_t>(c)]; }
    int& prim(int c) { return is_primary[static_cast<size_t>(c)]; }

    // Returns false for a character that is simply not a usable superordinate, which is then
    // passed over, but raises an error when the state names fit and the costs or the number of
    // states do not.
    static bool supnames_ok(int k)
    {
        const char* absent = hierarchy_state_name(k, 0);
        const char* present = hierarchy_state_name(k, 1);
        if (!absent || !present || !*absent || !*present) return false;
        // The state name is given as the prefix, so abbreviations pass: "abs" and "PRES" are
        // accepted, "absence" is not.
        if (!begins_nocase("absent", absent) || !begins_nocase("present", present)) return false;
        const charcode_rec& r = charcodes[k];
        // The gain is later stored modulo 1024, so a larger one could not be recovered by the
        // undo. The test below that the loss does not exceed the gain keeps the loss within the
        // same bound.
        if (r.sankoff && gain_of(r) > 1000) myerr("Cannot convert transformation costs over 1000 (char. %i)", k);
        if (r.nstates > 2)
            myerr("Character %i (%s) has too many states (must be \nonly \"absent\"/\"present\"). Cannot convert.", k,
                  charnames[k]);
        if (r.sankoff && gain_of(r) < loss_of(r))
            myerr("Conversion requires that gaining structure costs more than losing it!\nCharacter %s (%i) has gain/loss "
                  "%i/%i",
                  charnames[k], k, gain_of(r), loss_of(r));
        return true;
    }

    static bool all_states_named(int b)
    {
        int n = charcodes[b].nstates;
        for (int s = 0; s < n; ++s)
            if (!hierarchy_state_name(b, s)) return false;
        return true;
    }

    static bool is_b_sub_of_a(int a, int b, bool active_only)
    {
        if (a == b || (active_only && !charcodes[b].active)) return false;
        role_kind rb = role_of(b);
        if (rb != DEPENDENT && rb != MID_SUP) return false;
        // The match is on the bare beginning of the name, without a separator: with the key
        // "wing", both "sub_wing_color" and "sub_wingspan" depend on it.
        if (!begins_nocase(charnames[b] + 4, key_of(a))) return false;
        if (!all_states_named(b))
            myerr("Character %i (%s) has some unnamed states\n(all states must be named to convert). Cannot convert.", b,
                  charnames[b]);
        return true;
    }

    static void cell_states_text(int c, uint32_t cell)
    {
        int n = fmems(cell), k = 0;
        for (int s = 0; s < 32; ++s) {
            if (!(cell >> s & 1)) continue;
            if (k) myp(", ");
            if (k && k == n - 1) myp("or ");
            const char* name = hierarchy_state_name(c, s);
            myp("\"%s\"", name ? name : "?");
            ++k;
        }
    }

    // Checks that no taxon has a quality scored for a structure it lacks. A slash is refused
    // first, because it separates the components in the compound state names.
    static void is_subord_ok(int sup, int sub)
    {
        bool slash = strchr(charnames[sub], '/') != nullptr;
        for (int s = 0; s < maxstate && !slash; ++s)
            if (const char* n = hierarchy_state_name(sub, s)) slash = strchr(n, '/') != nullptr;
        if (slash)
            myerr("To merge inapplicables, character and state names \ncan't contain slahes (\"/\") --slashes are used "
                  "todelimit components in compound state names. Pleasechange names for char. %s (%i)",
                  charnames[sub], sub);
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = cellof(t, sub);
            if (cell == MISSING) continue;
            uint32_t above = cellof(t, sup);
            // The superordinate must be known and include "present": a cell with both states
            // passes, but a missing one is refused as soon as the dependent is scored.
            if (above != MISSING && (above & 2)) continue;
            // Both silencing settings are lifted so that the details of the failing taxon reach
            // the user; the guards put them back when the block is left.
            keep_setting<unsigned char> loud(silent, 0);
            keep_setting<unsigned char> loud_too(tmpsilent, 0);
            myp("Taxon %i (%s):\n", t, taxname[t]);
            myp("  Character %i (%s) is scored as ", sub, charnames[sub]);
            cell_states_text(sub, cell);
            myp("\n  ...but\n");
            myerr("  character %i (%s) is not scored as \"present\"\nCan't convert.", sup, charnames[sup]);
        }
    }

    void recognize()
    {
        for (int c = 0; c < nc; ++c) {
            // A second conversion would overwrite the record of the original costs with those of
            // the combined matrix, so a converted character is left alone and only counted.
            if (converted_hierarchy(c)) {
                char text[100];
                snprintf(text, sizeof text, "Character %i is already converted to Sankoff; it will be skipped", c);
                warnem(text);
                ++skipped;
                continue;
            }
            role_kind r = role_of(c);
            if (r == NO_ROLE || r == DEPENDENT) continue;
            if (r == BAD_NAME) {
                {
                    keep_setting<unsigned char> loud(silent, 0);
                    keep_setting<unsigned char> loud_too(tmpsilent, 0);
                    myp("Only valid types of character names are:\n\n       sup_primary, sub_secondary\n\n      or\n\n "
                        "      sub_primary, sub_main_sup_secondary, sub_tertiary\n\n    ");
                }
                myerr("Character %i is named %s\n", c, charnames[c]);
            }
            if (!supnames_ok(c)) continue;
            std::vector<int> subs;
            for (int b = 0; b < nc; ++b) {
                if (!is_b_sub_of_a(c, b, false)) continue;
                // A character may have only one superordinate, so the dependents form trees. A
                // link found earlier in the outer loop makes this an error.
                if (dep(b) >= 0)
                    myerr("\nCharacter %i (%s) can depend at most on a character; it cannot\ndepend on both %i (%s) and %i "
                          "(%s)\nPlease fix character names... ",
                          b, charnames[b], dep(b), charnames[dep(b)], c, charnames[c]);
                if (static_cast<int>(subs.size()) == MAX_SUBORDS)
                    myerr("Maximum is %i subordinations (chars. %s with %s)", MAX_SUBORDS, charnames[c], charnames[b]);
                subs.push_back(b);
            }
            if (subs.empty()) continue;
            long product = 1;
            for (int b : subs) {
                is_subord_ok(c, b);
                dep(b) = c;
                product *= charcodes[b].nstates;
            }
            // One state is reserved for absence, so the product must stay below the bits of a
            // cell: with a celldim of 4, 31 combinations fit and 32 do not. A lower superordinate
            // counts here with its states before conversion, hence the second test in
            // auto_inappsank().
            if (product >= 8 * celldim)
                myerr("Combining characters subordinate to %i (%s)\nresults in too many states (%li, current max. is "
                      "%i).\nCannot convert. Sorry.\n",
                      c, charnames[c], product + 1, 8 * celldim);
            inapplist.push_back(c);
            prim(c) = 1;
        }
        // Counted in a pass of its own, because a superordinate's link upwards may be set only
        // after its own turn in the loop above.
        for (int s : inapplist)
            if (dep(s) >= 0) ++leads_to_primaries[static_cast<size_t>(dep(s))];
    }

    // The dependents of s: plain ones first, then converted lower levels.
    std::vector<int> dependents(int s)
    {
        std::vector<int> out;
        for (int pass = 0; pass < 2; ++pass)
            for (int b = 0; b < nc; ++b)
                if (dep(b) == s && ((pass == 0) == (prim(b) == 0))) out.push_back(b);
        return out;
    }

    int top_of(int s)
    {
        while (dep(s) >= 0) s = dep(s);
        return s;
    }

    // Prints a complex as a tree from its top; called with depth 0 for a middle level it prints
    // nothing, since that level appears inside the display of its top. Converted levels are shown
    // as absent/present and not with their combined states.
    void show(int k, int depth)
    {
        auto indent = [](int units) {
            for (int i = 0; i < units; ++i) joinem("  ");
        };
        role_kind r = role_of(k);
        if (!depth) {
            if (r != TOP_SUP) return;
            joinem("Combining:\n");
        }
        indent(depth + 1);
        myp("%s (char. %i)\n", shown_name(k, prim(k) != 0), k);
        if (!prim(k)) {
            for (int s = 0; s < maxstate && hierarchy_state_name(k, s); ++s) {
                indent(depth + 2);
                myp("%s\n", hierarchy_state_name(k, s));
            }
            return;
        }
        indent(depth + 2);
        myp("absent\n");
        indent(depth + 2);
        myp("present\n");
        for (int b : dependents(k))
            if (!prim(b)) show(b, depth + 2);
        for (int b : dependents(k))
            if (prim(b)) show(b, depth + 2);
    }
};

// Summed minimum steps of superordinate s before its conversion.
long summed_minimum(hierarchy& h, int s, const std::vector<int>& subs)
{
    const charcode_rec& r = charcodes[s];
    int top = h.top_of(s);
    bool top_absent = cellof(outgroup, top) == 1;
    long m = static_cast<long>(r.weight) * r.minsteps;
    for (int k : subs) {
        const charcode_rec& d = charcodes[k];
        m += static_cast<long>(d.weight) * d.minsteps;
        if (!top_absent) continue;
        if (h.prim(k) < 0) {
            int former_gain = static_cast<int>(d.contmin) % 1024;
            int former_weight = static_cast<int>(d.contlen) >= 2 ? static_cast<int>(d.contlen) / 2 : 1;
            m += static_cast<long>(former_gain) * former_weight;
        } else if (d.sankoff && h.dep(s) < 0)
            m += static_cast<long>(d.weight) * d.costs[0][1];
        else
            m += d.weight;
    }
    if (h.dep(s) < 0 && gain_of(r) != loss_of(r) && cellof(outgroup, s) == 1) m += gain_of(r) - loss_of(r);
    return m;
}

// Appends the names of the combined states in the order of their numbers, counting like an
// odometer whose last dependent turns fastest. With states red, blue and round, square it gives
// red/round, red/square, blue/round, blue/square. There must be at least one dependent, which
// recognize() ensures.
void compound_names(int s, const std::vector<int>& subs, std::string& text)
{
    std::vector<int> digit(subs.size(), 0);
    bool mid = role_of(s) == MID_SUP;
    for (;;) {
        text += ' ';
        // A middle level puts its key before each state name, so that its absence reads
        // "vein_absent" when it becomes a component of a name one level higher.
        if (mid) {
            text.append(key_of(s));
            text.push_back('_');
        }
        for (size_t k = 0; k < subs.size(); ++k) {
            if (k) text += '/';
            const char* n = hierarchy_state_name(subs[k], digit[k]);
            text += n ? n : "?";
        }
        if (text.size() > MAX_NAMES_TEXT) errmsg("New name(s) too long");
        size_t k = subs.size();
        while (k > 0) {
            --k;
            if (++digit[k] < charcodes[subs[k]].nstates) break;
            digit[k] = 0;
            if (!k) return;
        }
    }
}

// The costs a conversion gives superordinate r (its own settings before the
// conversion), in a row-major n x n matrix of wide numbers, with the weight
// it keeps: weighted sums of the dependents' costs may pass what a cost holds,
// and are checked before anything changes.
struct combined_costs {
    std::vector<long> m;
    int weight = 1;
    bool sankoff = false;
    long largest() const
    {
        long top = 0;
        for (long v : m) top = v > top ? v : top;
        return top;
    }
};

combined_costs costs_of_conversion(const charcode_rec& r, int n, const std::vector<std::vector<int>>& rows,
                                   const std::vector<int>& subs, int addasbin)
{
    combined_costs out;
    out.m.assign(static_cast<size_t>(n) * static_cast<size_t>(n), 0);
    auto at = [&](int u, int v) -> long& { return out.m[static_cast<size_t>(u) * static_cast<size_t>(n) + static_cast<size_t>(v)]; };
    long ws = r.weight, rem = 0;
    for (int k : subs) rem += charcodes[k].weight;
    // When the dependents' weights do not divide by the structure's weight, that weight moves into
    // the costs and the character gets weight 1. With weight 2 and dependents weighing 3 in all,
    // the remainder is 1 and a gain of 1 becomes 2.
    rem %= ws;
    bool was_sankoff = r.sankoff != 0;
    long gain = was_sankoff ? r.costs[0][1] : 1;
    long loss = r.costs[1][0];
    out.weight = r.weight;
    out.sankoff = was_sankoff;
    if (rem) {
        gain *= ws;
        loss *= ws;
        out.sankoff = true;
        out.weight = 1;
        ws = 1;
    } else if (!was_sankoff)
        gain = loss = 1;
    // Losing the structure costs the same from every combined state: its qualities vanish with it
    // and add no steps.
    for (int u = 1; u < n; ++u) at(u, 0) = loss;
    long biggest = 1, biggest_single = 0;
    // Cost of one dependent's change before weighting: its own matrix, the distance between the
    // states if additive, otherwise 1. From state 0 to 2 an additive character gives 2.
    auto dep_cost = [&](int k, int a, int b) -> long {
        const charcode_rec& d = charcodes[k];
        if (d.sankoff) return d.costs[a][b];
        if (d.additive) return std::labs(static_cast<long>(a - b));
        return 1;
    };
    for (int u = 1; u < n; ++u)
        for (int v = 1; v < n; ++v) {
            if (u == v) continue;
            long sum = 0;
            for (size_t k = 0; k < subs.size(); ++k) {
                int a = rows[static_cast<size_t>(u)][k], b = rows[static_cast<size_t>(v)][k];
                if (a == b) continue;
                long c = dep_cost(subs[k], a, b);
                if (c > biggest_single) biggest_single = c;
                sum += static_cast<long>(charcodes[subs[k]].weight) * c;
            }
            if (sum > biggest) biggest = sum;
            at(u, v) = sum;
        }
    bool converted_dep = false, plain_nonadd = true;
    for (int k : subs) {
        const charcode_rec& d = charcodes[k];
        if (d.sankoff && d.contmin >= 0) converted_dep = true;
        if (d.sankoff || d.additive) plain_nonadd = false;
    }
    // The weighted costs of the qualities are summed before they are divided by
    // the structure's weight: the remainder test above makes the plain sum
    // divide exactly.
    for (int u = 1; u < n; ++u) {
        long g = gain;
        // A dependent that is itself a combined character has gains that differ between its
        // states, so the cost of arising is summed separately for each target state.
        if (converted_dep) {
            long qualities = 0;
            for (size_t k = 0; k < subs.size(); ++k) {
                const charcode_rec& d = charcodes[subs[k]];
                int st = rows[static_cast<size_t>(u)][k];
                long e = st ? d.costs[0][st] : (d.sankoff && d.contmin >= 0 ? d.costs[1][0] : 1);
                qualities += d.weight * e;
            }
            // With every dependent unordered, the gain is the same for all combined states: a
            // structure gain of 1 and two qualities of weight 1 give 3.
            g += qualities / ws;
        } else if (plain_nonadd) {
            long qualities = 0;
            for (int k : subs) qualities += charcodes[k].weight;
            g += qualities / ws;
        } else
            g = biggest / ws + (biggest_single > 1 ? (addasbin ? gain : 1 - gain) : gain);
        at(0, u) = g;
    }
    return out;
}

// Rewrites the column and the costs of superordinate s; rows[u][k] is the
// state of dependent k in combined state u (u from 1); costs are the
// conversion's costs, already checked against the largest cost.
void process_conversion(int s, int n, const std::vector<std::vector<int>>& rows, const std::vector<int>& subs,
                        const combined_costs& costs)
{
    charcode_rec& r = charcodes[s];
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = cellof(t, s);
        // Known absence is state 0 in both codings and a missing cell stays missing, so neither
        // needs rewriting.
        if (cell == 1 || cell == MISSING) continue;
        uint32_t out = (cell & 3) == 3 ? 1u : 0u;
        for (int u = 1; u < n; ++u) {
            bool fits = true;
            // A combined state is kept when each of its components is among the states scored for
            // that dependent. With two and three states, a first dependent scored 1 and a second
            // scored 0 or 2 leave combined states 4 and 6, a cell of 80.
            for (size_t k = 0; k < subs.size() && fits; ++k)
                fits = (cellof(t, subs[k]) >> rows[static_cast<size_t>(u)][k] & 1) != 0;
            if (fits) out |= 1u << u;
        }
        setcell(t, s, out);
    }
    int ws = r.weight, rem = 0;
    for (int k : subs) rem += charcodes[k].weight;
    rem %= ws;
    r.ancfixed = 1;
    bool was_sankoff = r.sankoff != 0;
    r.contlen = was_sankoff ? 1 : 0;
    int gain = was_sankoff ? r.costs[0][1] : 1;
    if (!was_sankoff) r.costs[0][1] = 1;
    int loss = r.costs[1][0];
    // A loss of 1 is left out of the record and read back as the default. Gain 3 with loss 1 is
    // stored as 3, gain 3 with loss 2 as 2051.
    r.contmin = gain + (loss != 1 ? 1024 * loss : 0);
    if (rem) {
        // The weight is recorded only when it is replaced by 1. A former matrix character of
        // weight 3 gets 1 + 2 x 3 = 7.
        r.contlen += 2 * ws;
        r.sankoff = 1;
        r.weight = 1;
    }
    // The matrix is written last, since the former gain and loss for the record are read from its
    // cells [0][1] and [1][0] above.
    for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v)
            r.costs[u][v] = static_cast<int16_t>(costs.m[static_cast<size_t>(u) * static_cast<size_t>(n) + static_cast<size_t>(v)]);
}

// Recounts the states from the cells and cuts the list of names after the last one seen. After a
// conversion active characters are passed over, so that a combined state found in no taxon keeps
// its number and name; after an undo active ones are recounted too.
void after_names_changed(bool active_only)
{
    ccodetag = 0;
    set_charcodes();
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if ((active_only && r.active) || hierarchy_is_continuous(c) || hierarchy_is_landmark(c) || !statenames || !statenames[c]) continue;
        uint32_t seen = 0;
        for (int t = 0; t < nt; ++t)
            if (cellof(t, c) != MISSING) seen |= cellof(t, c);
        r.nstates = static_cast<int16_t>(seen ? fhibix(seen) + 1 : 0);
        if (r.nstates < maxstate) statenames[c][r.nstates] = nullptr;
    }
}

bool asymmetric(const charcode_rec& r, int n)
{
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < a; ++b)
            if (r.costs[a][b] != r.costs[b][a]) return true;
    return false;
}

void release_for_conversion()
{
    wipetag(&schtag);
    wipetag(&opttag);
}

}  // namespace

// The record is positive only between conversion and undo, which sets it to -1. Continuous
// characters are excluded before the field is looked at.
bool converted_hierarchy(int c) { return !hierarchy_is_continuous(c) && charcodes[c].contmin > 0; }

void auto_inappsank()
{
    if (!cnamestag || !charnames) errmsg("Must name characters before combining inapplicables");
    if (!allow_sankoff) errmsg("Sankoff characters have not been allowed");
    bool search_minima = false;
    int addasbin = 1;
    // Options may be repeated and combined: '+' asks for a search of the minima, '-' returns to
    // the summed minimum, and '<' changes the gain for additive or step-matrix dependents.
    for (int c = peep(); c == '+' || c == '-' || c == '<'; c = peep()) {
        gtnb();
        if (c == '<') addasbin = 0;
        else search_minima = c == '+';
    }
    release_for_conversion();
    if (!ccodetag) set_charcodes();
    defined_ref = 0;
    hierarchy h;
    h.recognize();
    int converted = 0;
    // Repeats passes over the superordinates, converting those with no unconverted level below.
    // For "sup_wing" and "sub_wing_sup_vein" the vein goes first and the wing follows, at the
    // latest in the next pass.
    for (bool waited = true; waited;) {
        waited = false;
        bool progress = false;
        for (int s : h.inapplist) {
            if (h.prim(s) != 1) continue;
            if (h.leads_to_primaries[static_cast<size_t>(s)]) {
                waited = true;
                continue;
            }
            progress = true;
            bool mid = h.dep(s) >= 0;
            h.prim(s) = -1;
            std::vector<int> subs = h.dependents(s);
            long minimum = search_minima ? 0 : summed_minimum(h, s, subs);
            long product = 1;
            for (int k : subs) product *= charcodes[k].nstates;
            int n = static_cast<int>(product + 1);
            // Tested again because a converted lower level now has more than the two states
            // counted by recognize().
            if (n - 1 >= 8 * celldim)
                myerr("Combining characters subordinate to %i (%s)\nresults in too many states (%i, current max. is "
                      "%i).\nCannot convert. Sorry.\n",
                      s, charnames[s], n, 8 * celldim);
            std::vector<std::vector<int>> rows(static_cast<size_t>(n), std::vector<int>(subs.size(), 0));
            // State 0 is absence, so u - 1 is split into digits from the last dependent back. With
            // two and three states, u = 4 gives 3, that is digits 1 and 0, matching the order of
            // compound_names().
            for (int u = 1; u < n; ++u) {
                int v = u - 1;
                for (size_t k = subs.size(); k-- > 0;) {
                    int radix = charcodes[subs[k]].nstates;
                    rows[static_cast<size_t>(u)][k] = v % radix;
                    v /= radix;
                }
            }
            combined_costs costs = costs_of_conversion(charcodes[s], n, rows, subs, addasbin);
            if (costs.largest() > MAX_COST)
                myerr("Combining characters subordinate to %i (%s)\nresults in costs too large (%li, current max. is "
                      "%i).\nCannot convert. Sorry.\n",
                      s, charnames[s], costs.largest(), MAX_COST);
            if (report_status) h.show(s, 0);
            if (report_status && !mid) {
                joinem("  ");
                myp("Combined character has %i states\n", n);
            }
            std::string text = charnames[s];
            text.push_back(' ');
            if (mid) {
                text.append(key_of(s));
                text.push_back('_');
            }
            text.append("absent");
            compound_names(s, subs, text);
            if (mid) h.prim(s) -= static_cast<int>(subs.size());
            rename_character(s, text);
            process_conversion(s, n, rows, subs, costs);
            charcode_rec& r = charcodes[s];
            r.usermin = 1;
            r.sankoff = 1;
            r.recompute = 1;
            r.nstates = static_cast<int16_t>(n);
            r.contmax = n;
            if (!search_minima) r.minsteps = r.usermin = static_cast<int32_t>(minimum);
            r.asym = asymmetric(r, n);
            user_maxstate = 1;
            for (int k : subs) {
                charcode_rec& d = charcodes[k];
                // The costs of a converted lower level are now part of this matrix, so its former
                // flag and weight can return. Its contmin and contmax stay, so that the undo still
                // finds it converted.
                if (h.prim(k) < 0) {
                    int kept = static_cast<int>(d.contlen);
                    d.sankoff = static_cast<uint8_t>(kept & 1);
                    if (kept >= 2) d.weight = kept / 2;
                }
                d.active = 0;
            }
            if (mid) --h.leads_to_primaries[static_cast<size_t>(h.dep(s))];
            ++converted;
        }
        // A pass in which every remaining superordinate waits can never end by itself:
        // "sub_a1_sup_b1" and "sub_b1_sup_a1" would each wait for the other.
        if (waited && !progress) errmsg("Superordinate characters depend on each other in a cycle; cannot convert");
    }
    if (!converted) {
        myp("No conversions done%s\n", h.skipped ? " (some characters were already converted)" : "");
        return;
    }
    after_names_changed(true);
    if (search_minima) {
        keep_setting<unsigned char> quiet(silent, 7);
        autosearch_all_sank_minima();
    }
    myp("Converted %i character complexes (set to Sankoff, with\nproper costs; also changed matrix and character "
        "names).\n",
        converted);
}

// Each superordinate is rebuilt from its own record and cells, so the levels can be restored in
// any order. The dependents kept their cells during the conversion and only need to be made active
// again.
void undo_auto_inappsank()
{
    if (!cnamestag || !charnames || !allow_sankoff) return;
    release_for_conversion();
    int restored = 0;
    for (int c = 0; c < nc; ++c) {
        role_kind role = role_of(c);
        if (role != TOP_SUP && role != MID_SUP) continue;
        charcode_rec& r = charcodes[c];
        if (r.contmin < 1) continue;
        int record = static_cast<int>(r.contmin);
        // A record of 2051 gives gain 3 and loss 2; a record below 1024 holds no loss, which then
        // is 1.
        int gain = record % 1024, loss = record / 1024 ? record / 1024 : 1;
        r.costs[0][1] = static_cast<int16_t>(gain);
        r.costs[1][0] = static_cast<int16_t>(loss);
        r.contmin = -1;
        int kept = static_cast<int>(r.contlen);
        r.sankoff = static_cast<uint8_t>(kept & 1);
        if (kept >= 2) r.weight = kept / 2;
        r.contmax = 0;
        r.nstates = r.allstates = 2;
        r.usermin = 0;
        r.recompute = 1;
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = cellof(t, c);
            if (cell == 1 || cell == MISSING) continue;
            // Any combined state means that the structure is present: a cell of 80 becomes 2, and
            // 81, which also allows absence, becomes 3.
            setcell(t, c, cell & 1 ? 3u : 2u);
        }
        std::string names = charnames[c];
        names.append(" absent present");
        rename_character(c, names);
        r.asym = r.costs[0][1] != r.costs[1][0];
        // The links of the conversion no longer exist, so the dependents are found by the same
        // name match that recognize() uses.
        for (int b = 0; b < nc; ++b)
            if (b != c && (role_of(b) == DEPENDENT || role_of(b) == MID_SUP) && begins_nocase(charnames[b] + 4, key_of(c)))
                charcodes[b].active = 1;
        ++restored;
    }
    if (restored) after_names_changed(false);
    myp("%i character complexes set back to original form\n", restored);
}
