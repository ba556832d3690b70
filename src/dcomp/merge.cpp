// Merging the matched characters of a comparison: their settings (additivity,
// weight, the order of the states of additive characters), the renumbering of
// their cells into the merged state numbering, and the merge of the cells of
// each pair into the first data set's column, with the questions of each
// difference. Continuous characters and landmark configurations have their
// own merges (merge_cont.cpp, merge_land.cpp).
#include "dcomp/dcomp.h"
#include "dcomp/merge.h"
#include "data/data.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/progress.h"
#include <algorithm>
#include <cstring>
#include <string>

namespace {

using pair_list = std::vector<signed char>;

// Gives -1 for an unmatched character, so the result has to be tested before it is used as an
// index.
int partner_of(int c) { return dcomp_tables.chartochar[static_cast<size_t>(c)]; }
// Stored under the first data set's character only. An empty list means that both characters
// already use the same state numbers.
pair_list& list_of(int c) { return dcomp_tables.gmatchst[static_cast<size_t>(c)]; }
// The bits add up over the steps: 0x01 for differing cells, 0x02 for state order, 0x04 for
// additivity, 0x08 for weight and 0x10 for an entry missing on one side.
void mark_merge_diff(int c, unsigned char bits) { dcomp_tables.typeofdiff[static_cast<size_t>(c)] |= bits; }

// The cells of a matched pair have changed: their derived settings (states
// present, number of states) are computed again by the next set_charcodes.
void cells_changed(int c1)
{
    charcodes[c1].recompute = 1;
    charcodes[partner_of(c1)].recompute = 1;
}

// Both bytes of a pair negative: the end of a list.
bool end_pair(const pair_list& l, int k) { return l[static_cast<size_t>(2 * k)] < 0 && l[static_cast<size_t>(2 * k + 1)] < 0; }

std::string heading;                      // the lines of the current pair that its questions repeat
bool settings_heading_done = false;       // "Character-state settings:" is printed

// --- settings -----------------------------------------------------------------------------

int ask_setting(int preset, const std::string& setting)
{
    // The heading has to be set for the current pair first, as the question would otherwise name
    // the previous characters. An answer of y keeps the first data set's setting, and anything
    // else takes the second's.
    std::string q = heading + setting;
    int answer = read_answer(preset, "yn", q.c_str());
    return answer == 'y';
}

std::string set_to(const char* t1, const char* t2, const char* t3)
{
    // A third text is passed only if the first is a label: "different weights", "1", "2" gives
    // "Set to different weights 1 / 2", while "additive", "nonadditive" and null give "Set to
    // additive / nonadditive".
    char text[600];
    if (t3) snprintf(text, sizeof text, "Set to %s %s / %s\nPreserve setting of %s?\n", t1, t2, t3, nam1pt);
    else snprintf(text, sizeof text, "Set to %s / %s\nPreserve setting of %s?\n", t1, t2, nam1pt);
    return text;
}

// The state order of the second data set lower somewhere than an earlier pair's.
bool order_differs(const pair_list& l)
{
    // The pairs (0,1), (1,0) differ, because 0 comes after a highest value of 1. Pairs without a
    // state of the second data set are skipped, as they say nothing about its order.
    int highest = -1;
    for (int k = 0; k < 32 && !end_pair(l, k); ++k) {
        int b = l[static_cast<size_t>(2 * k + 1)];
        if (b < 0) continue;
        if (b < highest) return true;
        highest = std::max(highest, b);
    }
    return false;
}

// 1 when every two pairs with states on both sides lie as far apart in both
// data sets (the second's states merely shifted), else 2.
int order_class(const pair_list& l)
{
    int n = merged_pairs(l);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            int ai = l[static_cast<size_t>(2 * i)], bi = l[static_cast<size_t>(2 * i + 1)];
            int aj = l[static_cast<size_t>(2 * j)], bj = l[static_cast<size_t>(2 * j + 1)];
            if (ai < 0 || bi < 0 || aj < 0 || bj < 0) continue;
            // The distance between two states is what counts for additive characters. (0,1), (1,2)
            // keeps it, as both differences are -1, while (0,1), (1,0) gives -1 against 1 and so
            // class 2.
            if (ai - aj != bi - bj) return 2;
        }
    return 1;
}

}  // namespace

// The list must not be empty, since the first pair is read at once; callers test for that. The
// result never exceeds 32, even if no end mark follows.
int merged_pairs(const pair_list& l)
{
    int n = 0;
    while (n < 32 && !end_pair(l, n)) ++n;
    return n;
}

// Moves leading states known only to the second data set from behind the first's states to the
// front. (0,1), (1,2), (-1,0) becomes (-1,0), (0,1), (1,2), so the merged numbers rise along both
// data sets and no question is needed.
void easy_add_reordering(pair_list& l)
{
    // Only if the first pair has the higher number on the second side can states of the second
    // precede it. Otherwise the list is already in a usable order.
    if (l.empty() || l[1] <= l[0]) return;
    // Counts the pairs at the start that have a state of the first data set. Those behind them
    // were appended for the second alone.
    int lead = 0;
    while (lead < 32 && !end_pair(l, lead) && l[static_cast<size_t>(2 * lead)] >= 0) ++lead;
    if (lead == 32) return;
    // The highest state of the second data set that has a partner in the first. Appended states
    // above it belong at the end and are not moved.
    int highest = 0;
    for (int k = 0; k < lead; ++k) highest = std::max<int>(highest, l[static_cast<size_t>(2 * k + 1)]);
    int n = merged_pairs(l);
    pair_list out;
    out.reserve(64);
    auto put = [&](int k) {
        out.push_back(l[static_cast<size_t>(2 * k)]);
        out.push_back(l[static_cast<size_t>(2 * k + 1)]);
    };
    int k = lead;
    while (k < n && l[static_cast<size_t>(2 * k + 1)] >= 0 && l[static_cast<size_t>(2 * k + 1)] <= highest) put(k++);
    for (int j = 0; j < lead; ++j) put(j);
    for (; k < n; ++k) put(k);
    // Fills up to 32 pairs again, so that the end mark and the fixed length hold for whoever reads
    // the list next.
    out.resize(64, -1);
    l = out;
}

// For the list (0,1), (1,0), (2,-1) the result is (1,0), (0,1), (2,-1). As the position in the
// list is the merged state number, this has to be done before the cells are renumbered.
void reorder_by_second(pair_list& l)
{
    // The pairs in the order of the second data set's states; pairs without a
    // state of the second follow them in their order, so that no state of the
    // first data set is lost from the merged character.
    int n = merged_pairs(l);
    pair_list out;
    out.reserve(64);
    for (int b = 0; b < 32; ++b)
        for (int k = 0; k < n; ++k)
            if (l[static_cast<size_t>(2 * k + 1)] == b) {
                out.push_back(l[static_cast<size_t>(2 * k)]);
                out.push_back(static_cast<signed char>(b));
            }
    for (int k = 0; k < n; ++k)
        if (l[static_cast<size_t>(2 * k + 1)] < 0) {
            out.push_back(l[static_cast<size_t>(2 * k)]);
            out.push_back(-1);
        }
    out.resize(64, -1);
    l = out;
}

// Settles additivity, weight and state order for one matched pair. Only settings and the state
// list change here; the cells follow in compatibilize_disc_states, which uses the final order.
void report_unmatched_settings(int c1)
{
    int c2 = partner_of(c1);
    charcode_rec& r1 = charcodes[c1];
    charcode_rec& r2 = charcodes[c2];
    if (r1.sankoff || r2.sankoff) errmsg("Sorry, comparison for Sankoff characters not yet implemented");
    pair_list& l = list_of(c1);
    // The order is looked at only if both characters are additive, so a question about additivity
    // and one about state order cannot arise for the same pair.
    bool order = r1.additive && r2.additive && !l.empty() && order_differs(l);
    bool settings = r1.additive != r2.additive || r1.weight != r2.weight;
    if (!order && !settings) return;
    // 0 means no difference in order, 1 a mere shift that is handled without a question, and 2 a
    // real conflict of distances that the user decides.
    int cls = order ? order_class(l) : 0;
    char text[800];
    snprintf(text, sizeof text, "Char. %i (%s) - matrix %s\n     and \n      %i (%s) - matrix %s\n\n", curtoora(c1),
             cut45(charnames[c1]).c_str(), cut45(nam1pt).c_str(), curtoorb(c2), cut45(charnames[c2]).c_str(),
             cut45(nam2pt).c_str());
    heading = text;
    report_channels to_reports;
    if (settings || cls == 2) {
        if (!settings_heading_done) myp("\nCharacter-state settings:\n");
        settings_heading_done = true;
        myp("\n  Characters %i (%s) of %s\n", curtoora(c1), cut45(charnames[c1]).c_str(), cut45(nam1pt).c_str());
        myp("      and    %i (%s) of %s\n", curtoorb(c2), cut45(charnames[c2]).c_str(), cut45(nam2pt).c_str());
    }
    if (r1.additive != r2.additive) {
        ++comp_add;
        mark_merge_diff(c1, 0x04);
        mark_merge_diff(c2, 0x04);
        bool keep = ask_setting(autoresponse_settings, set_to(r1.additive ? "additive" : "nonadditive",
                                                              r2.additive ? "additive" : "nonadditive", nullptr));
        if (!keep) r1.additive = r2.additive;
        myp("      Character set as %s (as in %s)\n", r1.additive ? "additive" : "nonadditive", keep ? nam1pt : nam2pt);
        ccodetag = 0;
    }
    if (r1.weight != r2.weight) {
        ++comp_weights;
        mark_merge_diff(c1, 0x08);
        mark_merge_diff(c2, 0x08);
        std::string w1 = std::to_string(r1.weight), w2 = std::to_string(r2.weight);
        bool keep = ask_setting(autoresponse_settings, set_to("different weights", w1.c_str(), w2.c_str()));
        // Whichever weight is chosen is given to both characters, so they agree afterwards and r1
        // can be printed in either case.
        if (keep) r2.weight = r1.weight;
        else r1.weight = r2.weight;
        myp("      Weight set to %i (as in %s)\n", r1.weight, keep ? nam1pt : nam2pt);
        ccodetag = 0;
    }
    if (cls) {
        mark_merge_diff(c1, 0x02);
        mark_merge_diff(c2, 0x02);
        // Runs for both classes and before the question. For class 1 it is the whole remedy; for
        // class 2 it gives the order that is kept unless the second data set's sequence is chosen.
        easy_add_reordering(l);
        if (cls == 2) {
            ++comp_stateseq;
            bool keep = ask_setting(autoresponse_stateseq, set_to("different state order", "distances (additive char.)", nullptr));
            if (keep) {
                myp("      state-sequence in %s will be retained", nam1pt);
            } else {
                myp("      state-sequence in %s will be changed to that in %s", nam1pt, nam2pt);
                reorder_by_second(l);
            }
        }
        myp("\n");
        ccodetag = 0;
    }
}

// Rewrites the columns of both characters in the merged numbering, after which equal bits mean
// equal states and cells can be compared directly. It must run once for a pair, as a second run
// would translate numbers that are already merged.
void compatibilize_disc_states(int c1)
{
    int c2 = partner_of(c1);
    if (c2 < 0 || is_cont_char(c1) || is_configuration(c1)) return;
    const pair_list& l = list_of(c1);
    // No list means that the state numbers agree, so the cells can stay as they are.
    if (l.empty()) return;
    int n = merged_pairs(l);
    cells_changed(c1);
    for (int t = 0; t < nt; ++t) {
        uint32_t a = cellof(t, c1), b = cellof(t, c2);
        // Two missing entries stay missing under any numbering.
        if (a == MISSING && b == MISSING) continue;
        uint32_t na, nb;
        renumber_cells(l, n, a, b, na, nb);
        setcell(t, c1, na);
        setcell(t, c2, nb);
    }
}

// Bit k of the results stands for pair k of the list. With (0,1), (1,0), (-1,2), a = 1 (state 0)
// gives na = 1, and b = 5 (states 0 and 2) gives nb = 6, that is merged states 1 and 2. n may be
// at most 32, or the shift would leave the word.
void renumber_cells(const pair_list& l, int n, uint32_t a, uint32_t b, uint32_t& na, uint32_t& nb)
{
    na = nb = 0;
    for (int k = 0; k < n; ++k) {
        int sa = l[static_cast<size_t>(2 * k)], sb = l[static_cast<size_t>(2 * k + 1)];
        if (a != MISSING && sa >= 0 && (a >> sa & 1)) na |= 1u << k;
        if (b != MISSING && sb >= 0 && (b >> sb & 1)) nb |= 1u << k;
    }
    // An entry with no state left becomes missing. This covers entries that were missing before
    // and those whose only states found no place among the 32.
    if (!na) na = MISSING;
    if (!nb) nb = MISSING;
}

void charnotmerge()
{
    // Reset for each run, so that a later comparison prints its own heading.
    settings_heading_done = false;
    for (int c = 0; c < nc; ++c)
        if (isfromfirst(c) && partner_of(c) >= 0) report_unmatched_settings(c);
    set_charcodes();
}

void chardomerge()
{
    for (int c = 0; c < nc; ++c)
        if (isfromfirst(c) && partner_of(c) >= 0) compatibilize_disc_states(c);
    set_charcodes();
}

// The settings come first because they may still reorder the state lists, and the renumbering of
// the cells depends on the final order.
void charmerge()
{
    charnotmerge();
    chardomerge();
}

// --- cells ---------------------------------------------------------------------------------

namespace {

int numdifsnow = 0;                       // differences left in the current character (or taxon)

// Which data set a combined taxon comes from: 0 both, 1 the first only, 2 the second only.
int taxon_source(int t)
{
    // Taxa from firstax on exist only in the second data set. Those below belong to the first, and
    // taxcorresp tells whether the second has them too.
    if (t >= firstax) return 2;
    return dcomp_tables.taxcorresp[static_cast<size_t>(t)] >= 0 ? 0 : 1;
}

const char* state_text(int c, int s)
{
    // An unnamed state is shown by its number in this one buffer. The text is good only until the
    // next call, so callers must copy it at once, as entry_lines does.
    static char number[16];
    if (statenames && statenames[c] && s >= 0 && s < 32 && statenames[c][s]) return statenames[c][s];
    snprintf(number, sizeof number, "%i", s);
    return number;
}

// The states of an entry, one a line, in the numbering of the side's own character.
void entry_lines(std::string& out, int c, uint32_t cell, const pair_list& l, int side)
{
    if (cell == MISSING) {
        out += "\n        ?";
        return;
    }
    for (int k = 0; k < 32; ++k) {
        if (!(cell >> k & 1)) continue;
        // Translates a merged state back to the number it had in the side's own data set, because
        // the state names are still stored under the old numbers. With (0,1), (1,0), merged state
        // 0 on side 1 is state 1.
        int s = l.empty() ? k : l[static_cast<size_t>(2 * k + side)];
        out += "\n        ";
        out += state_text(c, s);
    }
}

const char* cells_heading = "\nDifferences in matrix cells:\n\n";

// inited_report holds two flags here: bit 1 for this heading, printed once in a run, and bit 2 for
// the heading of the current character or taxon, which is cleared when the next one starts.
void print_cells_heading()
{
    if (!(inited_report & 1)) myp("%s", cells_heading);
    inited_report |= 1;
}

// 0 the second data set's entry, 1 the first's, 2 both (or, for the missing
// question, 0 leave missing, 1 and 2 keep the observed entry).
int query_matrix_diffs(int row, int c1, uint32_t a, uint32_t b)
{
    int c2 = partner_of(c1);
    int source = taxon_source(row);
    bool one_missing = (a == MISSING) != (b == MISSING);
    // The entry is missing only because its data set does not have the taxon. With a preset answer
    // of y the observed entry is kept without a question or a report line.
    if (one_missing && autoresponse_missing == 'y' &&
        ((source == 1 && b == MISSING) || (source == 2 && a == MISSING)))
        return 2;
    // With a preset of i a one-sided missing entry is not treated as a question about missing data
    // but as a difference like any other, so the choices below include both.
    bool missing_question = one_missing && autoresponse_missing != 'i';
    std::string block;
    char text[1200];
    if (!(inited_report & 2)) {
        if (use_taxorder) snprintf(text, sizeof text, "\n  Taxon %s\n\n", cut45(taxname[row]).c_str());
        else
            snprintf(text, sizeof text, "\n  Char. %s, %i of %s\n  (=%s, %i of %s)\n\n", cut45(charnames[c1]).c_str(),
                     curtoora(c1), cut45(nam1pt).c_str(), cut45(charnames[c2]).c_str(), curtoorb(c2),
                     cut45(nam2pt).c_str());
        block = text;
        inited_report |= 2;
    } else {
        block.assign(1, '\n');
    }
    if (use_taxorder)
        snprintf(text, sizeof text, "     Char. %s, %i of %s\n     (=%s, %i of %s)\n\n", cut45(charnames[c1]).c_str(),
                 curtoora(c1), cut45(nam1pt).c_str(), cut45(charnames[c2]).c_str(), curtoorb(c2), cut45(nam2pt).c_str());
    else snprintf(text, sizeof text, "     Taxon %i (%s)", row, cut45(taxname[row]).c_str());
    block += text;
    const pair_list& l = list_of(c1);
    entry_lines(block, c1, a, l, 0);
    block += " --> in ";
    block += cut45(nam1pt);
    entry_lines(block, c2, b, l, 1);
    block += " --> in ";
    block += cut45(nam2pt);
    {
        report_channels to_reports;
        print_cells_heading();
        myp("%s\n", block.c_str());
    }
    // The question repeats the text just reported, so that the user sees the two entries together
    // with the choices.
    std::string q = block;
    int preset;
    const char* keys;
    if (missing_question) {
        q += "\n\nUse observed entry?";
        preset = autoresponse_missing;
        keys = "ynar";
    } else {
        snprintf(text, sizeof text, "\n\nUse states of %s (y), %s (n), or both (b)", nam1pt, nam2pt);
        q += text;
        // With one difference left, accepting or rejecting all would mean the same as y or n, so
        // the choice is offered only for more.
        if (numdifsnow > 1) {
            if (use_taxorder)
                snprintf(text, sizeof text, ",\n(A)ccept for all %i diffs in %s, (R)eject all", numdifsnow, taxname[row]);
            else snprintf(text, sizeof text, ",\n(A)ccept for all %i diffs in this character, (R)eject all", numdifsnow);
            q += text;
            --numdifsnow;
        }
        q += "?";
        preset = autoresponse_data;
        keys = "ynbar";
    }
    int answer = read_answer(preset, keys, q.c_str());
    switch (answer) {
    case 'y': return 1;
    case 'b': return 2;
    // Changing the preset makes the following differences answer themselves. do_matrix_cell_merge
    // puts the old value back, which limits the effect to the current character or taxon.
    case 'a': autoresponse_data = 'y'; return 1;
    case 'r': autoresponse_data = 'n'; return 0;
    default: return 0;
    }
}

// The text goes through "%s" because it may contain names from the data, and a percent sign in one
// must not be read as a format.
void report_line(const char* text)
{
    report_channels to_reports;
    myp("%s", text);
}

// The merged result is always left in the first character's column. Keeping the first's entry
// therefore needs no write, taking the second's copies b, and combining states 0 and 1 (bits 1 and
// 2) stores 3.
void ordinary_difference(int row, int c1, int c2, uint32_t a, uint32_t b)
{
    ++comp_cells;
    mark_merge_diff(c1, 0x01);
    mark_merge_diff(c2, 0x01);
    int d = query_matrix_diffs(row, c1, a, b);
    char text[300];
    if (d == 2) {
        report_line("        Combining both state sets\n\n");
        setcell(row, c1, a | b);
        return;
    }
    snprintf(text, sizeof text, "        Left as in %s\n\n", d == 1 ? nam1pt : nam2pt);
    report_line(text);
    if (d == 0) setcell(row, c1, b);
}

void merge_cell(int row, int c1, int c2)
{
    uint32_t a = cellof(row, c1), b = cellof(row, c2);
    if (a == b) return;
    bool am = a == MISSING, bm = b == MISSING;
    // Two equal entries have already returned, so both flags alike can only mean that both entries
    // are observed.
    if (am == bm) {
        ordinary_difference(row, c1, c2, a, b);
        return;
    }
    int source = taxon_source(row);
    bool ask = false;
    if (source != 2) {
        mark_merge_diff(am ? c1 : c2, 0x10);
        // Only taxa present in both data sets are counted as differing in missing data. For the
        // others the gap comes from the taxon being absent.
        if (!source) {
            ++comp_missing;
            ++(am ? comp_missing_del : comp_missing_add);
        }
        if (!am && source == 1) {
            // The taxon is unknown to the second data set, and the entry to keep is already in the
            // first's column, so nothing has to be done.
            if (autoresponse_missing == 'i') return;
            ask = true;
        } else {
            ask = autoresponse_missing != 'i';
        }
    } else {
        if (!bm && autoresponse_missing == 'i') {
            // The reverse case: the taxon exists only in the second data set, so its entry has to
            // be copied into the merged column or it would be lost when the second character is
            // switched off.
            setcell(row, c1, b);
            return;
        }
        ask = autoresponse_missing != 'i';
    }
    if (!ask) {
        ordinary_difference(row, c1, c2, a, b);
        return;
    }
    int d = query_matrix_diffs(row, c1, a, b);
    uint32_t observed = am ? b : a;
    if (d == 0) {
        report_line("        Left as missing\n\n");
        setcell(row, c1, MISSING);
    } else {
        // A result of 2 can only come from the silent return for absent taxa, as the missing
        // question does not offer b. Nothing was reported then, so no closing line is printed.
        if (d == 1) report_line("        Retained observed state(s)\n\n");
        setcell(row, c1, observed);
    }
}

bool discrete_pair(int c1) { return partner_of(c1) >= 0 && !is_cont_char(c1) && !is_configuration(c1); }

void char_merge_cells(int c1)
{
    int c2 = partner_of(c1);
    if (c2 < 0) return;
    if (is_cont_char(c1)) {
        process_continuous_comparisons(c1);
    } else if (is_configuration(c1)) {
        process_landmark_comparisons(c1);
    } else {
        inited_report &= ~2;
        numdifsnow = 0;
        // The differences are counted before the first cell is merged, because the question states
        // how many an answer for all would cover.
        for (int t = 0; t < nt; ++t) numdifsnow += cellof(t, c1) != cellof(t, c2);
        for (int t = 0; t < nt; ++t) merge_cell(t, c1, c2);
    }
    // The first character's column now holds the merged data, so its partner drops out of the
    // active characters, whatever its kind.
    charcodes[c2].active = 0;
}

// The same merge in the other direction: all discrete pairs of one taxon. Partners are not
// switched off here, since later taxa still have cells to merge.
void tax_merge_cells(int row)
{
    inited_report &= ~2;
    numdifsnow = 0;
    for (int c = 0; c < nc; ++c)
        if (isfromfirst(c) && discrete_pair(c)) numdifsnow += cellof(row, c) != cellof(row, partner_of(c));
    for (int c = 0; c < nc; ++c)
        if (isfromfirst(c) && discrete_pair(c)) merge_cell(row, c, partner_of(c));
}

// Each kind of character marks a missing entry in its own way, so the test has to go by kind
// before the cell is looked at.
bool scored(int t, int c)
{
    if (is_configuration(c)) return land_scored(t, c);
    if (is_cont_char(c)) return !cont_missing(cellof(t, c));
    return cellof(t, c) != MISSING;
}

}  // namespace

std::string pair_heading(const char* kind, int c1)
{
    int c2 = partner_of(c1);
    // This must be read before print_cells_heading sets the flag. Only the first question of a run
    // then carries the general heading.
    std::string q = inited_report & 1 ? "" : cells_heading;
    char text[800];
    snprintf(text, sizeof text, "\n  %s char. %s of %s\n    (=char. %s of %s)", kind, cut45(charnames[c1]).c_str(),
             cut45(nam1pt).c_str(), cut45(charnames[c2]).c_str(), cut45(nam2pt).c_str());
    report_channels to_reports;
    print_cells_heading();
    myp("%s\n", text);
    return q + text;
}

void do_matrix_cell_merge()
{
    // Kept because the answers for all differences overwrite the preset. It is restored after each
    // character or taxon, so such an answer does not spread to the next.
    int data_answer = autoresponse_data;
    inited_report = 0;
    // Counts the scored entries of taxa found in one data set only. It has to come before the
    // merge, which writes into the cells being counted.
    for (int t = 0; t < nt; ++t) {
        int source = taxon_source(t);
        if (!source) continue;
        int n = 0;
        for (int c = 0; c < nc; ++c) n += scored(t, c);
        (source == 1 ? comp_addtax_scored : comp_deltax_scored) += n;
    }
    if (!use_taxorder) {
        for (int c = 0; c < nc; ++c) {
            if (!isfromfirst(c) || partner_of(c) < 0) continue;
            char_merge_cells(c);
            autoresponse_data = data_answer;
        }
    } else {
        // Continuous characters and configurations are merged whole, character by character, even
        // in taxon order. Only the discrete pairs can be taken cell by cell along a taxon.
        for (int c = 0; c < nc; ++c)
            if (isfromfirst(c) && partner_of(c) >= 0 && !discrete_pair(c)) char_merge_cells(c);
        for (int t = 0; t < nt; ++t) {
            tax_merge_cells(t);
            autoresponse_data = data_answer;
        }
        // In taxon order the discrete partners have not been switched off yet, as this can only be
        // done after the last taxon.
        for (int c = 0; c < nc; ++c)
            if (isfromfirst(c) && partner_of(c) >= 0) charcodes[partner_of(c)].active = 0;
    }
    autoresponse_data = data_answer;
    // Both columns are marked before set_charcodes is called, so that the derived settings are
    // worked out from the merged cells and not from the old ones.
    for (int c = 0; c < nc; ++c)
        if (isfromfirst(c) && partner_of(c) >= 0) cells_changed(c);
    ccodetag = 0;
    set_charcodes();
}
