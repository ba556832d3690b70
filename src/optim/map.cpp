// Character maps: "map" shows the state sets that optimization gives every
// node, as labels on a text tree diagram or as a list of the branches where
// the set changes; "apo" shows the characters that change unambiguously on
// each branch; and the three node-label writers shared with the maps over
// several trees and the reconstructions. The diagrams themselves belong to the
// tree display.
#include "optim/map.h"
#include "shell/keep.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/nstates.h"
#include "data/symbols.h"
#include "data/scopes.h"
#include "trees/diagram.h"
#include "trees/treemodel.h"
#include "optim/softpoly.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A missing table, a missing row for c, a null entry and an empty string all give nullptr, so
// callers need one test before falling back on the state's symbol.
const char* state_name(int c, int s)
{
    if (!statenames || !statenames[c]) return nullptr;
    const char* name = statenames[c][s];
    return name && *name ? name : nullptr;
}

// One named state is enough for the whole character to be labelled by names; its unnamed states
// then show their digit or letter.
bool has_state_names(int c)
{
    if (!statenames || !statenames[c]) return false;
    for (int s = 0; s < maxstate; ++s)
        if (state_name(c, s)) return true;
    return false;
}

// States 0 to 9 give '0' to '9' and higher ones letters: state 10 gives 'A', state 31 gives 'V'.
char state_digit(int s) { return static_cast<char>(s < 10 ? '0' + s : 'A' + s - 10); }

std::string cell_text(int c, uint32_t cell)
{
    // copystates is not told the size of the buffer, so the text of a cell has to fit in 160
    // bytes, terminator included.
    char buffer[160];
    copystates(c, cell, buffer);
    return buffer;
}

// With fresh the node gets its own string in the low arena. Otherwise the text goes into the
// buffer nodmsg[node] already points to, which must have room for 2 * Namesize bytes; longer text
// is cut. A node that points to the shared empty label must take the fresh way, or its text would
// overrun that one byte.
void put_label(int node, const std::string& text, bool fresh)
{
    if (fresh) nodmsg[node] = new_label(text);
    else snprintf(nodmsg[node], static_cast<size_t>(2 * Namesize), "%s", text.c_str());
}

// Name of state s (its symbol when unnamed), "/" written as "\".
std::string one_name(int c, int s, bool starred)
{
    std::string text = starred ? "*" : "";
    const char* name = state_name(c, s);
    if (!name) return text + state_digit(s);
    for (const char* p = name; *p; ++p) text += *p == '/' ? '\\' : *p;
    return text;
}

// "!" sets down together with soft, so code that tells the two apart has to test soft first.
struct map_options {
    bool several = false;  // "["
    bool list = false;     // "-"
    bool down = false;     // ":" or "!"
    bool soft = false;     // "!"
};

// Leaves the state sets of the chosen characters in the matrix, where the callers read them with
// cellof. The activity of the characters, xdozolf_stat and dozolf go back to their former values
// when the guards end.
void optimize_for_map(const short* tree, const scope_flags_rec* chars, const map_options& o)
{
    only_chosen_active hide(chars);
    keep_setting<int> extended(xdozolf_stat, 0);
    if (o.soft) {
        keep_setting<unsigned char> weighting(dozolf, 0);
        softpolyoptimize(tree);
    } else if (o.down)
        downpass(tree);
    else {
        // Saves dozolf without changing it, so that the assignment on the next line is undone at
        // the end of the block. With doautowt on, dozolf keeps its value during the optimization.
        keep_setting<unsigned char> weighting(dozolf);
        if (!doautowt) dozolf = 0;
        optimize(tree);
    }
}

void landmark_note(int tree, int c)
{
    snprintf(junkstr, sizeof junkstr, " (map with \"lmark map %i/%i\")\n", tree, c);
    tojoin(junkstr);
}

// Needs optimize_for_map to have run for this same tree, since the step counts and the cells are
// read as that run left them. The root is written on its own line, so the walk over the branches
// starts at entry 1 of the list.
void list_changes(const short* tree, int treeno, const scope_flags_rec* chars)
{
    newln();
    spewem("Tree", intvert(treeno), ":");
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mklist(list, tree, 0, nt);
    for (int c = 0; c < nc; ++c) {
        if (chars[c] < 1) continue;
        const charcode_rec& r = charcodes[c];
        tojoin("   ");
        writechar(c);
        if (is_configuration(c)) {
            tojoin(" is a landmark");
            landmark_note(treeno, c);
            spewout();
            continue;
        }
        if (r.cont) {
            snprintf(junkstr, sizeof junkstr, " (%.3f steps)", r.contlen);
            tojoin(junkstr);
        } else {
            tojoin(" (");
            tojoin(intvert(r.steps));
            tojoin(" steps)");
        }
        spewout();
        tojoin("     Root: ");
        writestates(c, nt);
        spewout();
        for (int i = 1; i < n; ++i) {
            int v = list[i], a = tree[v];
            uint32_t cv = cellof(v, c), ca = cellof(a, c);
            // Sets that differ are listed even when they overlap: ancestor {0} is cell 1 and node
            // {0, 1} is cell 3, so the branch is written here, while "apo" passes over it because
            // 1 & 3 is not 0. A terminal with a missing entry has no state of its own to show.
            if (cv == ca || (v < nt && cv == MISSING)) continue;
            if (v >= nt) {
                tojoin("     Node ");
                tojoin(intvert(v));
                tojoin(": ");
            } else {
                tojoin("     ");
                tojoin(taxname[v]);
                tojoin(": ");
            }
            writestates(c, a);
            tojoin(" -> ");
            writestates(c, v);
            spewout();
        }
    }
}

// Labels of one character when names are off (or the character is
// continuous): every node of the tree shows its set; a terminal with a
// missing entry shows "?=" and its ancestor's set.
void label_by_symbols(const short* tree, int c, bool fresh)
{
    // The root has no ancestor, and its entry tree[nt] holds the end of the node numbers in use. A
    // terminal whose entry is 0 is not in the tree; 0 is itself a terminal's number, so it cannot
    // stand for an ancestor.
    for (int v = 0; v < tree[nt]; ++v) {
        if (v < nt && !tree[v]) continue;
        uint32_t cell = cellof(v, c);
        std::string text;
        if (v < nt && cell == MISSING) text = "?=" + cell_text(c, cellof(tree[v], c));
        else text = cell_text(c, cell);
        put_label(v, text, fresh);
    }
}

// Labels the nodes in one of three ways, builds the title and draws the tree. The cells must hold
// the optimization of this tree. Where a random reconstruction is made, the cells of c at the
// internal nodes are overwritten with the states picked.
void draw_character(const short* tree, int treeno, int c, const map_options& o, char* empty)
{
    const charcode_rec& r = charcodes[c];
    if (is_configuration(c)) {
        snprintf(junkstr, sizeof junkstr, "Tree %i, char. %i is a landmark", treeno, c);
        tojoin(junkstr);
        landmark_note(treeno, c);
        spewout();
        return;
    }
    bool names = use_charnames != 0;
    bool reconstructed = false, multiple = false;
    // The last argument follows how mapcom set up nodmsg: with names on, the nodes share the empty
    // label and need fresh strings; with names off, the text goes into the buffers already there.
    if (!names || r.cont) label_by_symbols(tree, c, names);
    else if (is_recoded_complex(r)) {
        randinit();
        reconstructed = true;
        multiple = ran_reconst(c, tree) != 0;
    } else
        for (int v = 0; v < tree[nt]; ++v) {
            nodmsg[v] = empty;
            if (v < nt && !tree[v]) continue;
            // The root is tested first because tree[nt] is not an ancestor and must not be used to
            // look up a cell. A node without a label has the same set as its ancestor.
            if (v == nt || cellof(v, c) != cellof(tree[v], c)) copystatenames(v, c);
        }
    if (r.cont) snprintf(treetitle, sizeof treetitle, "Tree %i, char. %i (%.3f steps)", treeno, c, r.contlen);
    else snprintf(treetitle, sizeof treetitle, "Tree %i, char. %i (%i steps)", treeno, c, r.steps);
    // soft comes first because down is set along with it. The size given to strncat is the room
    // left in treetitle less one byte for the terminator, so a long character name is cut.
    if (o.soft) strncat(treetitle, " [down-pass, soft polytomies]", sizeof treetitle - strlen(treetitle) - 1);
    else if (o.down) strncat(treetitle, " [down-pass states]", sizeof treetitle - strlen(treetitle) - 1);
    if (charnames && charnames[c] && *charnames[c]) {
        strncat(treetitle, " - ", sizeof treetitle - strlen(treetitle) - 1);
        strncat(treetitle, charnames[c], sizeof treetitle - strlen(treetitle) - 1);
    }
    if (!reconstructed) {
        drawtree(tree, nt);
        return;
    }
    {
        // Both settings are changed for this one drawing and come back at the end of the block,
        // before the note is written.
        keep_setting<unsigned char> no_break(breakable, 0);
        keep_setting<int> tag_lines(new_line_for_tags, 1);
        drawtree(tree, nt);
    }
    if (multiple)
        joinem("Note: nodes marked (*) can have multiple assignments; one selected randomly\n"
               "   (with current seed). Map alphanumeric codes to see all states, or enumerate\n"
               "   most parsimonious reconstructions one by one.\n");
}

// Restores the node-label and taxon-name pointers at the end of the command.
struct map_labels_back {
    ~map_labels_back() { reset_nodmsg(); }
};

} // namespace

// The labels are made fresh in both branches because the first loop points every node at the one
// shared empty string. Resetting all nodz entries also drops labels of an earlier character whose
// storage may have been released.
void label_states(const short* tree, int c, bool names, char* empty)
{
    for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
    if (!names) {
        label_by_symbols(tree, c, true);
        return;
    }
    for (int v = 0; v < tree[nt]; ++v) {
        if (v < nt && !tree[v]) continue;
        if (v == nt || cellof(v, c) != cellof(tree[v], c)) copystatenames(v, c);
    }
}

// The result can still hold values below 1 for trees excluded in the input; keep_chosen turns
// these into 0.
scope_flags_rec* read_tree_list()
{
    scope_flags_rec* trees = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(trees_in_mem));
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) trees[i] = 1;
    return trees;
}

// At least one element is allocated, so a matrix without characters still gives a valid array.
// Continuous characters named in the input are kept even with discrete_only, which acts on the
// default choice alone.
scope_flags_rec* read_char_list(bool discrete_only)
{
    scope_flags_rec* chars = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    if (!read_scope(chars, 0, nc, "character", charnames))
        for (int c = 0; c < nc; ++c) chars[c] = discrete_only ? !charcodes[c].cont : 1;
    return chars;
}

// After this call a plain test for zero is enough to skip an item; before it, a negative flag
// would pass as chosen.
bool keep_chosen(scope_flags_rec* flags, int n)
{
    bool any = false;
    for (int i = 0; i < n; ++i) {
        if (flags[i] < 1) flags[i] = 0;
        else any = true;
    }
    return any;
}

// Labels a node whose character has no state names with its cell's text (none
// for a missing taxon), and a missing cell with "[?]"; false when the state
// names are left to the caller.
static bool plain_state_label(int node, int c, uint32_t cell)
{
    // This test comes before the one for missing cells, so an internal node of an unnamed
    // character shows its full set as text even when that set equals MISSING.
    if (!has_state_names(c)) {
        nodmsg[node] = new_label(node < nt && cell == MISSING ? "" : cell_text(c, cell));
        return true;
    }
    if (cell != MISSING) return false;
    nodmsg[node] = new_label("[?]");
    return true;
}

// Joins the states of the cell in rising order. With state 0 named "red" and state 2 unnamed, cell
// 5 (bits 0 and 2) gives "[red or 2]".
void copystatenames(int node, int c)
{
    uint32_t cell = cellof(node, c);
    if (plain_state_label(node, c, cell)) return;
    std::string text = "[";
    bool first = true;
    for (int s = 0; s < maxstate; ++s) {
        if (!(cell >> s & 1)) continue;
        if (!first) text += " or ";
        first = false;
        const char* name = state_name(c, s);
        text += name ? std::string(name) : std::string(1, state_digit(s));
    }
    nodmsg[node] = new_label(text + "]");
}

// Shows a single state, the lowest in the cell: cell 6 (states 1 and 2) gives state 1. For a
// character with state names the cell must not be empty, since __builtin_ctz has no defined result
// for 0. ran_reconst calls this for settled cells, missing terminals and characters without names.
void copy_inapp_statenames(int node, int c, int starred)
{
    uint32_t cell = cellof(node, c);
    if (plain_state_label(node, c, cell)) return;
    nodmsg[node] = new_label(one_name(c, __builtin_ctz(cell), starred != 0));
}

// Settles each ambiguous node on one state, picked at random among those of its set that cost
// least from the state of its ancestor. Returns 1 when some node held several states, and 0
// otherwise or when the character has no state names.
int ran_reconst(int c, const short* tree)
{
    if (!has_state_names(c)) {
        for (int v = 0; v < tree[nt]; ++v)
            if (v >= nt || tree[v]) copy_inapp_statenames(v, c, 0);
        return 0;
    }
    const charcode_rec& r = charcodes[c];
    int nint = mkoptlist(nodlist, tree);
    int n = 0;
    // Internal nodes go before terminals, so that their picks are in the matrix when the terminals
    // look up their ancestors. Among internal nodes the same holds as long as nodlist gives an
    // ancestor before its descendants.
    for (int i = 0; i < nint; ++i) waglist[n++] = nodlist[i];
    for (int t = 0; t < nt; ++t)
        if (tree[t]) waglist[n++] = static_cast<short>(t);
    int result = 0;
    for (int i = 0; i < n; ++i) {
        int v = waglist[i];
        uint32_t S = cellof(v, c);
        if (__builtin_popcount(S) == 1 || (v < nt && S == MISSING)) {
            copy_inapp_statenames(v, c, 0);
            continue;
        }
        int cand[32], k = 0;
        if (v == nt) {
            for (int s = 0; s < maxstate; ++s)
                if (S >> s & 1) cand[k++] = s;
        } else {
            // An ancestor already settled has a single bit, and __builtin_ctz gives its state
            // number.
            int a = __builtin_ctz(cellof(tree[v], c));
            int best = 1 << 30;
            for (int s = 0; s < maxstate; ++s) {
                if (!(S >> s & 1)) continue;
                // Without a cost table, staying costs 0 and a change costs 1. For the set {1, 2}
                // below state 2 the costs are 1 and 0, so the list restarts and keeps 2 alone;
                // below state 0 both cost 1 and both stay as candidates.
                int cost = r.costs ? charcost(r, a, s) : s != a;
                if (cost < best) {
                    best = cost;
                    k = 0;
                }
                if (cost == best) cand[k++] = s;
            }
        }
        // A random number is drawn only when there is a real choice, so forced picks do not shift
        // the sequence.
        int pick = k > 1 ? cand[riduda_rand() % k] : cand[0];
        // The pick is stored so that the descendants are compared with one state. Terminals keep
        // their observed cell, which later optimizations read again.
        if (v >= nt) setcell(v, c, 1u << pick);
        nodmsg[v] = new_label(one_name(c, pick, true));
        result = 1;
    }
    return result;
}

// Reads the option characters, in whatever order they come, then the trees, then the characters.
// Each chosen tree is optimized once for all the chosen characters, and the list or the drawings
// are made from that one result.
void mapcom()
{
    notreeerror();
    map_options o;
    for (;;) {
        int c = peep();
        if (c == '[') o.several = true;
        else if (c == '-') o.list = true;
        else if (c == ':') o.down = true;
        else if (c == '!') o.down = o.soft = true;
        else break;
        gtnb();
    }
    if (o.several && o.down) errmsg("Can't do down-pass states for multiple trees");
    // The commands over several trees read the rest of the input and set up their own memory, so
    // control passes to them before anything is allocated here.
    if (o.several) {
        if (o.list) multoptlist();
        else multmapcom();
        return;
    }
    optmem();
    tplotmem();
    map_labels_back restore;
    scope_flags_rec* trees = read_tree_list();
    gotc('/');
    scope_flags_rec* chars = read_char_list(false);
    // Both arrays are normalized before either is tested, and the loops below rely on it when they
    // skip entries that are zero.
    bool anytree = keep_chosen(trees, trees_in_mem), anychar = keep_chosen(chars, nc);
    if (!anytree) errmsg("No trees specified");
    if (!anychar) errmsg("No character specified");
    char* empty = nullptr;
    // Drawings with names point nodmsg at arena strings, so it gets a table of its own. Without
    // names the existing table stays, because its buffers are written in place.
    if (!o.list && use_charnames) {
        nodmsg = zlo_alloc<char*>(static_cast<uint32_t>(nodz));
        empty = zlo_alloc<char>(1);
        for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
    }
    for (int i = 0; i < trees_in_mem; ++i) {
        if (!trees[i]) continue;
        const short* tree = gettre(i);
        optimize_for_map(tree, chars, o);
        if (o.list) {
            list_changes(tree, i, chars);
            continue;
        }
        for (int c = 0; c < nc; ++c) {
            if (!chars[c]) continue;
            char* mark = losegis();
            draw_character(tree, i, c, o, empty);
            if (use_charnames) {
                // The labels of this character lie above the mark, so the nodes are pointed back
                // to the empty string, allocated earlier, before that storage is released.
                for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
                loset(mark);
            }
        }
    }
    erdil();
}

// --- synapomorphies ("apo") --------------------------------------------------------------

namespace {

// Character c changes on the branch of node v (ancestor a) in every most
// parsimonious reconstruction: final sets without a common state, or
// continuous intervals apart (touching intervals are no change).
bool changes_on_branch(int c, int v, int a)
{
    // Discrete sets {0, 1} and {1, 2} are cells 3 and 6; 3 & 6 is 2, so they share state 1 and
    // there is no change. {0} against {1, 2} gives 1 & 6 = 0, a change.
    uint32_t x = cellof(v, c), y = cellof(a, c);
    if (!charcodes[c].cont) return !(x & y);
    if (cont_missing(x) || cont_missing(y)) return false;
    // The high half of a continuous cell is the upper end of its range and the low half the lower
    // end. Ranges 5-9 and 9-12 touch, and 9 < 9 fails; 5-8 and 9-12 are apart, as 8 < 9.
    return (x >> 16) < (y & 0xffff) || (y >> 16) < (x & 0xffff);
}

// Point p of landmark configuration c moves on the branch of v.
bool point_moves(int c, int v, int a, int p) { return landmark_point_moves(v, a, goestoland[c], p) != 0; }

bool config_moves(int c, int v, int a)
{
    for (int p = landmark_points(c) - 1; p >= 0; --p)
        if (point_moves(c, v, a, p)) return true;
    return false;
}

// An inactive character is turned down before its cells are read, since the last optimization may
// not have set them.
bool apomorphic(int c, int v, int a)
{
    if (!charcodes[c].active) return false;
    return is_configuration(c) ? config_moves(c, v, a) : changes_on_branch(c, v, a);
}

// "point(s) " and the points of configuration c that move on the branch of v.
void write_moving_points(int c, int v, int a)
{
    tojoin("point(s) ");
    bool first = true;
    for (int p = 0; p < landmark_points(c); ++p) {
        if (!point_moves(c, v, a, p)) continue;
        if (!first) tojoin(", ");
        first = false;
        // For a landmark configuration the row of statenames is indexed by point, not by state; a
        // point without a name is written as its number.
        const char* name = use_charnames && statenames && statenames[c] ? statenames[c][p] : nullptr;
        tojoin(name ? name : intvert(p));
    }
}

// Goes branch by branch, naming each branch by the node at its lower end. The root is skipped
// because it has no branch, and taxa outside the tree because they have no ancestor.
void list_apomorphies(const short* tree, int treeno)
{
    newln();
    spewem("Tree", intvert(treeno), ":");
    for (int v = 0; v < tree[nt]; ++v) {
        if (v == nt || (v < nt && !tree[v])) continue;
        int a = tree[v];
        tojoin("   ");
        if (v >= nt) {
            tojoin("Node ");
            tojoin(intvert(v));
        } else tojoin(taxname[v]);
        tojoin(":");
        spewout();
        bool any = false;
        for (int c = 0; c < nc; ++c) {
            if (!apomorphic(c, v, a)) continue;
            any = true;
            tojoin("      ");
            writechar(c);
            tojoin(": ");
            if (is_configuration(c)) write_moving_points(c, v, a);
            else {
                writestates(c, a);
                tojoin(" --> ");
                writestates(c, v);
            }
            spewout();
        }
        if (!any) spewem(v < nt ? "      No autapomorphies" : "      No synapomorphies");
    }
}

// Each branch labelled with the characters that change on it, or with
// landmark >= 0 the points of that configuration that move.
void plot_apomorphies(const short* tree, int treeno, char* empty, int landmark)
{
    for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
    for (int v = 0; v < tree[nt]; ++v) {
        if (v == nt || (v < nt && !tree[v])) continue;
        std::string text;
        // One loop serves both uses: c runs over the points of the configuration when landmark is
        // given, and over the characters otherwise. Either way its number is what goes into the
        // label.
        int items = landmark >= 0 ? landmark_points(landmark) : nc;
        for (int c = 0; c < items; ++c)
            if (landmark >= 0 ? point_moves(landmark, v, tree[v], c) : apomorphic(c, v, tree[v])) {
                if (!text.empty()) text += ',';
                text += std::to_string(c);
            }
        if (!text.empty()) nodmsg[v] = new_label(text);
    }
    if (landmark >= 0)
        snprintf(treetitle, sizeof treetitle, "Landmarks (in char. %i) moving in tree %i", landmark, treeno);
    else snprintf(treetitle, sizeof treetitle, "Synapomorphies for tree %i", treeno);
    drawtree(tree, nt);
}

} // namespace

// Handles one tree at a time itself and leaves the commands over several trees to multapotree and
// multapotext. For each tree it optimizes, then lists or draws the branches from the cells just
// computed.
void apocom()
{
    notreeerror();
    bool list = false, landmark = false;
    int several = 0;
    for (;;) {
        int c = peep();
        if (c == '-') list = true;
        else if (c == '[') several = 1;
        else if (c == ']' || c == '>') {
            // The value is the mode passed to multapotree. These two signs also cancel an earlier
            // "-", though a "-" that follows them asks for the list again.
            several = c == ']' ? 2 : 3;
            list = false;
        } else if (c == '!') landmark = true;
        else break;
        gtnb();
    }
    if (several) {
        if (landmark) errmsg("Cannot use multiple trees for individual landmarks");
        if (list) multapotext();
        else multapotree(several);
        return;
    }
    optmem();
    if (!list) tplotmem();
    int only = -1;
    if (landmark) {
        long k = gtnu();
        // The number is checked before it is used as an index into charcodes.
        isachar(k);
        if (charcodes[k].type != LANDMARK_TYPE) errmsg("Option \"apo!\" is applicable only to landmark characters");
        only = static_cast<int>(k);
    }
    map_labels_back restore;
    scope_flags_rec* trees = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(trees_in_mem));
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) trees[i] = 1;
    nodmsg = zlo_alloc<char*>(static_cast<uint32_t>(nodz));
    char* empty = zlo_alloc<char>(1);
    for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
    for (int i = 0; i < trees_in_mem; ++i) {
        // These flags have not gone through keep_chosen, so excluded trees can still be negative
        // and the test has to be < 1.
        if (trees[i] < 1) continue;
        char* mark = losegis();
        const short* tree = gettre(i);
        {
            keep_setting<int> extended(xdozolf_stat, 0);
            if (only >= 0) {
                // the configuration alone is optimized
                std::vector<scope_flags_rec> one(static_cast<size_t>(nc), 0);
                one[static_cast<size_t>(only)] = 1;
                only_chosen_active hide(one.data());
                // The guard leaves landmark characters inactive even when chosen, so the
                // configuration is turned on by hand after the guard is made. The guard's end
                // restores the former activity.
                charcodes[only].active = 1;
                optimize(tree);
            } else optimize(tree);
        }
        if (list) list_apomorphies(tree, i);
        else plot_apomorphies(tree, i, empty, only);
        // Releases the labels of this tree. nodmsg may still point at them, but plot_apomorphies
        // resets all entries before it draws the next tree.
        loset(mark);
    }
    erdil();
}

// The string has exactly the room its text needs, terminator included, and lasts until the arena
// is set back to an earlier mark. Longer text must go into a new label, not over this one.
char* new_label(const std::string& text)
{
    char* label = lo_alloc<char>(static_cast<uint32_t>(text.size() + 1));
    memcpy(label, text.c_str(), text.size() + 1);
    return label;
}

// A chosen character becomes active even if it was inactive before. chars must have an entry for
// each of the nc characters.
only_chosen_active::only_chosen_active(const scope_flags_rec* chars)
{
    hidechars(nc);
    for (int c = 0; c < nc; ++c)
        if (chars[c] > 0 && charcodes[c].type != 16) charcodes[c].active = 1;
}

only_chosen_active::~only_chosen_active() { unhide(); }
