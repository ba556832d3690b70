// Matching the characters of the combined data of a comparison and, for
// every matched pair, their states: the exact and approximate character
// passes, the state tables and state lists, and the reports of unmatched
// characters and states.
#include "dcomp/dcomp.h"
#include "data/data.h"
#include "landmarks/land_state.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/typo.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// Equal names score 1.0 without an alignment. When exact_names is set, or when either name is
// null, everything else scores 0.0, so callers that compare the result with a positive limit need
// no null test of their own.
double name_similarity(const char* a, const char* b, double limit)
{
    if (same_name(a, b)) return 1.0;
    if (exact_names || !a || !b) return 0.0;
    return needwunsch_cmp(a, b, nullptr, nullptr, limit);
}

// Null stands for three cases: no name table at all, a character without state names, and a state
// without a name. State numbers of 32 and above also give null, so loops may run past the last
// name but must not pass a negative number.
const char* match_state_name(int c, int s) { return statenames && statenames[c] && s < 32 ? statenames[c][s] : nullptr; }
// Turns an index into the combined data back into the character's number in the data set it came
// from, which is the number the reports and questions show.
int own_number(int c) { return isfromfirst(c) ? curtoora(c) : curtoorb(c); }
const char* match_chars_dashes = "                              --------------------     -------------------- \n";

// Indexed by combined character number. An entry holds the partner's combined number, or -1 while
// the character has none.
std::vector<int>& char_partners() { return dcomp_tables.chartochar; }

// Both directions are written together, so the partner can be looked up from either side. Setting
// only one would leave the other character open to a second match.
void pair_chars(int a, int b)
{
    char_partners()[static_cast<size_t>(a)] = b;
    char_partners()[static_cast<size_t>(b)] = a;
}

// Continuous and landmark characters pair with characters of their own
// kind only (landmark configurations of the same size and dimensions).
bool same_kind(int c1, int c2)
{
    if (is_cont_char(c1) != is_cont_char(c2) || is_configuration(c1) != is_configuration(c2)) return false;
    if (!is_configuration(c1)) return true;
    // goestoland leads from the character to its configuration, whose landmark count and number of
    // dimensions must both agree. A configuration with 10 landmarks in 2D does not pair with one
    // of 10 in 3D.
    int l1 = goestoland[c1], l2 = goestoland[c2];
    return gnumrecs[l1] == gnumrecs[l2] && landims[l1] == landims[l2];
}

// The strict test of the first pass, which pairs without asking. For discrete characters the state
// names must agree number by number, so the same names in another order fail here and are left to
// charisident.
bool truly_identical(int c1, int c2)
{
    if (!same_name(charnames[c1], charnames[c2])) return false;
    if (is_cont_char(c1) || is_cont_char(c2) || is_configuration(c1) || is_configuration(c2)) return same_kind(c1, c2);
    int n = charcodes[c1].nstates;
    if (n != charcodes[c2].nstates) return false;
    bool named1 = statenames[c1] != nullptr, named2 = statenames[c2] != nullptr;
    // With no state names on either side, an equal number of states is all that can be compared.
    // Names on one side only count as a difference, which sends the pair to the second pass.
    if (!named1 && !named2) return true;
    if (named1 != named2) return false;
    for (int s = 0; s < n && s < 32; ++s)
        if (!same_name(match_state_name(c1, s), match_state_name(c2, s))) return false;
    return true;
}

// The states of the two characters correspond by name.
bool same_states(int c1, int c2)
{
    int n = charcodes[c1].nstates;
    if (n != charcodes[c2].nstates) return false;
    // For two additive characters the position of a state carries meaning, so equal names must
    // also have equal numbers. In other characters the states may be permuted: absent/present
    // matches present/absent.
    bool additive = charcodes[c1].additive && charcodes[c2].additive;
    // Marks the states of c2 already taken, so that a name occurring twice in c1 needs two states
    // of that name in c2.
    bool used[32] = {};
    for (int i = 0; i < n && i < 32; ++i) {
        const char* a = match_state_name(c1, i);
        if (!a) continue;
        int found = -1;
        for (int j = 0; j < n && j < 32 && found < 0; ++j)
            if (!used[j] && same_name(a, match_state_name(c2, j))) found = j;
        if (found < 0 || (additive && found != i)) return false;
        used[found] = true;
    }
    // Each state of c2 must have been taken. As the two counts are equal, an unnamed state skipped
    // in c1 leaves one of c2 over and makes the result false.
    for (int j = 0; j < n && j < 32; ++j)
        if (!used[j]) return false;
    return true;
}

// Appends to the text already in q, which must therefore be a terminated string. The write
// position is found again with strlen before each line, and snprintf gets only the room that
// remains.
void list_states(char* q, size_t room, int c)
{
    size_t at = strlen(q);
    if (!statenames[c]) {
        snprintf(q + at, room - at, "        state(s) 0-%i\n", charcodes[c].nstates - 1);
        return;
    }
    for (int s = 0; s < charcodes[c].nstates && s < 32; ++s) {
        at = strlen(q);
        const char* n = match_state_name(c, s);
        if (n) snprintf(q + at, room - at, "        %s\n", cut45(n).c_str());
        else snprintf(q + at, room - at, "        state %i\n", s);
    }
}

// The lenient test of the second pass. Discrete characters with equal names and, if states are
// compared, equal states are accepted at once. A pair that reaches the name limit but differs in
// something is put to the user, and the answer decides.
bool charisident(const char* name1, int c1, const char* name2, int c2)
{
    bool special = is_cont_char(c1) || is_configuration(c1) || is_cont_char(c2) || is_configuration(c2);
    if (special && !same_kind(c1, c2)) return false;
    // With exact names and no comparison of states there is nothing to ask about, so the name
    // alone settles the match.
    if (!compare_states && exact_names) return same_name(name1, name2);
    if (special) return true;
    std::string a = cut45(name1), b = cut45(name2);
    double s = name_similarity(a.c_str(), b.c_str(), name_match_limit);
    // Too unlike to be worth a question. With exact_names set the similarity is either 0.0 or 1.0,
    // so only equal names get beyond this point.
    if (s < name_match_limit) return false;
    bool compared = compare_states != 0;
    bool same = !compared || same_states(c1, c2);
    if (s == 1.0 && same) return true;
    // True when the states are the reason for asking. The question then lists the states of both
    // characters, and talk receives the flag as well.
    bool states_question = compared && !same;
    // Remembered until the report of unmatched characters, which explains the asterisk only if a
    // pair with equal names and different states has come up.
    if (s == 1.0) somedifstats = 1;
    erdil();
    // The heading waits for the first pair that needs a question, so a comparison without doubtful
    // pairs prints none. check_char_idents resets the flag before its second pass.
    if (!inited_report) {
        inited_report = 1;
        report_channels to_reports;
        myp("Equivalence between characters ( =same !different):\n\n");
        myp("     %45s     %-45s", cut45(nam1pt).c_str(), cut45(nam2pt).c_str());
        newln();
        myp("%s", match_chars_dashes);
    }
    // Static because of its size: it has to hold two full lists of up to 32 states besides the
    // names. Each question overwrites the one before.
    static char q[40000];
    if (states_question) {
        snprintf(q, sizeof q, "\nCharacters, different states:\n\n   %3i of %s - %s\n", own_number(c1), nam1pt, name1);
        list_states(q, sizeof q, c1);
        size_t at = strlen(q);
        snprintf(q + at, sizeof q - at, "   %3i of %s - %s\n", own_number(c2), nam2pt, name2);
        list_states(q, sizeof q, c2);
        at = strlen(q);
        snprintf(q + at, sizeof q - at, "\nare they the same character ? ");
    } else {
        snprintf(q, sizeof q, "\nCharacters%s   %3i in %s - %s\n   %3i in %s - %s\n\nare they the same character ? ",
                 compare_states ? " with identical states:\n\n" : ":\n\n", own_number(c1), nam1pt, name1,
                 own_number(c2), nam2pt, name2);
    }
    int answer = read_answer(autoresponse_chars, "yn", q);
    talk(name1, name2, answer == 'y' ? '=' : '!', states_question);
    return answer == 'y';
}

// --- states ------------------------------------------------------------------------------

bool state_match_query(int c1, int c2, int i, int j, bool first_pair)
{
    const char* a = match_state_name(c1, i);
    const char* b = match_state_name(c2, j);
    double s = name_similarity(a, b, name_match_limit);
    if (s < name_match_limit) return false;
    if (s == 1.0) return true;
    erdil();
    {
        report_channels to_reports;
        if (!inited_state_report) myp("\nStates report:\n\n");
        inited_state_report = 1;
        myp("      Characters %i (%s) of %s\n", own_number(c1), cut45(charnames[c1]).c_str(), cut45(nam1pt).c_str());
        myp("          and    %i (%s) of %s\n", own_number(c2), cut45(charnames[c2]).c_str(), cut45(nam2pt).c_str());
        myp("     %45s     %-45s", cut45(nam1pt).c_str(), cut45(nam2pt).c_str());
        newln();
        myp("%s", match_chars_dashes);
    }
    char q[2000];
    snprintf(q, sizeof q,
             "%s    State %i (%s) of char. %i (%s) - matrix %s\n     and \n    State %i (%s) of char. %i (%s) - matrix "
             "%s\n\nAre they the same state ? ",
             first_pair ? "Equivalence between states:\n\n" : "", i, a, own_number(c1), charnames[c1], nam1pt, j, b,
             own_number(c2), charnames[c2], nam2pt);
    int answer = read_answer(autoresponse_states, "yn", q);
    talk(a, b, answer == 'y' ? '=' : '!', 0);
    return answer == 'y';
}

// Relies on the partner tables that nitstatcorresp has just filled for this pair. Each side is
// walked on its own, so comp_states counts the leftovers of both. With absent, present against
// absent, present, large, the one line printed is for large (2).
void report_unmatched_states(int c1, int c2)
{
    auto report = [&](int c, state_match_rec* table, const char* file) {
        for (int s = 0; s < 32; ++s) {
            if (table[s].partner >= 0) continue;
            const char* n = match_state_name(c, s);
            // The first state that has neither partner nor name ends the walk, as names are
            // expected to run on without gaps from state 0.
            if (!n) break;
            ++comp_states;
            if (!inited_state_report) myp("\nStates report:\n\n");
            inited_state_report = 1;
            myp("      Unmatched state - %s (%i) in %s: ch. %s (%i)\n", n, s, file, charnames[c], own_number(c));
        }
    };
    report(c1, dcomp_tables.statatob, nam1pt);
    report(c2, dcomp_tables.statbtoa, nam2pt);
}

// Gives the end of the unbroken run of names that starts at state 0: with names for 0, 1 and 3 the
// result is 1. The value 32 means that state 0 has no name, so callers must clamp it to 31 before
// using it as an index.
int last_named(int c)
{
    if (!match_state_name(c, 0)) return 32;
    int s = 0;
    while (s < 31 && match_state_name(c, s + 1)) ++s;
    return s;
}

// Fills statatob and statbtoa, the two directions of the state correspondence, together with
// lasnamedina and lasnamedinb. These are shared and hold one character pair at a time, so
// store_imperfect_matches has to read them before the next call.
void nitstatcorresp(int c1, int c2)
{
    state_match_rec* ab = dcomp_tables.statatob;
    state_match_rec* ba = dcomp_tables.statbtoa;
    // A partner of -1 means unmatched. The similarity of 0.0 lets the first candidate with a
    // positive score become the best one.
    for (int s = 0; s < 32; ++s) ab[s] = ba[s] = {-1, -1, 0.0};
    // If either character lacks state names, the states can only correspond by number. Partners
    // are set to the same number and both ends to 31, which store_imperfect_matches then takes as
    // a perfect match with no list to keep.
    if (!statenames[c1] || !statenames[c2]) {
        for (int s = 0; s < 32; ++s) ab[s].partner = ba[s].partner = s;
        lasnamedina = lasnamedinb = 31;
        return;
    }
    lasnamedina = last_named(c1);
    lasnamedinb = last_named(c2);
    int la = std::min(lasnamedina, 31), lb = std::min(lasnamedinb, 31);
    // Equal names are paired first, so that a merely similar state cannot claim a partner that has
    // an exact counterpart. A duplicated name takes the next free state of the same name.
    for (int i = 0; i <= la; ++i) {
        if (ab[i].partner >= 0 || !match_state_name(c1, i)) continue;
        for (int j = 0; j <= lb && match_state_name(c2, j); ++j) {
            if (ba[j].partner >= 0 || !same_name(match_state_name(c1, i), match_state_name(c2, j))) continue;
            ab[i] = {j, j, 1.0};
            ba[j] = {i, i, 1.0};
            break;
        }
    }
    if (!exact_names) {
        // Only scores are collected here, and nothing is paired yet. Each free state remembers its
        // best counterpart, so the outcome does not depend on the order in which pairs are
        // visited.
        for (int i = 0; i <= la; ++i) {
            if (ab[i].partner >= 0 || !match_state_name(c1, i)) continue;
            for (int j = 0; j <= lb; ++j) {
                if (ba[j].partner >= 0 || !match_state_name(c2, j)) continue;
                double s = name_similarity(match_state_name(c1, i), match_state_name(c2, j), name_match_limit);
                if (s < name_match_limit) continue;
                // A strict comparison, so among equal scores the lowest state number stays the
                // best.
                if (s > ab[i].similarity) {
                    ab[i].similarity = s;
                    ab[i].best = j;
                }
                if (s > ba[j].similarity) {
                    ba[j].similarity = s;
                    ba[j].best = i;
                }
            }
        }
        bool first_pair = true;
        for (int i = 0; i <= la; ++i)
            for (int j = 0; j <= lb && ab[i].partner < 0; ++j) {
                // A question is asked only if the two states are each other's best. If state 0
                // prefers 2 but 2 prefers 1, the pair 0 and 2 is passed over. Since a state has
                // one best, a refusal is not followed by an offer of the second best.
                if (ba[j].partner >= 0 || ab[i].best != j || ba[j].best != i) continue;
                bool yes = state_match_query(c1, c2, i, j, first_pair);
                first_pair = false;
                if (yes) {
                    ab[i].partner = j;
                    ba[j].partner = i;
                }
            }
    }
    report_unmatched_states(c1, c2);
}

// Turns the state tables into the list that merge.cpp works with: up to 32 pairs of bytes, where
// pair k gives the state of the first and of the second data set that become merged state k, with
// -1 for a side that has none.
void store_imperfect_matches(int c1)
{
    int c2 = char_partners()[static_cast<size_t>(c1)];
    const state_match_rec* ab = dcomp_tables.statatob;
    const state_match_rec* ba = dcomp_tables.statbtoa;
    auto& list = dcomp_tables.gmatchst[static_cast<size_t>(c1)];
    // Perfect means that the names end at the same state and that each state up to there is paired
    // with its own number. The list is then left empty, which later steps read as no renumbering
    // needed.
    bool perfect = lasnamedina == lasnamedinb;
    for (int i = 0; perfect && i <= std::min(lasnamedina, 31); ++i)
        perfect = ab[i].partner == i && ba[i].partner == i;
    if (perfect) {
        list.clear();
        return;
    }
    // Room for 32 pairs, all -1. A pair with both bytes negative marks the end of the list, so
    // entries that are not filled in below need no separate count.
    list.assign(64, -1);
    int n = 0;
    // The merged character holds every state either file uses or names: a
    // named state that a file's data never use is still a state of the other
    // file's data when they pair, and keeps its name.
    auto held = [](int s, uint64_t present, int last_named) {
        // Comparing with the whole bit set keeps the states up to the highest one in use, gaps
        // included. With present = 5 (states 0 and 2), states 0, 1 and 2 are held, as 4 <= 5,
        // while 3 is not, as 8 > 5.
        return s < 32 && ((uint64_t{1} << s) <= present || s <= last_named);
    };
    uint64_t present1 = charcodes[c1].present, present2 = charcodes[c2].present;
    // The 32 of last_named means no names, not 32 names. Turned into -1, it leaves the states in
    // use as the only ones held.
    int named1 = lasnamedina == 32 ? -1 : lasnamedina, named2 = lasnamedinb == 32 ? -1 : lasnamedinb;
    // The first data set's states come first and in their own order, so before any reordering
    // merged state i is its state i.
    for (int i = 0; held(i, present1, named1); ++i, ++n) {
        list[static_cast<size_t>(2 * n)] = static_cast<signed char>(i);
        list[static_cast<size_t>(2 * n + 1)] = static_cast<signed char>(ab[i].partner);
    }
    // States found only in the second data set are appended. For absent, present against present,
    // absent, large the pairs are (0,1), (1,0) and (-1,2), so large becomes merged state 2.
    for (int j = 0; held(j, present2, named2); ++j) {
        if (ba[j].partner >= 0) continue;
        // A cell has one bit for each state, so no pair can be added after the 32nd. The remaining
        // states get no merged number, and renumber_cells drops their bits.
        if (n == 32) {
            char text[200];
            snprintf(text, sizeof text,
                     "Fusing characters %i and %i results in more than 32 states\nStates beyond 32 will be changed to "
                     "missing",
                     c1, c2);
            warnem(text);
            break;
        }
        list[static_cast<size_t>(2 * n)] = -1;
        list[static_cast<size_t>(2 * n + 1)] = static_cast<signed char>(j);
        ++n;
    }
}

// Ends the line of an unmatched character, with the size of a landmark configuration.
void landmark_note(int c)
{
    if (is_configuration(c)) myp(" - %iD (%i landmarks)", landims[goestoland[c]], gnumrecs[goestoland[c]]);
    myp("\n");
}

// Prints the characters without a partner, passes the matches on through savcshared and savcmatch,
// and then suggests likely counterparts. The suggestions change no pairing.
void report_unmatched_characters()
{
    report_channels to_reports;
    if (somedifstats) myp("Note: \"*\" indicates a difference in state names\n");
    std::vector<int> ua, ub;
    // Counts the active characters of the first data set, matched or not. Their position in this
    // count is their number in the combined matrix.
    int active_first = 0, listed = 0;
    for (int c = 0; c < nc; ++c) {
        if (!isfromfirst(c) || !charcodes[c].active) continue;
        if (char_partners()[static_cast<size_t>(c)] < 0) {
            ++comp_chars;
            ++comp_chars_add;
            if (!listed++) myp("\nUnmatched characters (numbering: original -> combined):\n\n   %s:\n", nam1pt);
            myp("      %s (%i -> %i)", charnames[c], curtoora(c), active_first);
            landmark_note(c);
        }
        ++active_first;
    }
    int listed2 = 0;
    for (int c = 0; c < nc; ++c) {
        if (!isfromsecond(c) || !charcodes[c].active || char_partners()[static_cast<size_t>(c)] >= 0) continue;
        ++comp_chars;
        ++comp_chars_del;
        if (!listed2) myp(listed ? "\n\n   %s:\n" : "\nUnmatched characters:\n\n   %s:\n", nam2pt);
        // Unmatched characters of the second data set follow after all of the first's. With 50
        // active characters in the first, the third such character gets number 52, counting from
        // 0.
        myp("      %s (%i -> %i)", charnames[c], curtoorb(c), active_first + listed2);
        landmark_note(c);
        ++listed2;
    }
    // Done before the early return below, so both variables are set even when nothing is
    // unmatched. savcmatch starts as -1 and is overwritten only for the characters that get a
    // suggestion.
    for (int c = 0; c < nc; ++c) {
        if (!isfromfirst(c)) continue;
        int p = char_partners()[static_cast<size_t>(c)];
        setvar_for_dcomp(savcshared, curtoora(c), p >= 0 ? curtoorb(p) : -1);
        setvar_for_dcomp(savcmatch, curtoora(c), -1);
    }
    if ((!listed && !listed2) || exact_names) return;
    for (int c = 0; c < nc; ++c)
        if (char_partners()[static_cast<size_t>(c)] < 0) (isfromfirst(c) ? ua : ub).push_back(c);
    bool first = true;
    // Starting at -1 lets even a similarity of 0.0 count as a best match, so the indices stay at
    // -1 only when the other list is empty.
    std::vector<double> besta(ua.size(), -1), bestb(ub.size(), -1);
    std::vector<int> whoa(ua.size(), -1), whob(ub.size(), -1);
    for (size_t i = 0; i < ua.size(); ++i)
        for (size_t j = 0; j < ub.size(); ++j) {
            double s = name_similarity(charnames[ua[i]], charnames[ub[j]], -1);
            if (s > besta[i]) besta[i] = s, whoa[i] = static_cast<int>(j);
            if (s > bestb[j]) bestb[j] = s, whob[j] = static_cast<int>(i);
        }
    for (size_t i = 0; i < ua.size(); ++i) {
        int j = whoa[i];
        // A suggestion needs a similarity of at least 0.3333 and must be mutual. If x is closest
        // to y but y is closer to z, nothing is printed for x.
        if (j < 0 || besta[i] < 0.3333 || bestb[static_cast<size_t>(j)] < 0.3333 ||
            whob[static_cast<size_t>(j)] != static_cast<int>(i))
            continue;
        if (first) myp("\nBest matches for unmatched characters:\n");
        first = false;
        int x = ua[i], y = ub[static_cast<size_t>(j)];
        myp("\n   %s (%i of %s, similarity=%.3f): \n", charnames[x], curtoora(x), nam1pt, besta[i]);
        myp("        %s (%i of %s)\n", charnames[y], curtoorb(y), nam2pt);
        setvar_for_dcomp(savcmatch, curtoora(x), curtoorb(y));
    }
}

}  // namespace

// Builds the whole correspondence: forced matches, then identical characters, then those that may
// need a question, and at the end the state lists of the discrete pairs. The order matters, as
// each step takes only characters that the earlier ones left at -1.
void check_char_idents()
{
    nodaterror("fusing");
    if (!charnames) errmsg("Must name characters for fusing");
    keep_setting<unsigned char> no_break(breakable, 0);
    auto& t = dcomp_tables;
    t.chartochar.assign(static_cast<size_t>(nc), -1);
    t.gmatchst.assign(static_cast<size_t>(nc), {});
    t.typeofdiff.assign(static_cast<size_t>(nc), 0);
    read_forced_matches(1);
    set_charcodes();
    // a forced pair must be of one kind: its cells could not be merged
    for (int c = 0; c < nc; ++c) {
        int p = char_partners()[static_cast<size_t>(c)];
        // An entry equal to its own index is not a pair but keeps the character out of both
        // passes, so it is left alone here.
        if (p < 0 || p == c || same_kind(c, p)) continue;
        int a = isfromfirst(c) ? c : p, b = isfromfirst(c) ? p : c;
        char text[600];
        snprintf(text, sizeof text, "Characters %i of %s and %i of %s are not of the same kind:\nthey are left unmatched",
                 own_number(a), nam1pt, own_number(b), nam2pt);
        warnem(text);
        // Clearing both sides makes the characters available to the passes below, and stops the
        // loop from warning again when it comes to the partner.
        char_partners()[static_cast<size_t>(c)] = char_partners()[static_cast<size_t>(p)] = -1;
    }
    // first pass: same name (ignoring case) and the same states
    std::unordered_map<std::string, std::vector<int>> seconds;
    for (int c = 0; c < nc; ++c)
        if (isfromsecond(c) && charnames[c]) seconds[lower(charnames[c])].push_back(c);
    for (int c1 = 0; c1 < nc; ++c1) {
        if (!isfromfirst(c1) || !charcodes[c1].active || char_partners()[static_cast<size_t>(c1)] != -1 || !charnames[c1])
            continue;
        auto it = seconds.find(lower(charnames[c1]));
        if (it == seconds.end()) continue;
        // Candidates are tried in matrix order and each is used once, so if a name occurs twice in
        // both data sets the first pairs with the first and the second with the second, provided
        // their states agree.
        for (int c2 : it->second) {
            if (!charcodes[c2].active || char_partners()[static_cast<size_t>(c2)] != -1) continue;
            if (truly_identical(c1, c2)) {
                pair_chars(c1, c2);
                break;
            }
        }
    }
    // second pass, over the characters still unmatched
    inited_report = 0;
    std::vector<int> left;
    for (int c = 0; c < nc; ++c)
        if (isfromsecond(c) && charcodes[c].active && charnames[c] && char_partners()[static_cast<size_t>(c)] == -1) left.push_back(c);
    for (int c1 = 0; c1 < nc && !left.empty(); ++c1) {
        if (!isfromfirst(c1) || !charcodes[c1].active || !charnames[c1] || char_partners()[static_cast<size_t>(c1)] != -1)
            continue;
        for (size_t j = 0; j < left.size(); ++j) {
            int c2 = left[j];
            if (char_partners()[static_cast<size_t>(c2)] != -1) continue;
            if (charisident(charnames[c1], c1, charnames[c2], c2)) {
                pair_chars(c1, c2);
                // The index j is no longer valid for the scan after the erase, so the break must
                // follow. The first accepted candidate wins, even if a later one has a more
                // similar name.
                left.erase(left.begin() + static_cast<long>(j));
                break;
            }
        }
    }
    // Characters held back by an entry pointing to themselves have done their service in the
    // passes. From here on they must read as unmatched, or they would be reported and merged as
    // partners of themselves.
    for (int c = 0; c < nc; ++c)
        if (char_partners()[static_cast<size_t>(c)] == c) char_partners()[static_cast<size_t>(c)] = -1;
    report_unmatched_characters();
    sharedc = 0;
    for (int c1 = 0; c1 < nc; ++c1) {
        int c2 = char_partners()[static_cast<size_t>(c1)];
        if (!isfromfirst(c1) || c2 < 0) continue;
        if (charcodes[c1].active) ++sharedc;
        // Continuous characters and configurations have no discrete states, so their lists stay
        // empty. They do count as shared.
        if (is_cont_char(c1) || is_configuration(c1)) continue;
        nitstatcorresp(c1, c2);
        store_imperfect_matches(c1);
    }
}
