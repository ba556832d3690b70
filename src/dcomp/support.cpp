// Support differences between the two data sets ("&" and "|"): the combined
// Bremer support of each group of the first file's consensus, estimated by
// one TBR pass within a calibrated suboptimal score, with each differing
// character in its other version (first and last) and with each taxon the
// first file adds; the differences go to the tags of the consensus (drawn as
// "bremer_differences.svg" and as text) or to a table.
#include "dcomp/dcomp.h"
#include "dcomp/fits.h"
#include "consensus/bremer.h"
#include "consensus/compare.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "search/pack/pack_state.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "trees/treemodel.h"
#include "trees/svg.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct bremer_run {
    std::vector<signed char> exlist, tlist;
    std::vector<short> prunconsa, nodincons;
    std::vector<double> work, abremsup, bbremsup, startbremsup, endbremsup;
    int filled_tags = 0;
    int backups = 0;         // the first file's trees are backed up from this tree on
    int top = 0;             // one past the last node of the consensus
    int rows = 0, done = 0;  // comparisons in all and so far, for the progress line
    double lim = 0;          // the smallest difference reported
    bool table = false;      // the differences go to a table too
};

double read_support(double v) { return v == BREMER_UNSET ? 100 : v; }

void supports(bremer_run& r, std::vector<double>& into)
{
    into.assign(static_cast<size_t>(nodz) + 1, 0);
    r.work.assign(into.size(), 0);
    external_bremer_swapper(into.data(), r.work.data(), r.tlist.data(), r.exlist.data(), r.prunconsa.data());
}

void prune_to(short* tree, const std::vector<signed char>& excl)
{
    std::vector<char> flags(static_cast<size_t>(nt), 0);
    bool any = false;
    for (int t = 0; t < nt; ++t)
        if (excl[static_cast<size_t>(t)] && tree[static_cast<size_t>(t)]) {
            flags[static_cast<size_t>(t)] = 1;
            any = true;
        }
    if (any) pruntaxa(tree, flags.data());
}

void equivalences(bremer_run& r)
{
    r.nodincons.assign(static_cast<size_t>(nodz) + 1, -1);
    std::vector<signed char> excl = r.exlist;
    do_node_equivalences(r.prunconsa.data(), dcomp_fits.consfora.data(), r.nodincons.data(), excl.data(), 0);
}

// The first file's trees from their backups, pruned of the left-out taxa.
void trees_from_backups(const bremer_run& r, bool prune)
{
    for (int i = 0; i < firsttrees; ++i) {
        memcpy(mem_tree[i], mem_tree[r.backups + i], sizeof(short) * static_cast<size_t>(nodz));
        if (prune) prune_to(mem_tree[i], r.exlist);
    }
}

void fill_relevant_chars()
{
    auto& diff = dcomp_tables.typeofdiff;
    const auto& F = dcomp_fits;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        int m = dcomp_tables.chartochar[static_cast<size_t>(c)];
        if (m < 0) {
            diff[static_cast<size_t>(c)] |= 0x40;
            continue;
        }
        if (m < c) continue;
        const charcode_rec& s = charcodes[m];
        bool differs = r.active != s.active || r.weight != s.weight || (!r.sankoff && r.additive != s.additive) ||
                       r.sankoff != s.sankoff || (r.sankoff && r.ancfixed != s.ancfixed);
        for (int t = 0; t < nt && !differs; ++t)
            if (!(static_cast<size_t>(t) < F.isuniquetax.size() && F.isuniquetax[static_cast<size_t>(t)]) &&
                cellof(t, c) != cellof(t, m))
                differs = true;
        if (differs) diff[static_cast<size_t>(c)] |= 0x40;
    }
}

void append_tag(bremer_run& r, int node, const std::string& entry, int least_dots)
{
    std::string s = txtrmsg[node];
    auto ends_dots = [&] { return s.size() >= 3 && s.compare(s.size() - 3, 3, "...") == 0; };
    if (static_cast<int>(s.size()) >= least_dots && ends_dots()) return;
    int room = maxtxtsz;
    if (static_cast<int>(s.size() + entry.size()) + 3 < room) {
        if (s.empty() || s.back() != '/') s += '\\';
        s += entry;
    } else {
        r.filled_tags = 1;
        if (static_cast<int>(s.size()) + 6 < room) s += "\\...";
    }
    snprintf(txtrmsg[node], static_cast<size_t>(maxtxtsz), "%s", s.c_str());
}

void build_bremlist(bremer_run& r, int node, int c, int m, double d1, double d2)
{
    char buf[96];
    int n = std::clamp(trunamesize, 32, 256);
    if (m >= 0) snprintf(buf, sizeof buf, "{0,0,0}%i=%i:", curtoora(c), curtoorb(m));
    else if (isfromfirst(c)) snprintf(buf, sizeof buf, "{255,0,0}%i:", curtoora(c));
    else snprintf(buf, sizeof buf, "{0,0,255}%i:", curtoorb(c));
    char tail[64];
    snprintf(tail, sizeof tail, "/%+.0f,%+.0f", d1, d2);
    append_tag(r, node, buf + truncnam(c, n) + tail, 51);
}

void build_tax_bremlist(bremer_run& r, int node, int t, double d)
{
    char buf[96];
    snprintf(buf, sizeof buf, "{255,0,0}*%.32s/%+.0f", taxname[t], d);
    append_tag(r, node, buf, 6);
}

// Colour codes out of the tags, then the tagged tree as text.
void clean_and_show_tags_as_text(const bremer_run& r)
{
    int top = dcomp_fits.consfora[static_cast<size_t>(nt)];
    for (int v = 0; v < top; ++v) {
        std::string s = txtrmsg[v];
        if (s == "(0,0,0)/") s.clear();
        else if (s.size() >= 8) {
            s = s.substr(8);
            std::string out;
            for (size_t i = 0; i < s.size();) {
                if (s[i] != '{') {
                    out += s[i++];
                    continue;
                }
                size_t close = s.find('}', i);
                if (close == std::string::npos) break;
                std::string code = s.substr(i, close - i + 1);
                i = close + 1;
                char marker = code.size() > 1 && code[1] == '2' ? '<' : code.size() > 5 && code[5] == '2' ? '>' : 0;
                if (i < s.size() && s[i] == '*') continue;
                if (marker) out += marker;
            }
            s = out;
        }
        snprintf(txtrmsg[v], static_cast<size_t>(maxtxtsz), "%s", s.c_str());
    }
    {
        report_channels to_reports;
        keep_setting<unsigned char> shown(tmpsilent, 0);
        unsigned char to = static_cast<unsigned char>(ussilent | 2);
        std::string text = "sil-";
        if (!(to & 1)) text += " file";
        if (!(to & 4)) text += " buffer";
        text += " ; ttag;";
        text += BLOCK_END;
        fake_cmd_loop_for_dcomp(text.c_str());
        if (r.filled_tags)
            myp("NOTE: the tags in some branches could not hold\n    more text (e.g. as indicated with \"...\").\n    "
                "Change \"taxname+\" (and possibly \"mxram\") before\n    running \"dcomp\" to retain all differences.\n");
    }
}

void table_row(const char* head, const std::vector<double>& d, const bremer_run& r)
{
    const auto& cons = dcomp_fits.consfora;
    int top = cons[static_cast<size_t>(nt)];
    myp("%s", head);
    for (int i = nt + 1; i < top; ++i) {
        int g = r.nodincons[static_cast<size_t>(i)];
        if (cons[static_cast<size_t>(i)] == nt || g < nt) myp("  -- ");
        else myp("%+4.0f ", d[static_cast<size_t>(i)]);
    }
    myp("\n");
}

// The characters of both files, landmarks left out, with those whose two
// versions differ (or that have only one) marked.
void choose_characters()
{
    wipetag(&opttag);
    setacts(0);
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].type == LANDMARK_TYPE) charcodes[c].active = 0;
    fill_relevant_chars();
}

// Left out of the supports: the taxa the user eliminates and those missing
// from the first tree (these also deactivated); every tree of the first file
// is swapped.
void choose_taxa_and_trees(bremer_run& r)
{
    const auto& F = dcomp_fits;
    r.exlist.assign(static_cast<size_t>(nodz) + 1, 0);
    for (int t = 0; t < nt; ++t)
        if ((!F.user_taxelim_list.empty() && F.user_taxelim_list[static_cast<size_t>(t)]) || !mem_tree[0][t]) {
            r.exlist[static_cast<size_t>(t)] = 1;
            if (!mem_tree[0][t]) taxact[t] = 0;
        }
    r.tlist.assign(static_cast<size_t>(maxtrees) + 1, 0);
    for (int i = 0; i < firsttrees; ++i) r.tlist[static_cast<size_t>(i)] = 1;
}

// The smallest suboptimal score that leaves no group of the pruned consensus
// unsupported, then widened a little.
void calibrate_suboptimal(bremer_run& r)
{
    dildit(0, 0, "Calibrating suboptimal");
    for (int round = 0; round < 1000; ++round) {
        suboptimal += 1;
        supports(r, r.endbremsup);
        int top = r.prunconsa[static_cast<size_t>(nt)];
        bool unset = false;
        for (int v = nt + 1; v < top; ++v)
            if (r.prunconsa[static_cast<size_t>(v)] != nt && r.endbremsup[static_cast<size_t>(v)] == BREMER_UNSET)
                unset = true;
        if (top <= nt + 1 || !unset) break;
    }
    suboptimal = dozolf ? suboptimal * 1.2 : suboptimal + 1;
}

// The trees of the first file: the suboptimal score calibrated on the
// consensus pruned of the left-out taxa and of those the first file adds, the
// groups matched to the consensus, and the trees backed up after those in
// memory and pruned alike.
void prepare_trees(bremer_run& r)
{
    const auto& F = dcomp_fits;
    choose_taxa_and_trees(r);
    r.backups = trees_in_mem;
    trees_in_mem = 1;
    suboptimal = 0;
    relative_suboptimal = 1.0;
    setacts(1);
    for (int t : F.addtaxlis) r.exlist[static_cast<size_t>(t)] = 1;
    r.prunconsa = F.consfora;
    prune_to(r.prunconsa.data(), r.exlist);
    calibrate_suboptimal(r);
    trees_in_mem = r.backups;
    equivalences(r);
    for (int t : F.addtaxlis) taxact[t] = 0;
    for (int i = 0; i < firsttrees; ++i)
        memcpy(mem_tree[r.backups + i], mem_tree[i], sizeof(short) * static_cast<size_t>(nodz));
    trees_from_backups(r, true);
    trees_in_mem = firsttrees;
}

// Each group of the consensus gets the support of the group matched to it
// (none for an unmatched one).
void group_supports(const bremer_run& r, std::vector<double>& into)
{
    for (int i = nt; i < r.top; ++i) {
        int g = r.nodincons[static_cast<size_t>(i)];
        into[static_cast<size_t>(i)] = g >= nt ? read_support(r.abremsup[static_cast<size_t>(g)]) : 0;
    }
}

void matched_supports(bremer_run& r, std::vector<double>& into)
{
    supports(r, r.abremsup);
    into.assign(static_cast<size_t>(nodz) + 1, 0);
    group_supports(r, into);
}

// The supports with no character changed: with every character in its last
// version and in its first.
void unchanged_supports(bremer_run& r)
{
    setacts(1);
    matched_supports(r, r.endbremsup);
    setacts(2);
    matched_supports(r, r.startbremsup);
}

// The consensus as the tree that holds the tags, each tag emptied.
void start_tag_tree(const bremer_run& r)
{
    memcpy(mem_tree[r.backups], dcomp_fits.consfora.data(), sizeof(short) * static_cast<size_t>(nodz));
    trees_in_mem = r.backups + 1;
    {
        keep_setting<unsigned char> nowarn(warning, 0);
        effectit(("ttag-; ttag[" + std::string(1, static_cast<char>(96 + multitag_position)) + "; ttag*!;").c_str());
    }
    for (int v = 0; v < r.top; ++v) snprintf(txtrmsg[v], static_cast<size_t>(maxtxtsz), "(0,0,0)/");
    trees_in_mem = firsttrees;
}

bool reported(const bremer_run& r, double d) { return d >= r.lim || d <= -r.lim; }

bool examined(const bremer_run& r, int i)
{
    return dcomp_fits.consfora[static_cast<size_t>(i)] != nt && r.nodincons[static_cast<size_t>(i)] >= nt;
}

void table_header(const bremer_run& r)
{
    report_channels to_reports;
    keep_setting<unsigned char> shown(tmpsilent, 0);
    myp("\nTable with Changes in Combined Bremer Support\n(node numbers refer to consensus of trees in %s, "
        "tree-group \"from_%s\")\n\n", logfilename, nam1pt);
    myp("                                             Node: ");
    for (int i = nt + 1; i < r.top; ++i) myp("%4i ", i);
    myp("\n");
}

// Character c in its first version (or its last), with its counterpart m in
// the other; a character of one file alone is active in that file's version.
void use_version(int c, int m, bool first)
{
    if (m >= 0) {
        charcodes[c].active = first;
        charcodes[m].active = !first;
    } else {
        charcodes[c].active = first ? isfromfirst(c) : !isfromfirst(c);
    }
}

// The change in support from putting character c in its other version: in
// the first version (d1) and in the last (d2).
void compare_character(bremer_run& r, int c, int m, std::vector<double>& d1, std::vector<double>& d2)
{
    dildit(r.done, r.rows, "Comparing bremer supports");
    setacts(2);
    use_version(c, m, true);
    supports(r, r.abremsup);
    setacts(1);
    use_version(c, m, false);
    supports(r, r.bbremsup);
    ++r.done;
    for (int i = nt + 1; i < r.top; ++i) {
        if (!examined(r, i)) continue;
        int g = r.nodincons[static_cast<size_t>(i)];
        double a = read_support(r.abremsup[static_cast<size_t>(g)]), b = read_support(r.bbremsup[static_cast<size_t>(g)]);
        d1[static_cast<size_t>(i)] = a - r.startbremsup[static_cast<size_t>(i)];
        d2[static_cast<size_t>(i)] = r.endbremsup[static_cast<size_t>(i)] - b;
        if (reported(r, d1[static_cast<size_t>(i)]) || reported(r, d2[static_cast<size_t>(i)]))
            build_bremlist(r, i, c, m, d1[static_cast<size_t>(i)], d2[static_cast<size_t>(i)]);
    }
    if (r.table) {
        report_channels to_reports;
        keep_setting<unsigned char> shown(tmpsilent, 0);
        char head[128];
        std::string name = truncnam(c, 32);
        snprintf(head, sizeof head, "Ch%-5i %35s(first) ", c, name.c_str());
        table_row(head, d1, r);
        snprintf(head, sizeof head, "Ch%-5i %35s(last)  ", c, name.c_str());
        table_row(head, d2, r);
    }
}

void compare_characters(bremer_run& r)
{
    std::vector<double> d1(static_cast<size_t>(nodz) + 1, 0), d2(d1.size(), 0);
    for (int c = 0; c < nc; ++c) {
        if (!(dcomp_tables.typeofdiff[static_cast<size_t>(c)] & 0x40)) continue;
        compare_character(r, c, dcomp_tables.chartochar[static_cast<size_t>(c)], d1, d2);
    }
}

// The change in support from adding taxon t (one the first file adds) to the
// trees, against the supports without it (start).
void compare_added_taxon(bremer_run& r, int t, const std::vector<double>& start)
{
    dildit(r.done, r.rows, "Comparing bremer supports");
    r.exlist[static_cast<size_t>(t)] = 0;
    taxact[t] = 1;
    trees_from_backups(r, true);
    r.prunconsa = dcomp_fits.consfora;
    prune_to(r.prunconsa.data(), r.exlist);
    supports(r, r.endbremsup);
    equivalences(r);
    r.exlist[static_cast<size_t>(t)] = 1;
    taxact[t] = 0;
    std::vector<double> d(static_cast<size_t>(nodz) + 1, 0);
    for (int i = nt + 1; i < r.top; ++i) {
        if (!examined(r, i)) continue;
        int g = r.nodincons[static_cast<size_t>(i)];
        d[static_cast<size_t>(i)] = read_support(r.endbremsup[static_cast<size_t>(g)]) - start[static_cast<size_t>(i)];
        if (reported(r, d[static_cast<size_t>(i)])) build_tax_bremlist(r, i, t, d[static_cast<size_t>(i)]);
    }
    ++r.done;
    if (r.table) {
        report_channels to_reports;
        keep_setting<unsigned char> shown(tmpsilent, 0);
        char head[128];
        snprintf(head, sizeof head, "Tax%-4i %35.32s(last)  ", t, taxname[t]);
        table_row(head, d, r);
    }
}

void compare_added_taxa(bremer_run& r)
{
    setacts(1);
    trees_from_backups(r, true);
    supports(r, r.abremsup);
    equivalences(r);
    group_supports(r, r.startbremsup);
    std::vector<double> start_taxa = r.startbremsup;
    for (int t : dcomp_fits.addtaxlis) compare_added_taxon(r, t, start_taxa);
}

// The tagged consensus drawn as "bremer_differences.svg" and shown as text.
void draw_differences(const bremer_run& r)
{
    snprintf(globaltitle, 512,
             "Bremer Support Differences (change first,last, threshold %.0f%%)\n      >only %s   <only %s \n", r.lim,
             nam2pt, nam1pt);
    {
        report_channels to_reports;
        keep_setting<unsigned char> shown(tmpsilent, 0);
        save_tags_as_svg_file(std::string(outdir) + "bremer_differences.svg", 4, 12);
    }
    clean_and_show_tags_as_text(r);
}

}  // namespace

void evaluate_bremers()
{
    bremer_run r;
    choose_characters();
    keep_setting<int> maxwas(maxtrees);
    // the tags stay for the user; the user's diagrams are printed again afterwards
    keep_setting<int> storing(store_treemsg);
    keep_setting<int> treeswas(trees_in_mem);
    prepare_trees(r);
    {
        report_channels to_reports;
        keep_setting<unsigned char> shown(tmpsilent, 0);
        myp("\nComparing bremer supports (suboptimal %.0fx1)\n", suboptimal);
    }
    r.top = dcomp_fits.consfora[static_cast<size_t>(nt)];
    unchanged_supports(r);
    start_tag_tree(r);
    r.rows = comp_taxa_add;
    for (int c = 0; c < nc; ++c)
        if (dcomp_tables.typeofdiff[static_cast<size_t>(c)] & 0x40) ++r.rows;
    r.lim = bremer_difflim;
    r.table = (user_wants_brems & 2) != 0;
    if (r.table) table_header(r);
    compare_characters(r);
    compare_added_taxa(r);
    if (r.table) {
        report_channels to_reports;
        keep_setting<unsigned char> shown(tmpsilent, 0);
        myp("\n\n");
    }
    trees_from_backups(r, false);
    setacts(3);
    erdil();
    if (user_wants_brems & 1) draw_differences(r);
    for (int t = 0; t < nt; ++t) taxact[t] = 1;
}
