// The command "mkmap": the states of discrete characters at the internal
// nodes of a tree as proportional likelihoods under the Mk model (lengths
// optimized over all active characters or read from a user array), or under
// one uniform length per character ("\"), and the tree drawn with its
// branch lengths ("*").
#include "criteria/lik.h"
#include "criteria/likset.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/map.h"
#include "optim/optmem.h"
#include "script/correl.h"
#include "script/script_state.h"
#include "script/vars.h"
#include "script/treevars.h"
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
#include <string>
#include <vector>

namespace {

// The cut used when "=" comes without a number: a state is listed when its likelihood is at least
// about two thirds of the best one at the node.
constexpr float DEFAULT_CUT = 0.66666f;

// Restores the node-label pointers at the end of the command.
struct labels_back {
    ~labels_back() { reset_nodmsg(); }
};

// x is a node of the tree with a branch: not the root, not an absent taxon.
bool mkmap_has_branch(const short* tree, int x) { return x != nt && x < tree[nt] && parent_of(tree, x) != 0; }

// Digits for states 0 to 9, then capital letters: state 12 gives 'A' + 2, that is "C".
char mkmap_state_symbol(int s) { return static_cast<char>(s < 10 ? '0' + s : 'A' + s - 10); }

// The states of a cell as symbols, lowest bit first: a cell with bits 0 and 2 set gives "02".
// States at or above gtotsmax are left out, so a cell holding nothing else gives an empty text.
std::string cell_text(uint32_t cell)
{
    if (cell == MISSING) return "?";
    std::string text;
    for (int s = 0; s < gtotsmax && s < 32; ++s)
        if (cell >> s & 1) text += mkmap_state_symbol(s);
    return text;
}

// The text of internal node n for the character at index i of the
// calculation: every position with its proportion, or the symbols of the
// positions within cut of the best.
std::string node_text(const lik_space& L, int n, int i, float cut)
{
    float value[64];
    const int k = lik_node_states(L, n, i, value);
    float sum = 0, best = 0;
    for (int j = 0; j < k; ++j) sum += value[j];
    std::vector<float> p(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j) {
        // When the values sum to 0, every proportion and best stay 0. The label is then a row of
        // zeros with cut 0, and empty with a positive cut.
        p[static_cast<size_t>(j)] = sum > 0 ? value[j] / sum : 0;
        if (p[static_cast<size_t>(j)] > best) best = p[static_cast<size_t>(j)];
    }
    std::string text;
    char part[32];
    for (int j = 0; j < k; ++j) {
        // With cut 0 every position is written, even one of proportion 0, for example
        // "0:0.900\1:0.100".
        if (cut <= 0) {
            snprintf(part, sizeof part, "%s%i:%.3f", j ? "\\" : "", j, static_cast<double>(p[static_cast<size_t>(j)]));
            // The cut is compared with the ratio to the best proportion, not with the proportion
            // itself. With cut 0.66666 and proportions 0.45, 0.40 and 0.15 the ratios are 1, 0.89
            // and 0.33, so the label is "01".
            text += part;
        } else if (best > 0 && p[static_cast<size_t>(j)] / best >= cut)
            text += mkmap_state_symbol(j);
    }
    return text;
}

} // namespace

// Reads the options, the tree, the characters and the length variable in that order, then
// calculates the likelihoods in one lik_space and draws one tree per character from it. All input
// is checked before the calculation starts.
void mkmapcom()
{
    notreeerror();
    wipetag(&schtag);
    bool star = false, uniform = false, have_cut = false;
    float cut = mkmap_cut;
    while (true) {
        int ch = peep();
        if (ch == '=') {
            gtnb();
            // a number belongs to "=" only when it follows at once
            int next = gtch();
            ungtch();
            // "=0.5 3" sets the cut to 0.5 and maps tree 3, while in "= 3" the 3 is left to be
            // read as the tree and the cut is DEFAULT_CUT.
            float v = DEFAULT_CUT;
            // A minus sign counts as the start of a number so that "=-1" gets the range error
            // instead of being taken for a bare "=".
            if (isdigit(next) || next == '.' || next == '-') {
                double d = gtdouble();
                if (d < 0 || d > 1) errmsg("Expected value of user-cut (0 <= cut <= 1)");
                v = static_cast<float>(d);
            }
            cut = v;
            have_cut = true;
        } else if (ch == '*') {
            gtnb();
            star = true;
        } else if (ch == '\\') {
            gtnb();
            uniform = true;
        } else break;
    }
    if (star && uniform)
        errmsg("Cannot use '*' and '\\' together (lists of character branch-lenghts\nare given by \"implik\" with "
               "\"report\" on and \"lset display brlen\"\n");
    optmem();
    int T = isdigit(peep()) ? gtnu() : -1;
    isatree(T);
    const short* tree = mem_tree[T];
    scope_flags_rec* chars = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    // Without a list of characters the default is every active discrete one, or none with "*",
    // which then draws the branch lengths alone.
    if (!read_scope(chars, 0, nc, "character", charnames, '/')) {
        for (int c = 0; c < nc; ++c)
            chars[c] = !star && charcodes[c].active && !charcodes[c].cont && charcodes[c].type != LANDMARK_TYPE;
    }
    int var = -1;
    if (peep() == '/') {
        gtnb();
        if (uniform) errmsg("Cannot specify both '\\' and '/' together");
        if (!domacros) errmsg("To read branch lengths from a user variable, must have macros on");
        if (nofloats) errmsg("This option is not valid under \"macfloat-\"");
        // Node x finds its length at var + x, so the variable has to cover the nodes below
        // tree[nt].
        var = user_variable_for_brlens(tree[nt]);
    }
    bool warned = false;
    int listed = 0;
    for (int c = 0; c < nc; ++c) {
        if (chars[c] < 1) continue;
        if (charcodes[c].cont || charcodes[c].type == LANDMARK_TYPE) {
            if (!warned) warnem("Some characters are not discrete; those will be ignored");
            warned = true;
            chars[c] = 0;
            continue;
        }
        // Only a list given by the user can fail here, since the default holds active characters
        // alone. The test follows the one for continuous characters, so an inactive continuous one
        // is dropped with the warning.
        if (!charcodes[c].active) errmsg("Character(s) to optimize must be active; list contains inactive chars.");
        ++listed;
    }
    if (!listed && !star) errmsg("Must specify a discrete character to map, or request branch lengths (\"*\")");

    set_global_statespace();
    lik_space L;
    mk_initlikspace(L);
    set_length_range(1e51, 0);
    double low = 1e51, high = 0;
    // Each likelihood calculation stores its own length range, so this has to be called after each
    // one for low and high to span the whole command.
    auto widen = [&] {
        if (last_correl_a() < low) low = last_correl_a();
        if (last_correl_b() > high) high = last_correl_b();
    };
    std::vector<double> own(static_cast<size_t>(nc > 0 ? nc : 1), 0.0);
    bool some_optimized = false;
    if (uniform) {
        implik_lengths(T);
        widen();
        // The lengths are copied out of fit because the likelihood passes below store each
        // character's -ln L in that field.
        for (int c = 0; c < nc; ++c) own[static_cast<size_t>(c)] = charcodes[c].fit;
    } else if (var < 0) {
        mk_dolik(L, tree, T, nullptr);
        widen();
    } else {
        fix_dolik(L, tree, T, var, nullptr);
        widen();
        // The same test by which fix_dolik picks the lengths to optimize: a negative value on a
        // node with a branch.
        for (int x = 0; x < tree[nt]; ++x)
            if (mkmap_has_branch(tree, x) && getvar(var + x) < 0) some_optimized = true;
    }
    // kept before the per-character calculations with fixed lengths below reset it
    const bool short_of_optimum = L.short_of_optimum;
    const double last_gain = L.last_gain;

    labels_back restore;
    nodmsg = zlo_alloc<char*>(static_cast<uint32_t>(nodz));
    char* empty = zlo_alloc<char>(1);
    for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
    if (star) {
        for (int x = 0; x < tree[nt]; ++x)
            if (mkmap_has_branch(tree, x)) {
                char text[64];
                snprintf(text, sizeof text, "%.*f", table_precision, L.blen[x]);
                nodmsg[x] = new_label(text);
            }
        snprintf(treetitle, sizeof treetitle, "Branch lengths tree %i %s", T,
                 var < 0 ? "(optimized with Mk model)" : "(user defined)");
        drawtree(tree, nt);
    }
    std::vector<double> lengths(static_cast<size_t>(nodz), 0.0);
    for (int i = 0; i < L.nchars; ++i) {
        const int c = L.charno[i];
        if (chars[c] < 1) continue;
        // Clears the branch lengths drawn for "*" and the labels of the character before.
        for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
        for (int t = 0; t < nt; ++t)
            if (mkmap_has_branch(tree, t)) nodmsg[t] = new_label(cell_text(cellof(t, c)));
        if (uniform) {
            const double len = own[static_cast<size_t>(c)];
            for (int x = 0; x < tree[nt]; ++x) lengths[static_cast<size_t>(x)] = len;
            // The two branches at the root count as one, so each takes half: with len 0.3 they get
            // 0.15 each, and the range stored by fix_dolik still shows 0.3.
            for (int x = 0; x < tree[nt]; ++x)
                if (mkmap_has_branch(tree, x) && parent_of(tree, x) == nt) lengths[static_cast<size_t>(x)] = len / 2;
            // This refills the vectors of L with the length of character c, so node_text below has
            // to read them before the next character comes.
            fix_dolik(L, tree, T, -1, lengths.data());
            widen();
        }
        // The root nt has no label. The vectors are looked up by i, the index within the
        // calculation, not by the character number c.
        for (int n = nt + 1; n < tree[nt]; ++n) nodmsg[n] = new_label(node_text(L, n, i, cut));
        keep_setting<unsigned char> no_break(breakable, 0);
        keep_setting<int> tag_lines(new_line_for_tags, cut <= 0 ? 1 : 0);
        if (uniform && cut <= 0)
            snprintf(treetitle, sizeof treetitle, "Mapping (implik model), ch. %i (blen %.5f), prop. likelihoods", c,
                     own[static_cast<size_t>(c)]);
        else if (uniform)
            snprintf(treetitle, sizeof treetitle,
                     "Mapping (implik model), ch. %i (blen %.5f), prop. likelihoods (cut %.3f)", c,
                     own[static_cast<size_t>(c)], static_cast<double>(cut));
        else if (cut <= 0)
            snprintf(treetitle, sizeof treetitle, "Mapping (Mk model), ch. %i, proportional likelihoods", c);
        else
            snprintf(treetitle, sizeof treetitle, "Mapping (Mk model), ch. %i, proportional likelihoods (cut %.3f)", c,
                     static_cast<double>(cut));
        if (cut <= 0) alt_drawtree(tree, nt);
        else drawtree(tree, nt);
        if (var >= 0) {
            joinem(some_optimized ? "N.B. some branch lengths are fixed" : "N.B. all branch lengths are fixed");
            newln();
        }
    }
    // With "\" the last fix_dolik left only the range of its own character, so the range of the
    // whole command is put back.
    set_length_range(low, high);
    if (short_of_optimum) note_short_of_optimum(("mkmap (tree " + std::to_string(T) + ")").c_str(), last_gain);
    // the cut persists once the command has done its work
    if (have_cut) mkmap_cut = cut;
}
