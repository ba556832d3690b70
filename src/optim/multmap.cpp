// Maps and synapomorphies over several trees, on their strict consensus:
// "map [" (state super-sets: the union over the trees of the final sets of
// the node matching each consensus node), "apo [", "apo ]" and "apo >" (the
// changes common to all the trees, drawn) and "apo [-" (listed, with the
// changes of some trees). The consensus itself comes from the consensus
// subsystem through strict_consensus_hook.
#include "optim/map.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/nstates.h"
#include "data/scopes.h"
#include "data/symbols.h"
#include "optim/collapse.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Stays null until the consensus subsystem sets it; consensus_view tests it before the call and
// reports an error if it is still null.
void (*strict_consensus_hook)(short** trees, short* result, int ntrees, const signed char* selected) = nullptr;

namespace {

bool landmark(int c) { return charcodes[c].type == LANDMARK_TYPE; }

// Some point of landmark configuration c moves between v and a (points tried
// from the last).
bool points_move(int c, int v, int a)
{
    for (int p = landmark_points(c) - 1; p >= 0; --p)
        if (landmark_point_moves(v, a, goestoland[c], p)) return true;
    return false;
}

// Union of two cells: state sets joined, continuous ranges hulled.
uint32_t unite(int c, uint32_t a, uint32_t b)
{
    // Joining ranges also covers the gap between them: 5-9 and 12-15 give 5-15. For discrete
    // characters {0} and {2} are cells 1 and 4, and their union is 5.
    if (!charcodes[c].cont) return a | b;
    uint32_t lo = (a & 0xffff) < (b & 0xffff) ? a & 0xffff : b & 0xffff;
    uint32_t hi = (a >> 16) > (b >> 16) ? a >> 16 : b >> 16;
    return lo | hi << 16;
}

// The value that unite leaves without effect. For a continuous character it is the reversed range
// with lower end 65535 and upper end 0, so a first range 5-9 gives min(65535, 5) = 5 and max(0, 9)
// = 9. A plain 0 would pull each lower end down to 0.
uint32_t empty_cell(int c) { return charcodes[c].cont ? 0xffffu : 0; }

// A change on the branch of v below a in every reconstruction.
bool changes(int c, int v, int a)
{
    // Discrete sets must have no state in common: {0, 1} against {2} is 3 & 4 = 0, a change.
    // Continuous ranges must lie wholly apart, and a missing one on either side counts as no
    // change.
    uint32_t x = cellof(v, c), y = cellof(a, c);
    if (!charcodes[c].cont) return !(x & y);
    if (cont_missing(x) || cont_missing(y)) return false;
    return (x >> 16) < (y & 0xffff) || (y >> 16) < (x & 0xffff);
}

// The drawing commands point nodmsg at a table in the arena; this guard resets it when the
// command's scope ends.
struct multmap_labels_back {
    ~multmap_labels_back() { reset_nodmsg(); }
};

// The strict consensus of the chosen trees and the node of each tree that
// matches each consensus node (the one holding the same terminals).
struct consensus_view {
    // Ancestor of each consensus node; the root's entry, cons[nt], holds the end of the node
    // numbers in use.
    std::vector<short> cons;
    // size belongs to the consensus and is filled once. tree_size belongs to the tree last given
    // to sizes_of.
    std::vector<short> size, tree_size;
    // A terminal found under each consensus node, or -1 where there is none; the search in
    // counterpart starts from it.
    std::vector<int> rep;
    int chosen = 0;

    // Marks the chosen trees, has the hook build their consensus, measures its nodes and finds a
    // terminal below each of them. All trees in memory are passed to the hook, with selected
    // telling which ones count.
    consensus_view(const scope_flags_rec* trees)
        : cons(static_cast<size_t>(nodz + 1), 0), size(static_cast<size_t>(nodz + 1), 0),
          tree_size(static_cast<size_t>(nodz + 1), 0), rep(static_cast<size_t>(nodz + 1), -1)
    {
        std::vector<signed char> selected(static_cast<size_t>(trees_in_mem));
        for (int i = 0; i < trees_in_mem; ++i) {
            selected[static_cast<size_t>(i)] = trees[i] > 0;
            chosen += trees[i] > 0;
        }
        if (!strict_consensus_hook) errmsg("Consensus trees are not available in this version");
        for (int v = 0; v < nodz; ++v) issupp[v] = 1;
        strict_consensus_hook(mem_tree, cons.data(), trees_in_mem, selected.data());
        nodsizes(cons.data(), size.data());
        // Each terminal writes its number on the whole path up to the root. Because terminals are
        // taken from the last to the first, the lowest-numbered one below a node is the one that
        // remains. The path stops at nt, whose entry is not an ancestor.
        for (int t = nt - 1; t >= 0; --t) {
            if (!cons[static_cast<size_t>(t)]) continue;
            for (int v = t; ; v = cons[static_cast<size_t>(v)]) {
                rep[static_cast<size_t>(v)] = t;
                if (v == nt) break;
            }
        }
    }
    bool present(int v) const { return v >= nt ? v < cons[static_cast<size_t>(nt)] : cons[static_cast<size_t>(v)] != 0; }
    // Has to be called for a tree before counterpart is asked about it; otherwise the climb would
    // compare against the sizes of the previous tree.
    void sizes_of(const short* tree) { nodsizes(tree, tree_size.data()); }
    int counterpart(const short* tree, int X) const
    {
        // Terminals and the root have the same number in all the trees, so no search is needed for
        // them.
        if (X <= nt) return X;
        // Every group of the strict consensus is also in each chosen tree, so the first node above
        // one of its terminals that is as large as the group is the group itself. For a consensus
        // node of 3 terminals, with sizes 1, 2 and 3 on the way up, the climb stops at the third
        // node.
        int v = rep[static_cast<size_t>(X)];
        while (v != nt && tree_size[static_cast<size_t>(v)] < size[static_cast<size_t>(X)]) v = tree[v];
        return v;
    }
};

// Collapsing rules from collapse_rule4 upwards are refused. The commands call this first, before
// reading trees or building the consensus.
void check_rule(const char* what)
{
    if (current_collapsing_rule() >= collapse_rule4) {
        char text[120];
        snprintf(text, sizeof text, "Cannot calculate consensus for %s with swap-collapsing or rule 4", what);
        errmsg(text);
    }
}

scope_flags_rec* tree_scope()
{
    scope_flags_rec* trees = read_tree_list();
    if (!keep_chosen(trees, trees_in_mem)) errmsg("No trees specified");
    return trees;
}

// Super-set rows, one per node slot, nc cells each.
struct superset_rows {
    std::vector<uint32_t> cell;
    // The vector starts as zeros, which is the empty set for discrete characters but not for
    // continuous ones, so each cell is set through empty_cell. Room for at least one character is
    // kept when nc is 0.
    superset_rows() : cell(static_cast<size_t>(nodz) * static_cast<size_t>(nc > 0 ? nc : 1))
    {
        for (int v = 0; v < nodz; ++v)
            for (int c = 0; c < nc; ++c) at(v, c) = empty_cell(c);
    }
    uint32_t& at(int v, int c) { return cell[static_cast<size_t>(v) * static_cast<size_t>(nc) + static_cast<size_t>(c)]; }
};

// The state super-sets of the consensus nodes, written into the matrix rows
// of the internal nodes.
void super_sets(consensus_view& V, const scope_flags_rec* trees, const scope_flags_rec* chars, bool chosen_only)
{
    // The unions are gathered apart from the matrix because each optimization overwrites the
    // internal nodes' cells there. If the sets {0} and {0, 1} come from two trees, the row holds 1
    // | 3 = 3.
    superset_rows R;
    int done = 0;
    for (int i = trees_in_mem - 1; i >= 0; --i) {
        if (trees[i] < 1) continue;
        dildit(done++, V.chosen, "Optimizing");
        const short* tree = gettre(i);
        V.sizes_of(tree);
        // With chosen_only the chosen characters are made active for the run, even if they were
        // not before. Otherwise the current activity decides, and the caller has to pass over
        // inactive characters.
        if (chosen_only) {
            only_chosen_active hide(chars);
            optimize(tree);
        } else optimize(tree);
        // Starts at the root, so terminals are left out: their cells hold the observed data and
        // need no union.
        for (int X = nt; X < V.cons[static_cast<size_t>(nt)]; ++X) {
            int v = V.counterpart(tree, X);
            for (int c = 0; c < nc; ++c)
                if (chars[c] > 0) R.at(X, c) = unite(c, R.at(X, c), cellof(v, c));
        }
    }
    erdil();
    // Written once the last tree is done. Characters that were not chosen receive empty cells at
    // the internal nodes, so callers may read the chosen ones alone until the next optimization.
    for (int X = nt; X < nodz; ++X)
        for (int c = 0; c < nc; ++c) setcell(X, c, R.at(X, c));
}

scope_flags_rec* char_scope()
{
    if (peep() == '/') gtnb();
    scope_flags_rec* chars = read_char_list(false);
    if (!keep_chosen(chars, nc)) errmsg("No character specified");
    return chars;
}

} // namespace

// Treats the consensus like a single tree whose internal cells are the super-sets, and lists the
// branches where these differ. The view has to exist before super_sets, which needs its node
// matches and tree count.
void multoptlist()
{
    notreeerror();
    check_rule("super-sets");
    optmem();
    scope_flags_rec* trees = tree_scope();
    scope_flags_rec* chars = char_scope();
    consensus_view V(trees);
    super_sets(V, trees, chars, false);
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mklist(list, V.cons.data(), 0, nt);
    const short* cons = V.cons.data();
    for (int c = 0; c < nc; ++c) {
        // The trees were optimized with the current activity, so an inactive character has no
        // super-set worth listing even if it was named.
        if (chars[c] < 1 || !charcodes[c].active) continue;
        dildit(c, nc, "Doing list");
        tojoin("   ");
        writechar(c);
        if (landmark(c)) {
            tojoin("(landmark)\n");
            spewout();
            continue;
        }
        tojoin(" (super-sets from ");
        tojoin(intvert(V.chosen));
        tojoin(" trees):");
        spewout();
        tojoin("     Root: ");
        writestates(c, nt);
        spewout();
        for (int i = 1; i < n; ++i) {
            int v = list[i], a = cons[v];
            uint32_t cv = cellof(v, c);
            // Compares unions, so a line tells that the super-sets differ, not that the trees
            // share a change. A root with {0, 1} above a node with {1} is listed, as 3 is not 1.
            if (cv == cellof(a, c) || (v < nt && cv == MISSING)) continue;
            tojoin("     ");
            if (v < nt) {
                tojoin(taxname[v]);
                tojoin(": ");
            } else {
                tojoin("Node ");
                tojoin(intvert(v));
                tojoin(": ");
            }
            writestates(c, a);
            tojoin(" -> ");
            writestates(c, v);
            spewout();
        }
    }
    erdil();
}

// Draws one diagram of the consensus per chosen character. Because super_sets is asked to activate
// the chosen characters, inactive ones are drawn too, unlike in multoptlist.
void multmapcom()
{
    notreeerror();
    check_rule("super-sets");
    optmem();
    tplotmem();
    multmap_labels_back restore;
    scope_flags_rec* trees = tree_scope();
    scope_flags_rec* chars = char_scope();
    consensus_view V(trees);
    super_sets(V, trees, chars, true);
    const short* cons = V.cons.data();
    nodmsg = zlo_alloc<char*>(static_cast<uint32_t>(nodz));
    for (int c = 0; c < nc; ++c) {
        if (chars[c] < 1) continue;
        dildit(c, nc, "Drawing trees");
        char* mark = losegis();
        // The empty label is made after the mark and goes away with the rest at loset. That works
        // because label_states points all the nodes at the new empty label before anything reads
        // nodmsg again.
        label_states(cons, c, use_charnames != 0, new_label(""));
        if (charnames && charnames[c] && *charnames[c])
            snprintf(treetitle, sizeof treetitle, "Char. %i - %s (super-sets from %i trees):", c, charnames[c], V.chosen);
        else snprintf(treetitle, sizeof treetitle, "Char. %i (super-sets from %i trees):", c, V.chosen);
        drawtree(V.cons.data(), nt);
        loset(mark);
    }
    erdil();
}

namespace {

// Symbols follow each other in rising order of state with nothing between them: set 6 gives the
// symbol of state 1, then that of state 2.
std::string symbols_of(int c, uint32_t set)
{
    std::string text;
    for (int s = 0; s < 32; ++s)
        if (set >> s & 1) text += state_symbol(c, s);
    return text;
}

} // namespace

// Mode 1 writes character numbers, mode 2 adds character names and mode 3 adds the states before
// and after the change. A character is written on a consensus branch when it changes on the
// matching branch of each chosen tree.
void multapotree(int mode)
{
    notreeerror();
    check_rule("common mapping");
    int width = 0;
    if (peep() == '(') {
        gtnb();
        long n = gtnu();
        if (n > 255) errmsg("Column width cannot be more than 255");
        if (gtnb() != ')') errmsg("Expected closing parenthesis");
        // A width of 0 means that names are written in full.
        width = n > 0 ? static_cast<int>(n) : 0;
    }
    optmem();
    tplotmem();
    multmap_labels_back restore;
    scope_flags_rec* trees = tree_scope();
    consensus_view V(trees);
    const short* cons = V.cons.data();
    if (mode == 3) set_state_mask();
    superset_rows R;
    // One flag per node and character, starting at the character's activity. Trees can clear a
    // flag but not set it again, so what is left at the end changed in each chosen tree, and their
    // order does not matter.
    std::vector<unsigned char> flag(static_cast<size_t>(nodz) * static_cast<size_t>(nc > 0 ? nc : 1));
    for (int v = 0; v < nodz; ++v)
        for (int c = 0; c < nc; ++c) flag[static_cast<size_t>(v) * nc + c] = charcodes[c].active;
    int done = 0;
    for (int i = trees_in_mem - 1; i >= 0; --i) {
        if (trees[i] < 1) continue;
        dildit(done++, V.chosen, "Optimizing");
        const short* tree = gettre(i);
        V.sizes_of(tree);
        {
            keep_setting<int> extended(xdozolf_stat, 0);
            optimize(tree);
        }
        for (int l = cons[nt] - 1; l >= 0; --l) {
            if (l == nt || !V.present(l)) continue;
            // The ancestor is taken from the tree and not from the consensus: a group can sit on a
            // more resolved part of the tree, where its nearest ancestor has no match in the
            // consensus.
            int v = V.counterpart(tree, l), a = tree[v];
            for (int c = nc - 1; c >= 0; --c) {
                unsigned char& f = flag[static_cast<size_t>(l) * nc + c];
                if (!f) continue;
                if (landmark(c)) {
                    if (!points_move(c, v, a)) f = 0;
                    continue;
                }
                if (!changes(c, v, a)) {
                    f = 0;
                    continue;
                }
                // Sets are gathered for mode 3 alone, which is the one that writes states.
                if (mode == 3) {
                    R.at(l, c) = unite(c, R.at(l, c), cellof(v, c));
                    R.at(cons[l], c) = unite(c, R.at(cons[l], c), cellof(a, c));
                }
            }
        }
    }
    erdil();
    nodmsg = zlo_alloc<char*>(static_cast<uint32_t>(nodz));
    char* none = new_label("");
    for (int v = 0; v < nodz; ++v) nodmsg[v] = none;
    for (int l = 0; l < cons[nt]; ++l) {
        if (l == nt || !V.present(l)) continue;
        std::string text;
        for (int c = 0; c < nc; ++c) {
            if (!flag[static_cast<size_t>(l) * nc + c]) continue;
            if (!text.empty()) text += mode == 1 ? "," : "\\";
            bool named = mode > 1 && charnames && charnames[c] && *charnames[c];
            char states[160] = "";
            // A change from state 0 to states 1 and 2 gives ":0>12" when the symbols are the
            // digits. Continuous and landmark characters have no such symbols and get no states.
            // Text beyond 159 bytes is cut.
            if (mode == 3 && !charcodes[c].cont && !landmark(c))
                snprintf(states, sizeof states, ":%s>%s", symbols_of(c, R.at(cons[l], c)).c_str(),
                         symbols_of(c, R.at(l, c)).c_str());
            std::string entry = std::to_string(c);
            if (named) {
                // with a width, the name is cut so that the whole entry fits, keeping its first character
                int room = static_cast<int>(strlen(charnames[c]));
                if (width > 0) {
                    // With width 12, character 23 and states ":0>1", 12 - 2 - 1 - 4 leaves 5
                    // characters for the name, and the entry fills the width exactly. When nothing
                    // is left the name still keeps one character, so such an entry can be wider
                    // than asked.
                    int left = width - static_cast<int>(entry.size()) - 1 - static_cast<int>(strlen(states));
                    if (left < 1) left = 1;
                    if (left < room) room = left;
                }
                entry += ':';
                entry.append(charnames[c], static_cast<size_t>(room));
            }
            entry += states;
            text += entry;
        }
        nodmsg[l] = new_label(text);
    }
    snprintf(treetitle, sizeof treetitle, "Synapomorphies common to %i trees", V.chosen);
    if (mode == 1) drawtree(cons, nt);
    else {
        // Both settings are held for this drawing alone and are restored at the end of the block.
        keep_setting<unsigned char> no_break(breakable, 0);
        keep_setting<int> tag_lines(new_line_for_tags, 1);
        alt_drawtree(cons, nt);
    }
}

// Works node by node, and for each node optimizes the chosen trees again, so that one pair of
// arrays, all and some, is enough. The time needed grows with the number of listed nodes times the
// number of trees.
void multapotext()
{
    notreeerror();
    check_rule("common mapping");
    optmem();
    scope_flags_rec* trees = tree_scope();
    scope_flags_rec* nodes = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nodz));
    bool named = false;
    if (peep() == '/') {
        gtnb();
        named = read_scope(nodes, 0, nodz - 1, "taxon", taxname);
    }
    // Without a list of nodes, terminals and internal nodes are taken alike; the loops below drop
    // the root and the numbers that the consensus does not use.
    if (!named)
        for (int v = 0; v < nodz - 1; ++v) nodes[v] = 1;
    consensus_view V(trees);
    const short* cons = V.cons.data();
    if (report_status) {
        newln();
        spewem("Synapomorphies common to", intvert(V.chosen), "trees");
        spewem("(Node numbers refer to nodes in consensus)");
    }
    newln();
    superset_rows R;
    std::vector<unsigned char> all(static_cast<size_t>(nc > 0 ? nc : 1)), some(static_cast<size_t>(nc > 0 ? nc : 1));
    int listed = 0, done = 0;
    // Counts the nodes for the progress display with the same conditions that the main loop uses,
    // so the two must be changed together.
    for (int k = 0; k < nodz - 1; ++k) listed += nodes[k] > 0 && k != nt && V.present(k);
    for (int k = 0; k < nodz - 1; ++k) {
        if (nodes[k] < 1 || k == nt || !V.present(k)) continue;
        dildit(done++, listed, "Optimizing");
        int up = cons[k];
        bool missing = false;
        // A character with both marks set changes in all the trees, and one with some alone in
        // part of them. With two trees, a change in both leaves all = 1, some = 1; a change in the
        // first alone leaves 0, 1; no change leaves 0, 0.
        for (int c = 0; c < nc; ++c) {
            all[static_cast<size_t>(c)] = 1;
            some[static_cast<size_t>(c)] = 0;
        }
        for (int i = 0; i < trees_in_mem; ++i) {
            if (trees[i] < 1) continue;
            const short* tree = gettre(i);
            // A taxon absent from the tree has no branch there, so nothing can be common to all
            // the trees. The tree is skipped before counterpart and tree[v] are used, since the
            // entry 0 is not an ancestor.
            if (k < nt && !tree[k]) {
                for (int c = 0; c < nc; ++c) all[static_cast<size_t>(c)] = 0;
                missing = true;
                continue;
            }
            V.sizes_of(tree);
            {
                keep_setting<int> extended(xdozolf_stat, 0);
                optimize(tree);
            }
            int v = V.counterpart(tree, k), a = tree[v];
            for (int c = 0; c < nc; ++c) {
                if (!charcodes[c].active) continue;
                if (landmark(c)) {
                    if (points_move(c, v, a)) some[static_cast<size_t>(c)] = 1;
                    else all[static_cast<size_t>(c)] = 0;
                    continue;
                }
                if (!changes(c, v, a)) {
                    all[static_cast<size_t>(c)] = 0;
                    continue;
                }
                // R is made once for all the nodes, and the row of up may still hold sets from
                // another branch below the same ancestor. The first change found therefore
                // replaces both cells, and later trees are united with them.
                if (!some[static_cast<size_t>(c)]) {
                    R.at(k, c) = cellof(v, c);
                    R.at(up, c) = cellof(a, c);
                } else {
                    R.at(k, c) = unite(c, R.at(k, c), cellof(v, c));
                    R.at(up, c) = unite(c, R.at(up, c), cellof(a, c));
                }
                some[static_cast<size_t>(c)] = 1;
            }
        }
        if (k >= nt) spewem("   Node", intvert(k), ":");
        else spewem("  ", taxname[k], ":");
        auto line = [&](int c) {
            tojoin("       ");
            writechar(c);
            if (landmark(c)) {
                tojoin(" - landmark");
                spewout();
                return;
            }
            tojoin(": ");
            // writestates reads the matrix, so the gathered sets are put there for the moment.
            // Both old cells are saved first and put back afterwards; without that, the observed
            // cell of a terminal k would be lost to the optimizations for the next nodes.
            uint32_t saved_a = cellof(up, c), saved_k = cellof(k, c);
            setcell(up, c, R.at(up, c));
            setcell(k, c, R.at(k, c));
            writestates(c, up);
            tojoin(" --> ");
            writestates(c, k);
            setcell(up, c, saved_a);
            setcell(k, c, saved_k);
            spewout();
        };
        bool any_all = false, any_some = false;
        for (int c = 0; c < nc; ++c) {
            // Sorts the characters that changed somewhere into the two headings, so that a heading
            // is written only when there is something to go under it.
            if (!charcodes[c].active || !some[static_cast<size_t>(c)]) continue;
            (all[static_cast<size_t>(c)] ? any_all : any_some) = true;
        }
        if (any_all) {
            spewem("     All trees:");
            for (int c = 0; c < nc; ++c)
                if (charcodes[c].active && some[static_cast<size_t>(c)] && all[static_cast<size_t>(c)]) line(c);
        }
        if (any_some || missing) {
            spewem("     Some trees:");
            if (missing) {
                tojoin("       ");
                tojoin(taxname[k]);
                tojoin(" is missing");
                spewout();
            }
            for (int c = 0; c < nc; ++c)
                if (charcodes[c].active && some[static_cast<size_t>(c)] && !all[static_cast<size_t>(c)]) line(c);
        }
        // Reached with no change in any of the trees. If the taxon was missing from some tree, the
        // "Some trees" heading with that remark has already been written above.
        if (!any_all && !any_some) {
            spewem("     All trees:");
            spewem(k < nt ? "       No autapomorphies:" : "       No synapomorphies");
        }
        newln();
    }
    erdil();
}
