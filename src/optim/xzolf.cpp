// The extended implied-weighting command "xzolf": weighting sets (by list,
// by data block, by codon position), characters of constant weight,
// per-character concavities, the status report with set membership, the
// per-set report on trees, and the settings written back as commands.
#include "optim/xzolf.h"
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/state_block.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstdio>
#include <vector>
#include <cstring>
#include <strings.h>

namespace {

// Set definitions and concavities are locked while this holds, and find_true_number_of_sets leaves
// the numbering alone.
bool on_sector_data() { return !full_data(); }

// Both the optimization and the search memory depend on the weighting settings, so they are
// released together and built again when next needed.
void wipe_memories()
{
    wipetag(&opttag);
    wipetag(&schtag);
}

bool any_fixed()
{
    for (int c = 0; c < nc; ++c)
        if (xdozolf_fixwt_user[c]) return true;
    return false;
}

bool any_in_sets()
{
    for (int c = 0; c < nc; ++c)
        if (xdozolf_isinset_user[c] >= 0) return true;
    return false;
}

std::vector<scope_flags_rec> read_chars()
{
    // The flags start at zero and the list has at least one entry, even without characters.
    // Callers take a positive flag as chosen; constant_weight also gives negative ones a meaning.
    std::vector<scope_flags_rec> list(static_cast<size_t>(nc > 0 ? nc : 1));
    read_scope(list.data(), 0, nc, "character", charnames);
    return list;
}

// One subset of a position scheme: the digits 1-3 as a mask of positions.
int getnexsubset()
{
    // Bit 0 stands for position 1, so "12" gives mask 3 and "3" gives mask 4. The ':' or ';' that
    // ends a subset is only peeked at and left for the caller.
    int c = gtnb();
    if (c < '1' || c > '3') schemerr();
    int mask = 0;
    for (;;) {
        mask |= 1 << (c - '1');
        int next = peep();
        if (next >= '1' && next <= '3') {
            c = gtnb();
            continue;
        }
        if (next != ':' && next != ';') schemerr();
        return mask;
    }
}

// A scheme of up to three subsets separated by ':', mutually exclusive.
int read_scheme(int* masks)
{
    int n = 0, used = 0;
    for (;;) {
        int m = getnexsubset();
        // A position shared by two subsets would put one character in two sets: "12:23" is refused
        // because both masks hold bit 1.
        if (m & used) errmsg("Sub-sets must be mutually exclusive");
        used |= m;
        masks[n++] = m;
        // Three non-empty, exclusive subsets already use up the three positions, and the callers'
        // arrays have room for three masks.
        if (peep() != ':' || n == 3) break;
        gtnb();
    }
    return n;
}

// Characters first .. end-1 in triplets from first; subset u takes the
// positions of its mask and set number base + u.
void assign_positions(int first, int end, const int* masks, int nmasks, int base)
{
    for (int c = first; c < end; ++c) {
        // Positions count from first, not from character 0, so a block or list starting at
        // character 100 has its position 1 there. Characters whose position is in no subset are
        // left untouched.
        int pos = (c - first) % 3;
        for (int u = 0; u < nmasks; ++u)
            if (masks[u] >> pos & 1) {
                xdozolf_isinset_user[c] = base + u;
                xdozolf_fixwt_user[c] = 0;
            }
    }
}

int read_set_size()
{
    double s = gtdouble();
    // Sizes below one are refused because the callers divide by the result; a fraction is cut off,
    // so 2.7 gives 2.
    if (s < 1) errmsg("Must give set-size (one or larger!)");
    return static_cast<int>(s);
}

// New sets are numbered from xdozolf_numsets upwards, leaving existing sets in place except for
// the characters they lose to the new ones. A chosen character also stops being of constant
// weight, since set membership and constant weight exclude each other.
void sets_by_list()
{
    std::vector<scope_flags_rec> list = read_chars();
    int c = peep();
    if (c == ';') {
        for (int i = 0; i < nc; ++i)
            if (list[i] > 0) {
                xdozolf_isinset_user[i] = xdozolf_numsets;
                xdozolf_fixwt_user[i] = 0;
            }
        ++xdozolf_numsets;
    } else if (c == '=') {
        gtnb();
        int S = read_set_size();
        int k = 0;
        for (int i = 0; i < nc; ++i)
            if (list[i] > 0) {
                // k counts chosen characters only, so gaps in the list do not matter. Seven
                // characters with S = 3 get offsets 0, 0, 0, 1, 1, 1, 2, and the rounded-up
                // division below adds three sets.
                xdozolf_isinset_user[i] = xdozolf_numsets + k / S;
                xdozolf_fixwt_user[i] = 0;
                ++k;
            }
        xdozolf_numsets += (k + S - 1) / S;
    } else if (c == '/') {
        gtnb();
        // Triplet positions come from the distance to the first character, so a gap would shift
        // them. The list 4, 5, 7 is refused at 7, where last is still 5.
        int first = -1, last = -1;
        for (int i = 0; i < nc; ++i)
            if (list[i] > 0) {
                if (first < 0) first = i;
                else if (last != i - 1) errmsg("The \"/\" option requires a set of contiguous characters!");
                last = i;
            }
        int masks[3];
        int n = read_scheme(masks);
        if (first >= 0) assign_positions(first, last + 1, masks, n, xdozolf_numsets);
        // The count grows by n even if some subset received no character; the renumbering below
        // drops such empty sets, as it does old sets whose members have all moved.
        xdozolf_numsets += n;
    }
    find_true_number_of_sets();
    snprintf(junkstr, sizeof junkstr, "Weighting sets: %i sets for group-weighting defined", xdozolf_numsets);
    spewem(junkstr);
}

// The end (one past the last character) of the block that starts at c.
int block_end(int c)
{
    // A block is a run of adjacent characters with the same block number. The result is at least c
    // + 1, so a caller stepping from block to block always advances.
    int e = c + 1;
    while (e < nc && charcodes[e].block == charcodes[c].block) ++e;
    return e;
}

// Unlike sets_by_list, this replaces the whole scheme: all earlier sets and constant weights are
// cleared before the blocks are numbered from 0. The option is read before that, and an unknown
// one returns with nothing changed.
void sets_by_block()
{
    int c = peep();
    int S = 0, masks[3], nmasks = 0;
    if (c == '=') {
        gtnb();
        S = read_set_size();
    } else if (c == '/') {
        gtnb();
        nmasks = read_scheme(masks);
    } else if (c != ';')
        return;
    for (int i = 0; i < nc; ++i) {
        xdozolf_isinset_user[i] = -1;
        xdozolf_fixwt_user[i] = 0;
    }
    int next = 0;
    for (int first = 0; first < nc;) {
        int end = block_end(first);
        if (c == ';') {
            for (int i = first; i < end; ++i) xdozolf_isinset_user[i] = next;
            ++next;
        } else if (c == '=') {
            // Groups never cross a block boundary, so the last one in a block may be smaller: five
            // characters with S = 2 get offsets 0, 0, 1, 1, 2 and use three numbers.
            for (int i = first; i < end; ++i) xdozolf_isinset_user[i] = next + (i - first) / S;
            next += (end - first + S - 1) / S;
        } else {
            // Each block starts its triplets afresh and reserves one number per subset, even if it
            // is too short to fill them all.
            assign_positions(first, end, masks, nmasks, next);
            next += nmasks;
        }
        first = end;
    }
    // Must be stored before the renumbering, which takes xdozolf_numsets as the next free number
    // when it splits a mixed set.
    xdozolf_numsets = next;
    find_true_number_of_sets();
    snprintf(junkstr, sizeof junkstr, "Sets: %i sets for group-weighting defined", xdozolf_numsets);
    spewem(junkstr);
}

// Reads the number of steps, an optional factor after 'x', and then the characters. The steps and
// the factor are single values shared by all constant-weight characters, so giving new ones also
// affects characters fixed earlier.
void constant_weight()
{
    double N = gtdouble();
    if (N < 0) errmsg("Expected number of steps to equate with constant-weight characters");
    double F = 1;
    if (peep() == 'x' || peep() == 'X') {
        gtnb();
        F = gtdouble();
        if (F <= 0) errmsg("Expected factor, greater than 0");
    }
    // The fraction is dropped here, so 4.7 is stored as 4.
    xdozolf_eqsteps = static_cast<int>(N);
    xdozolf_user_factor = F;
    std::vector<scope_flags_rec> list = read_chars();
    for (int c = 0; c < nc; ++c) {
        // A positive flag fixes the character and takes it out of its set. A negative one makes it
        // variable again without returning it to any former set, and zero leaves it as it was.
        if (list[c] > 0) {
            xdozolf_fixwt_user[c] = 1;
            xdozolf_isinset_user[c] = -1;
        } else if (list[c] < 0)
            xdozolf_fixwt_user[c] = 0;
    }
    find_true_number_of_sets();
    int fixed = 0;
    for (int c = 0; c < nc; ++c) fixed += xdozolf_fixwt_user[c] != 0;
    snprintf(junkstr, sizeof junkstr, "Sets: %i characters of constant weight, %i characters of variable weights", fixed,
             nc - fixed);
    spewem(junkstr);
}

// Chosen characters end up neither in a set nor of constant weight; sets emptied this way vanish
// in the renumbering.
void remove_from_sets()
{
    spewem("Clearing weighting sets");
    std::vector<scope_flags_rec> list = read_chars();
    for (int c = 0; c < nc; ++c)
        if (list[c] > 0) {
            xdozolf_fixwt_user[c] = 0;
            xdozolf_isinset_user[c] = -1;
        }
    find_true_number_of_sets();
}

// Three forms: ';' switches on the stored concavities, '*' or '=' derives them from missing
// entries, and a character list assigns one value directly. Settings are changed while the options
// are still being read, so a refusal half way relies on the undo object in xzolfcom.
void concavities()
{
    if (!multik_userk) errmsg("To define multiple K values, data must be read with implied weighting ON");
    int c = peep();
    if (c == ';') {
        dozolf = 1;
        xdozolf_stat = 1;
        multik_is_on = 1;
        int set = 0;
        for (int i = 0; i < nc; ++i)
            if (multik_userk[i] <= 0) {
                multik_userk[i] = konk;
                ++set;
            }
        spewem("Will use individual concavities for implied weights analyses");
        if (set) {
            snprintf(junkstr, sizeof junkstr, "(note: set concavity for %i previously unset characters to default)", set);
            spewem(junkstr);
        }
    } else if (c == '*' || c == '=') {
        gtnb();
        // Selects how k_of turns the observed share into k: '=' stretches the base curve, '*'
        // multiplies the base k by the share.
        multik_equalize = c == '=';
        // Values left out keep their current setting. The order is fixed: factor, then '<' with
        // the maximum proportion, then '/' with the base k.
        double f = multik_missfactor, K = konk;
        if (isdigit(peep()) || peep() == '.') f = gtdouble();
        if (peep() == '<') {
            gtnb();
            double M = gtdouble();
            if (M < 1) errmsg("Maximum proportion must be >= 1");
            multik_maxprop = M;
        }
        if (peep() == '/') {
            gtnb();
            K = gtdouble();
        }
        if (f < 0 || f > 1 || K <= 0 || K > 1000)
            errmsg("Factor f for predicting homoplasy in missing entries must be 0 <= f <= 1\nand base k must be 0 < k "
                   "<= 1000");
        konk = K;
        multik_missfactor = f;
        if (f == 0) {
            multik_is_on = 0;
            // Extended weighting is switched off only if no set or constant-weight character still
            // needs it.
            if (!any_in_sets() && !any_fixed()) xdozolf_stat = 0;
            spewem("Missing entries will be assumed to have NO homoplasy");
        } else {
            multik_is_on = 1;
            xdozolf_stat = 1;
            snprintf(junkstr, sizeof junkstr,
                     "Missing entries will be assumed to have %.1f%% the homoplasy of \nobserved entries; homoplasy in "
                     "missing entries not to be",
                     100 * f);
            joinem(junkstr);
            newln();
            snprintf(junkstr, sizeof junkstr, "increased beyond %.3f times observed homoplasy", multik_maxprop);
            joinem(junkstr);
            // Has to follow the assignments above, as it reads konk, multik_missfactor,
            // multik_maxprop and multik_equalize.
            calculate_all_kas();
            newln();
        }
    } else {
        std::vector<scope_flags_rec> list_store(static_cast<uint32_t>(nc > 0 ? nc : 1));
    scope_flags_rec* list = list_store.data();
        if (!read_scope(list, 0, nc, "character", charnames)) {
            // A failed read with some flag set means that the words named characters but selected
            // none; without any flag, no list was given.
            bool named = false;
            for (int i = 0; i < nc && !named; ++i) named = list[i] != 0;
            errmsg(named ? "No characters in list" : "Must provide list of characters to apply a k value...");
        }
        double k = konk;
        if (peep() == '/') {
            gtnb();
            k = gtdouble();
            if (k <= 0 || k > 1000) errmsg("Individual k values must be 0 < k <= 1000");
        }
        multik_is_on = 1;
        xdozolf_stat = 1;
        // With a zero factor calculate_all_kas returns at once, so it cannot overwrite the values
        // assigned here with derived ones.
        multik_missfactor = 0;
        multik_equalize = 0;
        int n = 0;
        for (int i = 0; i < nc; ++i)
            if (list[i] > 0) {
                multik_userk[i] = k;
                ++n;
            }
        snprintf(junkstr, sizeof junkstr, "Set concavity for %i character(s) to %.6f", n, k);
        spewem(junkstr);
    }
    if (dozolf) wipe_memories();
}

// The values in multik_userk are kept, so a later "xzolf (;" can put them in force again. Extended
// weighting stays on while sets or constant-weight characters exist.
void concavities_off()
{
    multik_is_on = 0;
    if (xdozolf_stat && !any_in_sets() && !any_fixed()) {
        spewem("Turning extended implied weighting OFF (no longer needed)");
        xdozolf_stat = 0;
    }
    spewem("Using a single weighting function for all characters");
}

// Per-set values on trees: set sizes and concavities once, homoplasy, steps,
// scores and the cost of a step per tree.
void report_sets()
{
    static const char* words[] = {"kvalue", "cost", "size", "homoplasy", "scores", "steps"};
    bool want[6] = {};
    bool any = false;
    for (;;) {
        int c = peep();
        if (!isalpha(c)) break;
        getdastr();
        int found = -1;
        size_t len = strlen(cmdname);
        for (int w = 0; w < 6 && found < 0; ++w)
            if (!strncasecmp(words[w], cmdname, len)) found = w;
        if (found < 0) errmsg("Unidentified string in \"xzolf\" options:", cmdname);
        want[found] = any = true;
    }
    // Set sizes are the default report.
    if (!any) want[2] = true;
    std::vector<scope_flags_rec> trees_store(static_cast<uint32_t>(trees_in_mem > 0 ? trees_in_mem : 1));
    scope_flags_rec* trees = trees_store.data();
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) trees[t] = 1;
    optmem();
    find_number_of_active_sets();
    if (!xdozolf_numsets) {
        spewem("No weighting sets defined...");
        return;
    }
    std::vector<double> values_store(static_cast<uint32_t>(xdozolf_numsets));
    double* values = values_store.data();
    std::vector<int> ints_store(static_cast<uint32_t>(xdozolf_numsets));
    int* ints = ints_store.data();
    static const char* titles[] = {"Concavity for weighting sets", "Cost of adding a step to an average character in the set",
                                   "Number of active characters in weighting sets", "Average homoplasy for weighting sets",
                                   "Sums of scores for weighting sets", "Sums of steps for weighting sets"};
    for (int w = 0; w < 6; ++w) {
        if (!want[w]) continue;
        spewem(titles[w]);
        // Concavities and sizes do not depend on a tree, so they are printed once without
        // optimizing one, even when no tree was chosen.
        bool once = w == 0 || w == 2;
        for (int t = 0; t < (once ? 1 : trees_in_mem); ++t) {
            if (!once && trees[t] <= 0) continue;
            if (!once) {
                // The down pass comes first, because the homoplasy and scores of the sets have to
                // belong to this tree when they are read below.
                packdownpass(mem_tree[t]);
                put_wtsets_in_charcodes();
            }
            for (int u = 0; u < xdozolf_numsets; ++u) {
                // The tables are laid out by user set number while the records are read by packed
                // number. A set without active characters has no packed number and shows as -1 in
                // either kind of table.
                int s = xdozolf_matchsets[u];
                if (s < 0 || s >= xdozolf_numpacksets) {
                    values[u] = -1;
                    ints[u] = -1;
                    continue;
                }
                const weighting_set_rec& set = xdozolf_setlist[s];
                // set.N is a sum of weights, so h is the homoplasy per unit of weight; an empty
                // sum is replaced by 1 to avoid dividing by zero.
                double N = set.N ? set.N : 1, h = set.H / N, k = multik_is_on ? set.k : konk;
                switch (w) {
                case 0: values[u] = multik_is_on ? set.k : konk; break;
                case 1:
                    // The rise of h / (k + h) when h grows by one: with k = 3 and h = 1 it is 2/5
                    // - 1/4 = 0.15.
                    values[u] = (h + 1) / (k + h + 1) - h / (k + h);
                    // Scales by (k + 1) / (konk + 1), so that at h = 0 the cost is 1 / (konk + 1)
                    // whatever the set's own k.
                    if (multik_is_on) values[u] *= (1 / (konk + 1)) / (1 / (k + 1));
                    break;
                case 2: ints[u] = static_cast<int>(set.N); break;
                case 3: values[u] = h; break;
                case 4: values[u] = set.score; break;
                default: values[u] = set.H;
                }
            }
            if (once) tabletitle[0] = 0;
            else snprintf(tabletitle, sizeof tabletitle, "For tree %i", t);
            if (w == 2) printable(0, xdozolf_numsets, ints);
            else printable_floats(0, xdozolf_numsets, values);
            if (once) break;
        }
    }
}

void write_numbers(const char* chosen, const char* indent, bool fixed_form)
{
    int n = 0;
    for (int c = 0; c < nc; ++c) {
        if (!chosen[c]) continue;
        // Breaking before the 11th, 21st and later numbers, not after the 10th, avoids an empty
        // line when the count is a multiple of ten.
        if (n && n % 10 == 0) {
            newln();
            tojoin(indent);
        }
        snprintf(junkstr, sizeof junkstr, fixed_form ? "%6i " : "%i ", c);
        tojoin(junkstr);
        ++n;
    }
    // The ';' closes the command whose opening words the caller has already written.
    tojoin(";");
    spewout();
}

} // namespace

[[noreturn]] void schemerr() { errmsg("Expected scheme of subsets (e.g. \"12:3\" or \"1:2:3\")"); }

namespace {

#define XZOLF_FILE_STATE(X, A) \
    X(state, int, warned_mixed_sets, 0) /* the split of mixed sets was reported once in this run */
VUK_FILE_STATE(XZOLF_FILE_STATE)

bool is_xzolf_landmark(int c) { return charcodes[c].type == LANDMARK_TYPE; }

// A set of landmark and other characters keeps the others; its landmark
// characters go to a new set (landmark configurations are scored apart).
void ban_mixed_weighting_sets()
{
    // Splits are appended at the end and the loop runs downwards, so new sets are not visited
    // again. If set 1 of three is mixed, its landmark characters move to set 3 and the count
    // becomes 4.
    for (int s = xdozolf_numsets - 1; s >= 0; --s) {
        bool land = false, other = false;
        for (int c = 0; c < nc; ++c)
            if (xdozolf_isinset_user[c] == s) (is_xzolf_landmark(c) ? land : other) = true;
        if (!land || !other) continue;
        // Only the warning is limited to once; the split itself is made every time.
        if (!warned_mixed_sets)
            warnem("Weighting sets can't contain both landmark and non-landmark characters\nMixed weighting sets will be split in two");
        warned_mixed_sets = 1;
        for (int c = 0; c < nc; ++c)
            if (xdozolf_isinset_user[c] == s && is_xzolf_landmark(c)) xdozolf_isinset_user[c] = xdozolf_numsets;
        ++xdozolf_numsets;
    }
}

// Sets numbered again by first appearance in character order: the sets of
// other characters first, then those of landmark characters.
void place_landsets_at_the_end()
{
    std::vector<int> map(static_cast<size_t>(xdozolf_numsets > 0 ? xdozolf_numsets : 1), -1);
    int n = 0;
    // If characters 0, 1 and 2 are in sets 1, 0 and 2 and character 1 is a landmark, the first
    // pass maps 1 to 0 and 2 to 1, and the second maps 0 to 2.
    for (int pass = 0; pass < 2; ++pass)
        for (int c = 0; c < nc; ++c) {
            int s = xdozolf_isinset_user[c];
            if (s >= 0 && is_xzolf_landmark(c) == (pass == 1) && map[static_cast<size_t>(s)] < 0) map[static_cast<size_t>(s)] = n++;
        }
    // Applied only once the map is complete, because both passes look sets up by their old
    // numbers.
    for (int c = 0; c < nc; ++c)
        if (xdozolf_isinset_user[c] >= 0) xdozolf_isinset_user[c] = map[static_cast<size_t>(xdozolf_isinset_user[c])];
}

} // namespace

// Sets that hold a character are renumbered 0, 1, ... in the order of their
// old numbers; with landmark characters, mixed sets are split first and the
// sets of landmark characters numbered last.
void find_true_number_of_sets()
{
    // Without the fit table or the membership array there is nothing to number, and on sector data
    // the numbering must stay as it is.
    if (!userdef_fitf || on_sector_data() || !xdozolf_isinset_user) return;
    if (landnc) ban_mixed_weighting_sets();
    // The size of the map comes from the numbers the characters hold, not from xdozolf_numsets, so
    // it covers each one in use.
    int top = 0;
    for (int c = 0; c < nc; ++c)
        if (xdozolf_isinset_user[c] + 1 > top) top = xdozolf_isinset_user[c] + 1;
    std::vector<int> map_store(static_cast<uint32_t>(top + 1));
    int* map = map_store.data();
    for (int s = 0; s < top; ++s) map[s] = -1;
    // A 0 marks a set in use and -1 an empty one, until the next loop replaces the marks by new
    // numbers. Sets 0, 2 and 5 become 0, 1 and 2.
    for (int c = 0; c < nc; ++c)
        if (xdozolf_isinset_user[c] >= 0) map[xdozolf_isinset_user[c]] = 0;
    int n = 0;
    for (int s = 0; s < top; ++s)
        if (map[s] == 0) map[s] = n++;
    for (int c = 0; c < nc; ++c)
        if (xdozolf_isinset_user[c] >= 0) xdozolf_isinset_user[c] = map[xdozolf_isinset_user[c]];
    xdozolf_numsets = n;
    // Comes after the count is stored, since it sizes its own map by xdozolf_numsets; it reorders
    // the sets without changing how many there are.
    if (landnc) place_landsets_at_the_end();
}

void report_xzolf_status(int full)
{
    joinem(xdozolf_stat ? "U" : "Not u", "sing extended implied weighting");
    newln();
    // The unit-step value is shown only while optimization or search memory is held.
    if (xdozolf_stat && (opttag || schtag)) {
        snprintf(junkstr, sizeof junkstr, "Unit-step in constant-weight characters (with current K settings): %.6f",
                 xdozolf_factor);
        spewem(junkstr);
    }
    if (!full || !xdozolf_stat) return;
    std::vector<int> values_store(static_cast<uint32_t>(nc > 0 ? nc : 1));
    int* values = values_store.data();
    int loose = 0;
    bool fixed = any_fixed();
    for (int c = 0; c < nc; ++c) {
        // -5 marks constant weight, to tell it from the -1 of a character in no set.
        values[c] = xdozolf_fixwt_user[c] ? -5 : xdozolf_isinset_user[c];
        if (!xdozolf_fixwt_user[c] && xdozolf_isinset_user[c] < 0) ++loose;
    }
    if (fixed)
        snprintf(tabletitle, sizeof tabletitle, "Set-membership (X=fixed, -=none), %i sets (%i chars in no set)",
                 xdozolf_numsets + 1, loose);
    else
        snprintf(tabletitle, sizeof tabletitle, "Set-membership (-=none), %i sets (%i chars in no set)", xdozolf_numsets,
                 loose);
    printable(0, nc, values);
}

void save_xzolf_status()
{
    std::vector<char> chosen_store(static_cast<size_t>(nc > 0 ? nc : 1));
    char* chosen = chosen_store.data();
    if (any_fixed()) {
        // Writes steps, 'x' and factor in the order in which constant_weight reads them; the
        // character list follows.
        snprintf(junkstr, sizeof junkstr, "xzolf /%fx%f ", xdozolf_eqsteps, xdozolf_user_factor);
        joinem(junkstr);
        newln();
        tojoin("   ");
        for (int c = 0; c < nc; ++c) chosen[c] = xdozolf_fixwt_user[c] != 0;
        write_numbers(chosen, "   ", true);
    }
    for (int s = 0; s < xdozolf_numsets; ++s) {
        bool any = false;
        for (int c = 0; c < nc; ++c) {
            chosen[c] = xdozolf_isinset_user[c] == s;
            any = any || chosen[c];
        }
        // Set numbers without members are skipped. Each remaining set becomes its own "xzolf ["
        // command, and reading these back creates the sets in the same order.
        if (!any) continue;
        tojoin("xzolf [ ");
        write_numbers(chosen, "        ", false);
    }
}

namespace {
// The sets, constant weights and concavities as an "xzolf" found them: the
// options change them as they are read, and a command refused part way (a
// bad value after a setting, a stray word) puts them all back.
struct xzolf_undo {
    // These initializers take the snapshot when the object is constructed, so it has to be created
    // before any option is carried out.
    int on = dozolf, extended = xdozolf_stat, sets = xdozolf_numsets, individual = multik_is_on;
    int equalize = multik_equalize;
    double eqsteps = xdozolf_eqsteps, factor = xdozolf_user_factor, missfactor = multik_missfactor;
    double maxprop = multik_maxprop, k = konk;
    std::vector<int> in_set;
    std::vector<unsigned char> fixed;
    std::vector<double> userk;
    bool done = false;
    xzolf_undo()
    {
        // A vector stays empty if its array does not exist, and the destructor then leaves that
        // array alone.
        if (xdozolf_isinset_user) in_set.assign(xdozolf_isinset_user, xdozolf_isinset_user + nc);
        if (xdozolf_fixwt_user) fixed.assign(xdozolf_fixwt_user, xdozolf_fixwt_user + nc);
        if (multik_userk) userk.assign(multik_userk, multik_userk + nc);
    }
    xzolf_undo(const xzolf_undo&) = delete;
    xzolf_undo& operator=(const xzolf_undo&) = delete;
    ~xzolf_undo()
    {
        // The destructor runs on every way out of xzolfcom; only a command read to its end has set
        // done, and anything else is rolled back.
        if (done) return;
        dozolf = static_cast<unsigned char>(on);
        xdozolf_stat = extended;
        xdozolf_numsets = sets;
        multik_is_on = individual;
        multik_equalize = equalize;
        xdozolf_eqsteps = eqsteps;
        xdozolf_user_factor = factor;
        multik_missfactor = missfactor;
        multik_maxprop = maxprop;
        konk = k;
        if (!in_set.empty()) memcpy(xdozolf_isinset_user, in_set.data(), sizeof(int) * in_set.size());
        if (!fixed.empty()) memcpy(xdozolf_fixwt_user, fixed.data(), fixed.size());
        if (!userk.empty()) memcpy(multik_userk, userk.data(), sizeof(double) * userk.size());
        // Memory built while the refused settings were in force must not outlive them.
        wipetag_if_held(&opttag);
        wipetag_if_held(&schtag);
    }
};
}  // namespace

void xzolfcom()
{
    if (!userdef_fitf) errmsg("For extended implied weighting, read data with implied weighting ON");
    int c = gtnb();
    if (c == ';') {
        // The ';' is put back for whatever reads the end of the command. This branch returns
        // before the memories are wiped, so the status can still show the unit-step value that
        // depends on them.
        ungtch();
        report_xzolf_status(1);
        return;
    }
    xzolf_undo undo;
    // Wiped before the options run: calculate_all_kas brings the set numbering up to date only
    // when neither memory is held.
    wipe_memories();
    // Switching extended weighting on or off and the two reports remain possible in sectors; only
    // the options that alter sets, constant weights or concavities are refused.
    if (strchr("!/([])", c) && on_sector_data()) errmsg("Cannot change set definitions or k's within sectorial searches!");
    switch (c) {
    case '-':
    case '=':
        if (c == '=') {
            if (dozolf && doautowt) errmsg("Sorry, can't use both extended implied weighting and auto-weighted optimization");
            xdozolf_stat = 1;
        } else
            xdozolf_stat = 0;
        report_xzolf_status(0);
        break;
    case '*': save_xzolf_status(); break;
    case '&': report_sets(); break;
    case '!': remove_from_sets(); break;
    case '/': constant_weight(); break;
    case '[': sets_by_list(); break;
    case ']': sets_by_block(); break;
    case '(': concavities(); break;
    case ')': concavities_off(); break;
    // An unknown character goes back to the input, where refuse_words_left meets it as a leftover
    // word.
    default: ungtch();
    }
    refuse_words_left();
    // Set only after the leftover check, so a stray word at the end still undoes the whole
    // command.
    undo.done = true;
    // Wiped a second time because an option may have built memory meanwhile, as report_sets does
    // through optmem.
    wipe_memories();
}

#undef XZOLF_FILE_STATE
