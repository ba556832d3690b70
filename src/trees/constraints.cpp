// Topological constraints: the commands "force" and "constrain", the matrices
// of positive and negative groups and the tree constraint they build, the
// reports of the constraints, the steps of the constraint pseudo-characters
// on a tree, the count of constraints a tree fails and the nodes condensing
// must keep. The searches repack these definitions into search numbering.
#include "trees/constraints.h"
#include "data/data.h"
#include "kernels/fields.h"
#include "shell/arena.h"
#include "shell/bodies.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/settings.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/treeread.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Cleared each time "force" starts to read definitions. Once it is set, "+" and "/" are refused,
// so the positive groups are complete by the time negatives are numbered from constnum on.
#define CONSTRAINTS_FILE_STATE(X, A) \
    X(state, bool, negatives_given, false)                   /* a "-" or ":" list was read in this "force" */
VUK_FILE_STATE(CONSTRAINTS_FILE_STATE)

uint32_t** new_matrix(int cols) { return reinterpret_cast<uint32_t**>(loray(static_cast<uint32_t>(nodz), static_cast<uint32_t>(cols), 4)); }

// A cmat of one word per row, made the first time a group is added to it.
void start_matrix(uint32_t*** cmat, int* width)
{
    if (*cmat) return;
    *cmat = new_matrix(1);
    *width = 1;
}

// Widens every row of a cmat by one word (a new block; the old one is left).
void widen(uint32_t*** cmat, int* width)
{
    // Rows are made for all nodz nodes and not only for taxa, because constraint_steps writes the
    // sets of inner nodes into the same matrix.
    uint32_t** fresh = new_matrix(*width + 1);
    for (int r = 0; r < nodz; ++r) {
        for (int w = 0; w < *width; ++w) fresh[r][w] = (*cmat)[r][w];
        // The added word starts at zero, and fill_constmat_gaps later puts 3 in the slots that
        // stay unused.
        fresh[r][*width] = 0;
    }
    *cmat = fresh;
    ++*width;
}

// Stores constbuf as constraint k of the cmat.
void constpack(uint32_t** cmat, int k)
{
    // Sixteen constraints share a word, two bits each: constraint 18 lies in word 1 at shift 4.
    int w = k / 16, s = 2 * (k % 16);
    for (int t = 0; t < nt; ++t) {
        if (k % 16 == 0) cmat[t][w] = 0;
        // The slot must be emptied before the code is put in: a second "-" or ":" list finds the
        // slots after the last group already filled with 3, and an OR alone would leave them
        // floating.
        cmat[t][w] &= ~(3u << s);
        cmat[t][w] |= static_cast<uint32_t>(constbuf[t] & 3) << s;
    }
}

// Adds constbuf as the next constraint of the cmat.
void add_constraint(uint32_t*** cmat, int* count, int* width)
{
    constpack(*cmat, *count);
    ++*count;
    // Widening as soon as a word is full keeps width equal to count / 16 + 1, so constpack finds
    // its word in place. After exactly 16 constraints the width is 2 and the last word holds none.
    if (*count % 16 == 0) widen(cmat, width);
}

// Spare slots of the last word of every taxon row hold 3.
void fill_constmat_gaps(uint32_t** cmat, int count, int width)
{
    // With 18 constraints first is 2 and fill is 0xfffffff0. With 16 or 32, first is 0 and the
    // whole last word is filled. A slot that is 3 in every taxon has a common state at every node,
    // so it adds no steps.
    int first = count % 16;
    uint32_t fill = 0;
    for (int s = first; s < 16; ++s) fill |= 3u << (2 * s);
    for (int t = 0; t < nt; ++t) cmat[t][width - 1] |= fill;
}

// Gives code to the taxa that have node among their ancestors and leaves the other entries of
// constbuf as they were, so the caller sets the background first.
void mark_code_for_taxa_below(const short* tree, int node, unsigned char code)
{
    for (int t = 0; t < nt; ++t) {
        // A zero entry means that the taxon is not in the tree.
        if (!tree[t]) continue;
        for (int a = tree[t]; a; a = tree[a]) {
            if (a == node) {
                constbuf[t] = code;
                break;
            }
            // The climb has to end at the root nt: tree[nt] is no ancestor but one more than the
            // highest node in use.
            if (a == nt) break;
        }
    }
}

// Reads a tree number after '&': the tree of memory.
const short* tree_after_ampersand()
{
    int n = gtnu();
    if (n < 0 || n >= trees_in_mem)
        errmsg("& must be followed by a tree number ( 0 -", intvert(trees_in_mem - 1), ")");
    return mem_tree[n];
}

// Reads a tree in parentheses into dest (the '(' not yet read); leaves a ';' unread.
void read_tree_text(short* dest, unsigned char base)
{
    gtnb();
    // send_to_base is shared state, so the old value is put back on both ways out, also when
    // leatre throws.
    unsigned char saved = send_to_base;
    send_to_base = base;
    int end;
    try {
        end = leatre(dest);
    } catch (...) {
        send_to_base = saved;
        throw;
    }
    send_to_base = saved;
    if (end == ';') ungtch();
}

// Writes the taxa inside first and the floating ones after them in parentheses, the form rdgroups
// reads back. Taxa outside the group are not written.
void print_group(uint32_t** cmat, int k)
{
    int w = k / 16, s = 2 * (k % 16);
    tojoin("[");
    for (int t = 0; t < nt; ++t)
        if ((cmat[t][w] >> s & 3) == 2) {
            gimetax(t);
            tojoin(" ");
        }
    bool floats = false;
    for (int t = 0; t < nt; ++t)
        if ((cmat[t][w] >> s & 3) == 3) floats = true;
    if (floats) {
        tojoin(" (");
        for (int t = 0; t < nt; ++t)
            if ((cmat[t][w] >> s & 3) == 3) {
                gimetax(t);
                tojoin(" ");
            }
        tojoin(")");
    }
    tojoin("]");
}

// The groups of a cmat after a line with their sign, one to a line.
void print_signed_groups(const char* sign, uint32_t** cmat, int count)
{
    if (!count) return;
    newln();
    spewem(sign);
    for (int k = 0; k < count; ++k) {
        print_group(cmat, k);
        spewout();
    }
}

// The groups of a cmat under a heading, numbered from first.
void list_numbered_groups(const char* heading, uint32_t** cmat, int count, int first)
{
    if (!count) return;
    newln();
    spewem(heading);
    for (int k = 0; k < count; ++k) {
        tojoin("    Group ");
        tojoin(intvert(first + k));
        tojoin(": ");
        print_group(cmat, k);
        spewout();
    }
}

// The constraints as "force" found them: put back, with the switch and every
// count, when the command is refused part way (a taxon or tree it cannot
// read, a stray word), so that a refused "force" keeps the constraints.
struct constraints_undo {
    kept_constraints kept;
    // These copies are taken when the object is made, so it must be made before forcecom clears
    // the counts.
    int pos = constnum, neg = anticonstnum, poswords = poscells, negwords = anticells;
    int treenodes = constreenum, enforced = do_constraints;
    uint32_t last_mask = mask_for_last;
    char* start = nullptr;                // where the new constraints begin in the arena
    bool done = false;
    constraints_undo() { kept.save(); }
    constraints_undo(const constraints_undo&) = delete;
    constraints_undo& operator=(const constraints_undo&) = delete;
    ~constraints_undo()
    {
        // With start still null nothing has been laid out and the old constraints stand untouched;
        // with done set the new ones are accepted.
        if (done || !start) return;
        wipetag_if_held(&consttag);
        loset_if_valid(start);
        // The pointers lead into the memory just given back, so they are cleared before the kept
        // definitions are restored.
        constmat = anticonstmat = upconstmat = nullptr;
        consteps = anticonsteps = nullptr;
        anticonst_warned = nullptr;
        constree = nullptr;
        constnum = pos;
        anticonstnum = neg;
        poscells = poswords;
        anticells = negwords;
        kept.restore();
        // The node count is put back only if the restore brought a tree constraint, because the
        // two are tested together.
        constreenum = constree ? treenodes : 0;
        mask_for_last = last_mask;
        do_constraints = enforced;
    }
};

}  // namespace

// Writes the part of the constraint tree below node in parentheses, calling itself for inner
// nodes. The scan runs downwards, so inner groups come before single taxa: with three taxa, root 3
// and node 4 above taxa 1 and 2, it gives ((2 1 )0 ).
void display_constraint_parents(int node)
{
    tojoin("(");
    int top = constree[nt];
    for (int j = top - 1; j >= 0; --j) {
        if (j == nt || constree[j] != node) continue;
        if (j < nt) {
            gimetax(j);
            tojoin(" ");
        } else display_constraint_parents(j);
    }
    tojoin(")");
}

// Without the star the constraints are written as a "force" command; with it they are listed under
// running numbers, positive groups first, then negative ones, then the nodes of the tree
// constraint.
void reportconst(int star)
{
    if (!consttag) {
        spewem("const - ;");
        return;
    }
    if (!star) {
        spewem("force ");
        print_signed_groups("+", constmat, constnum);
        print_signed_groups("-", anticonstmat, anticonstnum);
        if (constree && constreenum) {
            newln();
            spewem("= ");
            display_constraint_parents(nt);
            tojoin(";");
            spewout();
        } else spewem(";");
        return;
    }
    newln();
    spewem("List of constraints:");
    list_numbered_groups("  Positive constraints:", constmat, constnum, 0);
    list_numbered_groups("  Negative constraints:", anticonstmat, anticonstnum, constnum);
    if (constree && constreenum) {
        newln();
        // The node labels are shared with other diagrams, so they are emptied before this one is
        // labelled and again after it is drawn.
        for (int j = 0; j < nodz; ++j) nodmsg[j][0] = 0;
        // The root gets no number, as it holds every taxon of the constraint tree. With 10 taxa, 2
        // positive and 1 negative groups, node 11 is shown as (3).
        for (int k = nt + 1; k < constreenum; ++k)
            snprintf(nodmsg[k], static_cast<size_t>(2 * Namesize), "(%i)", constnum + anticonstnum + (k - nt - 1));
        snprintf(treetitle, sizeof treetitle, "Tree constraints");
        drawtree(constree, nt);
        for (int j = 0; j < nodz; ++j) nodmsg[j][0] = 0;
    }
    newln();
}

// Reads groups in brackets for as long as another "[" follows and packs each through constbuf. The
// first other character is put back for forcecom, which takes it as the next sign or the end.
void rdgroups(uint32_t*** cmat, int* count, int* width)
{
    if (peep() == ';') return;
    int c = gtnb();
    while (c == '[') {
        // Taxa start as outside (1); those named become inside (2), or floating (3) between
        // parentheses. A taxon named twice keeps the code given last.
        for (int t = 0; t < nt; ++t) constbuf[t] = 1;
        unsigned char code = 2;
        for (;;) {
            c = gtnb();
            if (c == ']') break;
            if (c == EOF || c == 0) errmsg("Found allien character within brackets");
            if (c == '(') {
                code = 3;
                continue;
            }
            if (c == ')') {
                code = 2;
                continue;
            }
            if (c == ';') errmsg("Unexpected semicolon within brackets");
            if (c == '@') {
                int tr = gtnu();
                isatree(tr);
                int node = gtnu();
                isanod(node, tr);
                // Numbers below nt are taxa themselves, with nothing below them to mark.
                if (node < nt) constbuf[node] = code;
                else mark_code_for_taxa_below(mem_tree[tr], node, code);
                continue;
            }
            if (c == '{') {
                for (;;) {
                    int d = peep();
                    if (d == '}') {
                        gtnb();
                        break;
                    }
                    if (d == ';') errmsg("Unexpected semicolon within brackets");
                    // A number or range picks taxon groups by their bit in taxgroup, which is why
                    // it is limited to 0 to 31.
                    if (isdigit(d) || d == '.') {
                        getscope(0, 31, "group");
                        for (int g = scopis[0]; g <= scopis[1]; ++g)
                            for (int t = 0; t < nt; ++t)
                                if (taxgroup && (taxgroup[t] >> g & 1)) constbuf[t] = code;
                        continue;
                    }
                    if (!getdastr()) errmsg("Found allien character within brackets");
                    bool found = false;
                    // The search goes on after a match, so every group whose name fits adds its
                    // taxa.
                    for (int g = 31; g >= 0; --g)
                        if (taxgroupname && !namediff(cmdname, taxgroupname[g])) {
                            found = true;
                            for (int t = 0; t < nt; ++t)
                                if (taxgroup && (taxgroup[t] >> g & 1)) constbuf[t] = code;
                        }
                    if (!found) errmsg("No taxon group named", cmdname);
                }
                continue;
            }
            int t = rdtax();
            if (t < 0) errmsg("Expected taxon name");
            // One word can stand for several taxa; they are then flagged in ladd and t alone is
            // not enough.
            if (read_multitaxa) {
                for (int x = 0; x < nt; ++x)
                    if (ladd[x]) constbuf[x] = code;
            } else constbuf[t] = code;
        }
        add_constraint(cmat, count, width);
        c = gtnb();
    }
    ungtch();
}

// Turns each inner node of a tree except the root into a separate group: kind 1 adds to the
// positive matrix, any other kind to the negative one. With neither "(" nor "&" next it adds
// nothing.
void softconst(int kind, int tree)
{
    (void)tree;
    int c = peep();
    char* himark = hisegis();
    // The tree is needed only while its groups are made, so it is taken from the high end of the
    // arena, apart from the matrices that stay at the low end.
    short* t = hi_alloc<short>(static_cast<uint32_t>(nodz + 1));
    if (c == '(') read_tree_text(t, 0);
    else if (c == '&') {
        gtnb();
        memcpy(t, tree_after_ampersand(), static_cast<size_t>(nodz) * sizeof(short));
    } else {
        hiset(himark);
        return;
    }
    if (kind == 1 && negatives_given) {
        hiset(himark);
        errmsg("Must define all positive constraints before the negative ones");
    }
    uint32_t*** cmat = kind == 1 ? &constmat : &anticonstmat;
    int* count = kind == 1 ? &constnum : &anticonstnum;
    int* width = kind == 1 ? &poscells : &anticells;
    start_matrix(cmat, width);
    int top = t[nt];
    // The root is passed over because a group of all the taxa would restrict nothing.
    for (int k = nt + 1; k < top; ++k) {
        // Taxa absent from the tree float. With four taxa, a tree of 0, 1 and 2, and a node above
        // 1 and 2, the codes become 1 2 2 3.
        for (int x = 0; x < nt; ++x) constbuf[x] = t[x] ? 1 : 3;
        mark_code_for_taxa_below(t, k, 2);
        add_constraint(cmat, count, width);
    }
    // The positive matrix is filled by forcecom once all groups are read.
    if (kind == 2) fill_constmat_gaps(anticonstmat, anticonstnum, anticells);
    hiset(himark);
}

// Unlike softconst, this keeps the tree itself as the constraint, so its copy lies in the low
// memory that stays with the definitions. Only one such tree is accepted in a command.
void rdtreeconst()
{
    if (constree && constreenum) errmsg("Cannot define two trees for strict constraint at the same time");
    int c = peep();
    if (c != '(' && c != '&') return;
    short* t = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    if (c == '(') read_tree_text(t, 1);
    else {
        gtnb();
        memcpy(t, tree_after_ampersand(), static_cast<size_t>(nodz) * sizeof(short));
    }
    constree = t;
    constreenum = t[nt];
}

// Reports, clears or replaces the constraints. A new command does not add to the old definitions:
// they are dropped, the signs are read one by one, and only then are the floating taxa applied,
// the step counters made and the memory locked under consttag.
void forcecom()
{
    int c = peep();
    if (c == ';' || c == '*') {
        gtnb();
        if (c == ';') ungtch();
        reportconst(c == '*');
        return;
    }
    // the constraints are laid out anew at the top of the data's memory
    refuse_in_body(body_gives_back_arena, "constraints");
    constraints_undo undo;
    if (c == ']') {
        gtnb();
        // Stray words are refused before anything is wiped, so "force ]" with extra text leaves
        // the constraints alone.
        refuse_words_left();
    }
    wipetag(&schtag);
    wipetag(&opttag);
    wipetag(&consttag);
    // Everything taken from the low arena after this mark belongs to the new constraints, and the
    // undo gives it back from here.
    undo.start = losegis();
    constmat = anticonstmat = upconstmat = nullptr;
    consteps = anticonsteps = nullptr;
    anticonst_warned = nullptr;
    constnum = anticonstnum = poscells = anticells = 0;
    constree = nullptr;
    constreenum = 0;
    mask_for_last = 0;
    if (c == ']') {
        // Without this the undo would bring back the constraints just cleared.
        undo.done = true;
        do_constraints = 0;
        spewem("No constraints defined");
        return;
    }
    negatives_given = false;
    constbuf = zlo_alloc<unsigned char>(static_cast<uint32_t>(nt + 1));
    forced_floaters = zlo_alloc<unsigned char>(static_cast<uint32_t>(nt + 1));
    for (;;) {
        c = peep();
        // strchr also finds the closing zero of its string, so a zero character has to be tested
        // apart.
        if (!c || !strchr("+-/:<=>", c)) break;
        gtnb();
        switch (c) {
        case '+':
            if (negatives_given) errmsg("Must define all positive constraints before the negative ones");
            start_matrix(&constmat, &poscells);
            rdgroups(&constmat, &constnum, &poscells);
            break;
        case '-':
            negatives_given = true;
            start_matrix(&anticonstmat, &anticells);
            rdgroups(&anticonstmat, &anticonstnum, &anticells);
            fill_constmat_gaps(anticonstmat, anticonstnum, anticells);
            break;
        case '/': softconst(1, -1); break;
        case ':':
            negatives_given = true;
            softconst(2, -1);
            break;
        case '=': rdtreeconst(); break;
        default: {
            // Bit 1 (">") makes taxa float in the positive groups, bit 2 ("<") in the negative
            // ones. A taxon may have both.
            unsigned char bit = c == '>' ? 1 : 2;
            for (;;) {
                int d = peep();
                if (!d || strchr("*+-/:;<=>", d)) break;
                gtnb();
                int t = rdtax();
                if (t < 0) errmsg("Expected taxon name");
                if (read_multitaxa) {
                    for (int x = 0; x < nt; ++x)
                        if (ladd[x]) forced_floaters[x] |= bit;
                } else forced_floaters[t] |= bit;
            }
        }
        }
    }
    refuse_words_left();
    // From here on the new definitions stand; the checks that can refuse the command's text come
    // before.
    undo.done = true;
    // Floating is applied after all groups are read, so a ">" or "<" list also covers groups given
    // later in the same command. OR with 3 overrides an earlier inside or outside code.
    for (int t = 0; t < nt; ++t) {
        if (forced_floaters[t] & 1)
            for (int k = 0; k < constnum; ++k) constmat[t][k / 16] |= 3u << (2 * (k % 16));
        if (forced_floaters[t] & 2)
            for (int k = 0; k < anticonstnum; ++k) anticonstmat[t][k / 16] |= 3u << (2 * (k % 16));
    }
    spewem("Read");
    spewem("   ", intvert(anticonstnum), "negative constraints");
    spewem("   ", intvert(constnum), "positive constraints");
    if (constree && constreenum) spewem("   ", intvert(constreenum - nt - 1), "tree-constraints");
    if (constnum) {
        fill_constmat_gaps(constmat, constnum, poscells);
        // Marks the used slots of the last positive word: 18 constraints give 0xf. A multiple of
        // 16 gives 0, since the last word is then wholly spare.
        mask_for_last = 0;
        for (int s = 0; s < constnum % 16; ++s) mask_for_last |= 3u << (2 * s);
        // There is a counter for every slot and not just for every constraint, because
        // constraint_steps clears and counts whole words.
        consteps = zlo_alloc<uint16_t>(static_cast<uint32_t>(16 * poscells));
    }
    if (anticonstnum) {
        anticonsteps = zlo_alloc<uint16_t>(static_cast<uint32_t>(16 * anticells));
        anticonst_warned = zlo_alloc<unsigned char>(static_cast<uint32_t>(anticonstnum));
    }
    // When the signs brought no group at all, return before lockram leaves consttag unset, which
    // the other functions take as no constraints.
    if (!constnum && !anticonstnum && !(constree && constreenum)) {
        do_constraints = 0;
        constmat = anticonstmat = nullptr;
        constree = nullptr;
        constreenum = 0;
        return;
    }
    lockram(&consttag);
}

// Switches the use of the constraints on or off and leaves the definitions in place. Only a real
// change of the switch wipes the memory under schtag.
void constraincom()
{
    if (peep() == '=' && !consttag) errmsg("Cannot activate constraints (constraints undefined)");
    unsigned char flag = static_cast<unsigned char>(do_constraints);
    unsigned char before = flag;
    onoff_whole(&flag, "Constraints");
    do_constraints = flag;
    if (flag != before) wipetag(&schtag);
}

// --- steps of the pseudo-characters ------------------------------------------------------------

void constraint_steps(const short* tree, uint32_t** cmat, uint16_t* steps, int width, int up)
{
    // Each constraint is a two-state character, and this is the downward parsimony pass over 16 of
    // them at a time. Walking the list backwards treats descendants before their ancestor. Rows of
    // inner nodes in cmat are overwritten; taxon rows are only read.
    int n = mkoptlist(nodlist, tree);
    for (int i = 0; i < 16 * width; ++i) steps[i] = 0;
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        int k = nodfork[v];
        uint32_t* out = cmat[v];
        uint32_t* upw = up && upconstmat ? upconstmat[v] : nullptr;
        for (int w = 0; w < width; ++w) {
            // all gathers the states shared by every descendant, any those found in at least one.
            // A slot left at zero in all needs a change at this node.
            uint32_t all = 0xffffffffu, any = 0;
            for (int d = lef[v]; d >= 0; d = sis[d]) {
                all &= cmat[d][w];
                any |= cmat[d][w];
            }
            uint32_t x = all;
            uint32_t empty = empty2(x);
            // Two descendants with 1 and 2 share nothing, so the node gets 3 and the constraint
            // one step.
            if (k == 2) {
                out[w] = x | spread2(empty);
                if (upw) upw[w] = any;
                each_flag<2>(empty, 16 * w, [steps](int f) { ++steps[f]; });
                continue;
            }
            if (k == 3) {
                int d1 = lef[v], d2 = sis[d1], d3 = sis[d2];
                uint32_t P = cmat[d1][w], Q = cmat[d2][w], R = cmat[d3][w];
                // The state held by at least two of three descendants. For 1, 1 and 2 it is 1,
                // with one step for the odd one.
                uint32_t maj = (P & (Q | R)) | (Q & R);
                uint32_t E = spread2(empty);
                out[w] = (x & ~E) | (maj & E);
                // The second set holds the states not already best but just one step worse,
                // together with some best ones; the upward pass in mark_constnodz_to_keep needs
                // it.
                if (upw) upw[w] = ((P | Q | R) & E) | (maj & ~E);
                each_flag<2>(empty, 16 * w, [steps](int f) { ++steps[f]; });
                continue;
            }
            uint32_t result = x, upset = x;
            for (int s = 0; s < 16; ++s) {
                bool is_empty = empty >> (2 * s) & 1;
                if (!is_empty && !upw) continue;
                // c_out counts descendants that cannot be outside, c_in those that cannot be
                // inside. For codes 1, 1, 1 and 2 they are 1 and 3, so the node becomes 1 and the
                // constraint gains one step.
                int c_out = 0, c_in = 0;
                for (int d = lef[v]; d >= 0; d = sis[d]) {
                    uint32_t f = cmat[d][w] >> (2 * s) & 3;
                    if (!(f & 1)) ++c_out;
                    if (!(f & 2)) ++c_in;
                }
                if (is_empty) {
                    if (c_in <= c_out) {
                        result |= 2u << (2 * s);
                        steps[16 * w + s] = static_cast<uint16_t>(steps[16 * w + s] + c_in);
                    } else {
                        result |= 1u << (2 * s);
                        steps[16 * w + s] = static_cast<uint16_t>(steps[16 * w + s] + c_out);
                    }
                }
                if (upw) {
                    // A state that costs exactly one step more than the other is still open to the
                    // upward pass.
                    if (c_out == c_in - 1) upset |= 2u << (2 * s);
                    if (c_in == c_out - 1) upset |= 1u << (2 * s);
                }
            }
            out[w] = result;
            if (upw) upw[w] = upset;
        }
    }
}

// The mark in anticonst_warned keeps the message from coming again for each tree tested. The
// number shown counts on from the positive groups, as in the list of constraints.
void warn_negative_left_out(int k)
{
    if (!anticonst_warned || anticonst_warned[k]) return;
    anticonst_warned[k] = 1;
    warnem(std::string("Negative constraint ") + intvert(constnum + k) +
           " is left out: fewer than two of its taxa, or of the others, are present, so no tree meets or breaks it");
}

void canbenonmono(const short* tree, unsigned char* flags)
{
    for (int k = 0; k < anticonstnum; ++k) {
        int w = k / 16, s = 2 * (k % 16);
        int in = 0, out = 0;
        for (int t = 0; t < nt; ++t) {
            if (!tree[t]) continue;
            uint32_t f = anticonstmat[t][w] >> s & 3;
            in += f == 2;
            out += f == 1;
        }
        // With a single taxon on one side the steps can never exceed one, so
        // num_failed_constraints would count the constraint as broken on every tree without this
        // flag.
        flags[k] = in >= 2 && out >= 2;
        // When one side has no taxon at all in the tree, the flag is 0 as well but no warning is
        // given.
        if (!flags[k] && in && out) warn_negative_left_out(k);
    }
}

// Group g of the tree constraint on tree (sizes: its node sizes, present: its
// taxa): true when the members present are exactly the taxa of one node, or
// when at most one member, or every taxon of the tree, is a member.
bool singlemono(const short* tree, int g, const short* sizes, int present)
{
    int members = 0, first = -1;
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        for (int a = constree[t]; a; a = constree[a]) {
            if (a == g) {
                ++members;
                if (first < 0) first = t;
                break;
            }
            if (a == nt) break;
        }
    }
    // Such groups cannot conflict with any tree, so they count as found.
    if (members < 2 || members >= present) return true;
    // Climbs from one member to the first node large enough for all of them. With 3 members and
    // ancestors of sizes 2 and 5 it stops at 5, and the group is not found.
    int v = first;
    while (v != nt && sizes[v] < members) v = tree[v];
    bool found = sizes[v] == members;
    // Equal size is not enough: the node may hold a stranger in place of a member, so each present
    // taxon is compared in both trees.
    if (found)
        for (int t = 0; t < nt && found; ++t) {
            if (!tree[t]) continue;
            bool in_tree = false, in_group = false;
            for (int a = tree[t]; a; a = tree[a]) {
                if (a == v) in_tree = true;
                if (a == nt) break;
            }
            if (t == v) in_tree = true;
            for (int a = constree[t]; a; a = constree[a]) {
                if (a == g) in_group = true;
                if (a == nt) break;
            }
            if (in_tree != in_group) found = false;
        }
    return found;
}

// Adds up the failures of all three kinds of constraint. It works in shared buffers (nodlist, the
// step counters, the inner rows of the matrices), so their earlier contents are lost.
int num_failed_constraints(const short* tree)
{
    int failed = 0;
    if (!consttag) return 0;
    if (constnum) {
        constraint_steps(tree, constmat, consteps, poscells, 0);
        // One step means that a single branch parts the taxa inside from those outside. Two or
        // more mean that the group is broken up or, at a node with many branches, not resolved: 2,
        // 2, 1, 1 at one node costs two.
        for (int k = 0; k < constnum; ++k)
            if (consteps[k] > 1) ++failed;
    }
    if (anticonstnum) {
        char* mark = losegis();
        unsigned char* flags = zlo_alloc<unsigned char>(static_cast<uint32_t>(anticonstnum + 1));
        canbenonmono(tree, flags);
        constraint_steps(tree, anticonstmat, anticonsteps, anticells, 0);
        // The reverse of the positive test: a negative constraint fails when its taxa do form a
        // group, provided the tree can decide it.
        for (int k = 0; k < anticonstnum; ++k)
            if (anticonsteps[k] <= 1 && flags[k]) ++failed;
        loset(mark);
    }
    if (constree && constreenum) {
        // groups of the tree constraint not found in the tree (taxa absent from the tree left out)
        char* mark = losegis();
        short* sizes = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        nodsizes(tree, sizes);
        int present = 0;
        for (int t = 0; t < nt; ++t)
            if (tree[t]) ++present;
        int top = constree[nt];
        for (int g = nt + 1; g < top; ++g)
            if (!singlemono(tree, g, sizes, present)) ++failed;
        loset(mark);
    }
    return failed;
}

int mono_isok(short* tree) { return num_failed_constraints(tree) == 0; }

// Sets marks to 0 for the nodes that positive groups and the tree constraint rely on, and leaves
// the other marks as they are. Negative constraints protect no node.
void mark_constnodz_to_keep(short* tree, short* marks)
{
    if (!consttag) return;
    if (!constnum && !(constree && constreenum)) return;
    char* mark = losegis();
    if (constnum) {
        // scratch for this tree only: it goes back with the memory above mark
        upconstmat = new_matrix(poscells);
        constraint_steps(tree, constmat, consteps, poscells, 1);
        int n = mkoptlist(nodlist, tree);
        for (int w = 0; w < poscells; ++w) upconstmat[nt][w] = constmat[nt][w];
        // The root, first in the list, already has its final sets. Going forwards means that an
        // ancestor's final set is ready before its descendants use it.
        for (int i = 1; i < n; ++i) {
            int v = nodlist[i];
            const uint32_t* F = upconstmat[tree[v]];
            const uint32_t* D = constmat[v];
            uint32_t* U = upconstmat[v];
            for (int w = 0; w < poscells; ++w) {
                // O flags the slots where the ancestor has a state missing from the node's own
                // set. There the node keeps its own set plus any second-best state shared with the
                // ancestor; elsewhere it takes the ancestor's set. For F = 1, D = 2, U = 3 the
                // result is 3; for F = 1, D = 3 it is 1.
                uint32_t y = F[w] & ~D[w];
                uint32_t O = (y | y >> 1) & 0x55555555u;
                O |= O << 1;
                U[w] = (F[w] & ~O) | (O & (D[w] | (U[w] & F[w])));
            }
        }
    }
    int top = tree[nt];
    if (constree && constreenum) {
        short* csize = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        short* tsize = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        nodsizes(tree, tsize);
        int ctop = constree[nt];
        for (int g = nt + 1; g < ctop; ++g) {
            int size = 0, first = -1;
            for (int t = 0; t < nt; ++t) {
                bool in = false;
                for (int a = constree[t]; a && !in; a = constree[a]) {
                    if (a == g) in = true;
                    if (a == nt) break;
                }
                // Members absent from the tree are not counted, so the group is sought at the size
                // it can have here.
                if (!in || !tree[t]) continue;
                ++size;
                if (first < 0) first = t;
            }
            (void)csize;
            if (first < 0) continue;
            int v = first;
            while (v != nt && tsize[v] < size) v = tree[v];
            marks[v] = 0;
        }
    }
    if (constnum)
        for (int v = top - 1; v > nt; --v) {
            if (marks[v] <= 0) continue;
            const uint32_t* X = upconstmat[v];
            const uint32_t* P = upconstmat[tree[v]];
            for (int w = 0; w < poscells; ++w) {
                // A hit is a slot where the node can be inside while its ancestor can be outside,
                // so the branch between them may be where the group begins: X = 2 and P = 1 give
                // 1.
                uint32_t hit = (X[w] >> 1) & P[w] & 0x55555555u;
                // Spare slots hold 3 at every node and would always hit, so they are masked out of
                // the last word.
                if (w == poscells - 1) hit &= mask_for_last | (mask_for_last ? 0 : 0);
                if (w == poscells - 1 && !mask_for_last) hit = 0;
                if (hit) {
                    marks[v] = 0;
                    break;
                }
            }
        }
    // The matrix goes back to the arena with the next call, and constraint_steps tests this
    // pointer, so it must not outlive the memory.
    upconstmat = nullptr;
    loset(mark);
}

#undef CONSTRAINTS_FILE_STATE
