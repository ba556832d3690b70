// The reports of the tree comparisons of "dcomp": the order of the tree
// steps, the counts of cell-scoring differences (">"), the characters that
// favour one file's trees, and the synapomorphies of the groups each file's
// consensus has and the other's lacks, as tag trees in text and SVG.
#include "dcomp/dcomp.h"
#include "dcomp/merge.h"
#include "dcomp/fits.h"
#include "data/data.h"
#include "search/pack/pack_state.h"
#include "shell/blocks.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "trees/tags.h"
#include "trees/treemodel.h"
#include "trees/svg.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <cstring>
#include <string>

// Turns the filled comparison tables (dcomp_fits and dcomp_tables) into lists, cell counts and
// tagged trees. Control enters at compare_the_trees, which fills those tables first, counts cell
// differences while matched characters still stand as separate columns, and only then merges them
// and draws. The tagged trees go through shared globals: show_apos borrows the tree slot after the
// last one in memory, and build_apolis writes each node's text into txtrmsg. Characters come in
// pairs through chartochar, so most reports print a pair once, at its first-file member.
std::string truncnam(int c, int n)
{
    std::string out;
    const char* s = charnames && charnames[c] ? charnames[c] : "";
    // The limit n counts bytes read, not bytes kept: with n = 5 the name a'bcde gives abcd,
    // because the dropped quote uses up one of the five.
    for (int i = 0; s[i] && i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch == '"' || ch == '\'' || ch == 0x91 || ch == 0x92) continue;
        // The plain-text tags use '<' and '>' to mark which file an entry belongs to, so these
        // signs can't stay inside a name.
        out += ch == '&' ? 'n' : ch == '<' ? '-' : ch == '>' ? '+' : static_cast<char>(ch);
    }
    return out;
}

namespace {

std::string shorcharnam(int c)
{
    std::string s = charnames && charnames[c] ? charnames[c] : "";
    // A name of 45 characters or more is cut to its first 45, which still fits the 48-wide column
    // that the per-character table gives it.
    return s.size() > 44 ? s.substr(0, 45) : s;
}

// Negative when the character has no counterpart in the other file; callers must test for that
// before using the result as an index.
int report_partner(int c) { return dcomp_tables.chartochar[static_cast<size_t>(c)]; }

void showthedifftype(int c)
{
    if (report_partner(c) < 0) {
        myp("     ");
        return;
    }
    unsigned char d = dcomp_tables.typeofdiff[static_cast<size_t>(c)];
    const char* letters = "caowm";
    char text[6];
    // Bit b selects letter b and an unset bit leaves a blank, so the columns stay aligned: the
    // value 5 (bits 0 and 2) prints "c o" and two blanks. Higher bits, such as the 0x40 set for
    // the support comparison, are not shown.
    for (int b = 0; b < 5; ++b) text[b] = (d >> b & 1) ? letters[b] : ' ';
    text[5] = 0;
    myp("%s", text);
}

// Each file has its own pair of the four lengths in complens, and the test is strict, so a tie
// favours neither. With lengths 10, 12, 9, 11, file 0 is favoured (9 < 12) and file 1 is not (11
// against 10).
bool report_favours(int x, int file)
{
    const auto& l = dcomp_fits.complens[static_cast<size_t>(x)];
    return file == 0 ? l[2] < l[1] : l[3] < l[0];
}

// Uses the same pair of lengths as report_favours, so it is positive exactly when that returns
// true; callers test that first. For lengths 10, 12, 9, 11 and file 0 it gives 12 - 9 = 3.
double step_diff(int x, int file)
{
    const auto& l = dcomp_fits.complens[static_cast<size_t>(x)];
    return file == 0 ? l[1] - l[2] : l[0] - l[3];
}

void favouring_list(int file)
{
    int l1 = static_cast<int>(strlen(nam1pt)), l2 = static_cast<int>(strlen(nam2pt));
    myp(file ? "\nCharacters favoring tree(s) in %s\n\n" : "Characters favoring tree(s) in %s\n\n", file ? nam2pt : nam1pt);
    myp("        %s     %s        Step Diff\n", nam1pt, nam2pt);
    for (int c = 0; c < nc; ++c) {
        int m = report_partner(c);
        bool has = m >= 0;
        int mm = has ? m : c;
        // A pair is listed when either of its versions favours the file; the row then leaves blank
        // the columns of the version that doesn't.
        if (!report_favours(c, file) && !(has && report_favours(mm, file))) continue;
        if (isfromfirst(c)) {
            showthedifftype(c);
            if (report_favours(c, file)) myp("       %-*i", l1 + 5, c);
            else myp("%*s", l1 + 12, "");
            if (has && report_favours(m, file)) myp("%-*i", l2 + 5, curtoorb(m));
            else myp("%*s", l2 + 5, "");
            if (report_favours(c, file)) myp(" %3.0f", step_diff(c, file));
            else myp("    ");
            if (has && report_favours(m, file)) myp(",%-3.0f ", step_diff(m, file));
            else myp("     ");
            myp("   %s\n", charnames && charnames[c] ? charnames[c] : "");
        } else if (!has) {
            myp("     %*s%-*i", l1 + 12, "", l2 + 5, curtoorb(c));
            myp(file ? "     %-3.0f " : "    ,%-3.0f ", step_diff(c, file));
            myp("   %s\n", charnames && charnames[c] ? charnames[c] : "");
        }
    }
}

int tag_room() { return std::min(Namesize, maxtxtsz); }

// Row holds one bit per character. Three passes fix the order of the entries: pairs with both
// versions set, then first-file characters set without their partner, then second-file ones. A
// pair with both bits set thus gives one entry, not two.
void build_apolis(int node, const uint32_t* row, bool color)
{
    std::string s = color ? "(0,0,0)/" : "";
    size_t start = s.size();
    int room = tag_room();
    int n = std::clamp(trunamesize, 32, 256);
    auto add = [&](const std::string& entry) {
        // Start is the length of the colour prefix, so the separator goes only between entries and
        // never right after the prefix.
        if (s.size() > start) s += '\\';
        s += entry;
    };
    char buf[64];
    for (int pass = 0; pass < 3; ++pass) {
        for (int c = 0; c < nc; ++c) {
            // Stops adding once fewer than about 32 bytes are left: with a room of 100, nothing is
            // added from a length of 67 on. The text never shrinks, so the later passes stop at
            // once too.
            if (static_cast<int>(s.size()) + 32 >= room - 1) break;
            if (!bit_of(row, c)) continue;
            int m = report_partner(c);
            bool both = m >= 0 && bit_of(row, m);
            if (pass == 0 && isfromfirst(c) && both) {
                snprintf(buf, sizeof buf, color ? "{0,0,0}%i=%i:" : "%i=%i:", curtoora(c), curtoorb(m));
                add(buf + truncnam(c, n));
            } else if (pass == 1 && isfromfirst(c) && !both) {
                snprintf(buf, sizeof buf, color ? "{255,0,0}%i:" : "<%i:", curtoora(c));
                add(buf + truncnam(c, n));
            } else if (pass == 2 && !isfromfirst(c) && !both) {
                snprintf(buf, sizeof buf, color ? "{0,0,255}%i:" : ">%i:", curtoorb(c));
                add(buf + truncnam(c, n));
            }
        }
    }
    if (s.size() == start) s = color ? "(160,160,0)/NoSynaps" : "NoSynaps";
    // The room check reserves 32 bytes, but a number with a long name can take more, so the last
    // entry may have to be cut here.
    if (static_cast<int>(s.size()) >= maxtxtsz) s.resize(static_cast<size_t>(maxtxtsz - 1));
    snprintf(txtrmsg[node], static_cast<size_t>(maxtxtsz), "%s", s.c_str());
}

// Lineages of shared taxa below each node: a shared taxon is one, an
// internal node with any below it is one for its ancestor. A group with
// fewer than two lineages below it has no partner.
void drop_thin_groups(const std::vector<short>& cons, const std::vector<short>& other, std::vector<short>& equiv)
{
    // In these trees the entry at nt, the root, holds one past the last node instead of an
    // ancestor, and a taxon with entry 0 is not in the tree.
    int top = cons[static_cast<size_t>(nt)];
    std::vector<int> below(static_cast<size_t>(std::max(top, nt + 1)), 0);
    std::vector<int> lin(below.size(), 0);
    for (int t = 0; t < nt; ++t)
        if (cons[static_cast<size_t>(t)] && other[static_cast<size_t>(t)]) lin[static_cast<size_t>(t)] = 1;
    // children are numbered below or above their parents: settle by depth
    std::vector<int> depth(below.size(), 0);
    for (int v = 0; v < top; ++v) {
        if (v == nt || (v < nt && !cons[static_cast<size_t>(v)])) continue;
        int d = 0;
        // Climbing stops only at the root, which is why taxa outside the tree are skipped above.
        for (int x = v; x != nt; x = cons[static_cast<size_t>(x)]) ++d;
        depth[static_cast<size_t>(v)] = d;
    }
    std::vector<int> order;
    for (int v = 0; v < top; ++v)
        if (v != nt && (v >= nt || cons[static_cast<size_t>(v)])) order.push_back(v);
    // Deepest nodes first, so that a node's count is complete before it is passed to its ancestor.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return depth[static_cast<size_t>(a)] > depth[static_cast<size_t>(b)]; });
    for (int v : order) {
        // A node passes up one lineage however many it holds. If a group joins an unshared taxon
        // to a subgroup of three shared taxa, the subgroup counts three and keeps its partner, but
        // the group counts one and loses its own.
        if (v >= nt) lin[static_cast<size_t>(v)] = below[static_cast<size_t>(v)] ? 1 : 0;
        below[static_cast<size_t>(cons[static_cast<size_t>(v)])] += lin[static_cast<size_t>(v)];
    }
    for (int v = nt + 1; v < top; ++v)
        if (below[static_cast<size_t>(v)] < 2) equiv[static_cast<size_t>(v)] = -1;
}

// The command that opens the report channels inside a command block.
std::string channel_words()
{
    // A set bit silences a channel, so the words name those left open: with ussilent 4 the result
    // is "sil- file ; ", and with both bits 1 and 4 set it is empty and no command is added.
    unsigned char to = static_cast<unsigned char>(ussilent | 2);
    std::string s;
    if (!(to & 1)) s += " file";
    if (!(to & 4)) s += " buffer";
    return s.empty() ? s : "sil-" + s + " ; ";
}

void show_apos(const std::vector<short>& cons, const char* ownname, const std::vector<short>& other,
               const char* othername, bool first, bool color)
{
    auto& F = dcomp_fits;
    int T = trees_in_mem;
    memcpy(mem_tree[T], cons.data(), sizeof(short) * static_cast<size_t>(nodz));
    // The count is raised only while the tag command runs, so that it sees the copied consensus as
    // the last tree; line T of mem_tree must exist for this.
    ++trees_in_mem;
    keep_setting<unsigned char> nowarn(warning, 0);
    char letter = static_cast<char>(96 + multitag_position);
    effectit(("ttag[" + std::string(1, letter) + "; ttag*!;").c_str());
    trees_in_mem = T;
    fill_unshataxlis(0);
    std::vector<short> equiv;
    node_equivalences(other.data(), cons.data(), equiv, true);
    if (!complete_the_trees) drop_thin_groups(cons, other, equiv);
    int top = cons[static_cast<size_t>(nt)];
    for (int i = nt + 1; i < top; ++i) {
        // Only a group matched to a node above the root of the other consensus gets an empty tag.
        // Unmatched groups, including those drop_thin_groups has just set to -1, get their
        // synapomorphies; the rows are counted from the root, hence i - nt.
        if (equiv[static_cast<size_t>(i)] > nt) snprintf(txtrmsg[i], static_cast<size_t>(maxtxtsz), "%s", color ? "(0,0,0)" : "");
        else build_apolis(i, first ? F.arow(i - nt) : F.brow(i - nt), color);
    }
    snprintf(globaltitle, 512, "Groups on trees from %s\n  Synapomorphies:  >only %s  <only %s", ownname, othername, ownname);
    {
        report_channels to_reports;
        keep_setting<unsigned char> shown(tmpsilent, 0);
        if (color) {
            // the names go to the writer as they are: through the command
            // reader a blank, a '[' or a leading '+' would change the command
            save_tags_as_svg_file(std::string(outdir) + ownname + "-not-" + othername + ".svg", 4, 12);
        } else {
            std::string text = channel_words() + "ttag;" + BLOCK_END;
            fake_cmd_loop_for_dcomp(text.c_str());
        }
    }
    effectit("ttag-;");
}

}  // namespace

void extra_report_scoring_diffs()
{
    if (!show_scoring_diffs) return;
    for (int c = 0; c < nc; ++c) charcodes[c].steps = 0;
    report_channels to_reports;
    keep_setting<unsigned char> shown(tmpsilent, 0);
    const auto& F = dcomp_fits;
    auto unique_a = [&](int t) { return !F.taxuniquetoa.empty() && F.taxuniquetoa[static_cast<size_t>(t)]; };
    // Accepting only the first-file member counts each pair once.
    auto shared_pair = [&](int c) { return isfromfirst(c) && report_partner(c) >= 0 && !charcodes[c].cont && charcodes[c].type != LANDMARK_TYPE; };
    myp("\n\nNumber of cell-scoring differences in %s\nand %s, per character:\n\n", nam1pt, nam2pt);
    myp("  Character name                                    numbers   Total  Scores Missing/Not\n\n");
    for (int c = 0; c < nc; ++c) {
        if (!shared_pair(c)) continue;
        int m = report_partner(c), total = 0, scores = 0;
        for (int t = 0; t < firstax; ++t) {
            if (unique_a(t)) continue;
            uint32_t x = cellof(t, c), y = cellof(t, m);
            if (x == y) continue;
            ++total;
            // The cells already differ, so at most one is missing. A character that differs in 7
            // taxa, 2 of them with a missing cell, prints 7, 5 and 2.
            if (x != MISSING && y != MISSING) ++scores;
        }
        myp("  %-48s %4i-", shorcharnam(c).c_str(), curtoora(c));
        myp("%-4i  ", curtoorb(m));
        myp("%4i ", total);
        myp(" %4i %4i\n", scores, total - scores);
    }
    myp("\n\nNumber of cell-scoring differences in %s\nand %s, per taxon:\n\n", nam1pt, nam2pt);
    myp("    Taxon                                               Total Scores Missing/Not\n\n");
    for (int t = 0; t < firstax; ++t) {
        if (unique_a(t)) continue;
        int total = 0, scores = 0;
        for (int c = 0; c < nc; ++c) {
            if (!shared_pair(c)) continue;
            uint32_t x = cellof(t, c), y = cellof(t, report_partner(c));
            if (x == y) continue;
            ++total;
            if (x != MISSING && y != MISSING) ++scores;
        }
        myp("    %-50.50s  ", taxname[t]);
        myp("%5i ", total);
        myp("%5i %5i\n", scores, total - scores);
    }
    std::vector<int> a_taxa;
    for (int t = 0; t < firstax; ++t)
        if (unique_a(t)) a_taxa.push_back(t);
    // The matrix sets unmatched first-file taxa against the taxa from firstax on, so it needs some
    // of both.
    if (firstax >= nt || a_taxa.empty()) return;
    auto differences = [&](int a, int b, bool discrete_only, int* actual) {
        int d = 0, act = 0;
        for (int c = 0; c < nc; ++c) {
            int m = report_partner(c);
            if (m < 0) continue;
            if (discrete_only && (charcodes[c].cont || charcodes[c].type == LANDMARK_TYPE)) continue;
            uint32_t x = cellof(a, c), y = cellof(b, m);
            if (x == y) continue;
            ++d;
            if (x != MISSING && y != MISSING) ++act;
        }
        if (actual) *actual = act;
        return d;
    };
    // One array serves both sides, since the taxa of the two files have different numbers. The
    // strict comparisons below keep the first of equal matches, so ties depend on taxon order.
    std::vector<int> bestp(static_cast<size_t>(nt), -1), bestc(static_cast<size_t>(nt), 100000000);
    for (int b = firstax; b < nt; ++b)
        for (int a : a_taxa) {
            int d = differences(a, b, true, nullptr);
            if (d < bestc[static_cast<size_t>(a)]) {
                bestc[static_cast<size_t>(a)] = d;
                bestp[static_cast<size_t>(a)] = b;
            }
            if (d < bestc[static_cast<size_t>(b)]) {
                bestc[static_cast<size_t>(b)] = d;
                bestp[static_cast<size_t>(b)] = a;
            }
        }
    myp("\n\nMinimum scoring differences, for unmatched taxa\n(total/actual scores; * = mutual best matches)\n\n");
    for (size_t k = 0; k < a_taxa.size(); ++k) {
        myp("       ");
        for (size_t j = 0; j < k; ++j) myp("  |       ");
        myp("%s\n", taxname[a_taxa[k]]);
    }
    myp("       ");
    for (size_t j = 0; j < a_taxa.size(); ++j) myp("  |       ");
    myp("\n");
    for (int b = firstax; b < nt; ++b) {
        myp("     ");
        for (int a : a_taxa) {
            int actual = 0;
            // Best matches were chosen without continuous and landmark characters, but the printed
            // counts include them, so a starred total need not be the smallest in its row.
            int total = differences(a, b, false, &actual);
            if (bestp[static_cast<size_t>(a)] == b && bestp[static_cast<size_t>(b)] == a) {
                // Padding makes up for the star: 7 prints as two blanks and "*7", as wide as the
                // four-place number of the other branch. Totals of 1000 or more run one place
                // over.
                if (total < 10) myp("  ");
                else if (total < 100) myp(" ");
                myp("*%i/%-4i ", total, actual);
            } else {
                myp("%4i/%-4i ", total, actual);
            }
        }
        myp(" %s\n", taxname[b]);
    }
}

void report_tree_interactions()
{
    const auto& F = dcomp_fits;
    {
        report_channels to_reports;
        keep_setting<unsigned char> shown(tmpsilent, 0);
        newln();
        favouring_list(0);
        favouring_list(1);
        newln();
    }
    // The first round writes the trees as text, the second as SVG. The flag passed before color
    // must agree with the consensus given first, as it picks the rows of synapomorphies.
    for (int color = 0; color < 2; ++color) {
        show_apos(F.consfora, nam1pt, F.consforb, nam2pt, true, color);
        show_apos(F.consforb, nam2pt, F.consfora, nam1pt, false, color);
    }
}

void compare_the_trees()
{
    // The support comparison overwrites both suboptimal settings while calibrating; they are kept
    // here so the user's values come back on return.
    keep_setting<double> sub(suboptimal);
    keep_setting<double> rel(relative_suboptimal);
    fill_correspondence_groups();
    fill_tree_interactions();
    extra_report_scoring_diffs();
    // the settings of matched characters are merged before the supports are
    // compared, their cells renumbered after (the supports of each data set
    // are found on its own cells) and before the difference matrix is drawn
    if (user_wants_brems && dcomp_fits.compared) {
        charnotmerge();
        evaluate_bremers();
        chardomerge();
    } else {
        charmerge();
    }
    // Leaves out the favouring lists and the text trees as well, not only the drawings.
    if (skip_svgs) return;
    if (dcomp_fits.compared && (show_critical & 4)) report_tree_interactions();
    draw_difmat();
}
