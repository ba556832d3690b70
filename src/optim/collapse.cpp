// Collapsing rules: for every internal branch of a tree, whether the data
// support it. Rules 1, 2 and 3 compare state sets after a packed down and up
// pass; rule 4 expands a tree into the collapsed versions that keep its
// length; rules 5 and 6 collapse by branch swapping on the search memory.
// Also the "collapse" command, which picks the rule in force, and Bremer
// supports by TBR swapping, which share the swap-collapsing machinery.
#include "optim/collapse.h"
#include "optim/light_kernels.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "data/data.h"
#include "trees/treemodel.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cmath>
#include <cstring>

// Indexed by the collapse_rule value, so the order here must match the enum. The digits read by
// collapsecom are these indices, not rule numbers: "collapse 1" picks rule_3 and "collapse 3"
// picks rule_1, while "collapse rule 1" goes by name.
static const collapse_rule_fn collapse_rule_table[num_collapse_rules] = {nocollapse, rule_3,   rule_ambiguous, rule_1,
                                                         rule_4,     rule_spr, rule_tbr};

namespace {

enum class rulekind { one, three, amb };

// Reads cell c of a raw row copied from matrix1. The row has no type of its own, so the width must
// follow celldim: 1, 4, or otherwise 2 bytes a cell.
uint32_t saved_cell(const char* row, int c)
{
    switch (celldim) {
    case 1: return reinterpret_cast<const uint8_t*>(row)[c];
    case 4: return reinterpret_cast<const uint32_t*>(row)[c];
    default: return reinterpret_cast<const uint16_t*>(row)[c];
    }
}

// Down-pass sets of the internal nodes, kept between the passes for rule 3.
struct saved_down {
    // Both blocks start at the root, so node n is row n - nt; terminals have no saved row.
    uint32_t* light = nullptr;
    char* cells = nullptr;
    int rowbytes = 0;
    const uint32_t* light_of(int n) const { return light + static_cast<long>(n - nt) * light_nwords; }
    const char* cells_of(int n) const { return cells + static_cast<long>(n - nt) * rowbytes; }
};

// Tells whether the branch between n and its ancestor a is supported under rule k, returning at
// the first character that supports it. Final sets must be in place for both nodes, and for rule 3
// sv must hold the down-pass sets of n. Example with n = 01 and a = 11, the down set of n also
// being 01: rule 1 finds the shared state 01 and gives no support, rule 3 finds 10 outside the
// down set and keeps the branch, and amb keeps it because the sets differ.
bool branch_kept(rulekind k, int n, int a, const saved_down& sv, bool landmarks)
{
    const uint32_t* Fn = light_row(n);
    const uint32_t* Fa = light_row(a);
    const uint32_t* Dn = k == rulekind::three ? sv.light_of(n) : nullptr;
    for (int w = 0; w < light_nwords; ++w) {
        bool two = w < light_nwords2;
        switch (k) {
        case rulekind::one:
            // Rule 1 has to look field by field, since one disjoint character is enough even when
            // others in the word overlap. The two rules below need only one stray bit anywhere in
            // the word, so the field width does not matter to them.
            if (two ? empty2(Fn[w] & Fa[w]) : empty4(Fn[w] & Fa[w])) return true;
            break;
        case rulekind::three:
            if (Fa[w] & ~Dn[w]) return true;
            break;
        case rulekind::amb:
            if (Fn[w] != Fa[w]) return true;
            break;
        }
    }
    const char* saved = k == rulekind::three ? sv.cells_of(n) : nullptr;
    for (int c = nc - 1; c >= 0; --c) {
        const charcode_rec& r = charcodes[c];
        // Packed characters were already tested in the light words above; inactive and zero-weight
        // ones must not support a branch.
        if (!r.active || !r.weight || r.type == 16 || r.packed) continue;
        uint32_t cn = saved ? saved_cell(saved, c) : cellof(n, c), ca = cellof(a, c);
        // A continuous cell is a range, with its lower end in the low 16 bits and its upper end in
        // the high 16. With n = 3-5 and a = 5-8 the ranges touch at 5, so rule 1 sees no support;
        // if 3-5 is also the down-pass range, rule 3 does, since 8 lies above 5.
        if (celldim == 4 && r.cont) {
            uint32_t nl = cn & 0xffff, nh = cn >> 16, al = ca & 0xffff, ah = ca >> 16;
            if (k == rulekind::one && (al > nh || nl > ah)) return true;
            if (k == rulekind::three && (al < nl || ah > nh)) return true;
            if (k == rulekind::amb && cn != ca) return true;
            continue;
        }
        if (k == rulekind::one && !(cn & ca)) return true;
        if (k == rulekind::three && (ca & ~cn)) return true;
        if (k == rulekind::amb && cn != ca) return true;
    }
    return landmarks && actlandnc && landmark_branch_supported(n, a);
}

// Fills marks for the internal nodes of tree: 1 where the branch below the node is kept, 0 where
// it may collapse. The root and the nodes hanging from it are always kept. A taxon with excl[t] of
// 1 or more is treated as absent when deciding which nodes still form groups; a null excl leaves
// all of them in and skips the counting.
void state_rule(rulekind k, const short* tree, short* marks, const signed char* excl)
{
    char* mark = losegis();
    int top = tree[nt];
    packdownpass(tree);
    saved_down sv;
    if (k == rulekind::three && top > nt) {
        int nint = top - nt;
        sv.rowbytes = celldim * nc;
        sv.light = lo_alloc<uint32_t>(static_cast<uint32_t>(nint * light_nwords));
        sv.cells = lo_alloc<char>(static_cast<uint32_t>(nint * sv.rowbytes));
        // The copy has to be made between the two passes, because the up pass writes the final
        // sets over the down-pass ones in the same rows.
        for (int n = nt; n < top; ++n) {
            memcpy(sv.light + static_cast<long>(n - nt) * light_nwords, light_row(n), sizeof(uint32_t) * light_nwords);
            memcpy(sv.cells + static_cast<long>(n - nt) * sv.rowbytes, matrix1[n], static_cast<size_t>(sv.rowbytes));
        }
    }
    packuppass(tree);
    int nint = top - nt;
    short* count = nullptr;
    if (excl) {
        // the node list and child chains of this tree: under auto-weighted
        // optimization the passes above leave those of an earlier tree
        mkoptlist(nodlist, tree);
        // count[v] becomes the number of descendants of v that still lead to an included taxon.
        // The node list runs root first, so walking it backwards settles descendants before their
        // ancestor.
        count = zlo_alloc<short>(static_cast<uint32_t>(nodz));
        for (int t = 0; t < nt; ++t) count[t] = excl[t] < 1 ? 1 : 0;
        for (int i = nint - 1; i >= 0; --i) {
            int v = nodlist[i];
            short n = 0;
            for (int d = lef[v]; d >= 0; d = sis[d])
                if (count[d] > 0) ++n;
            count[v] = n;
        }
    }
    marks[nt] = 1;
    for (int n = top - 1; n > nt; --n) {
        marks[n] = 0;
        int a = tree[n];
        if (a == nt) {
            marks[n] = 1;
            continue;
        }
        // With at most one live descendant the node separates nothing; its mark stays 0 for now
        // and is settled in the last loop.
        if (count && count[n] <= 1) continue;
        bool kept = branch_kept(k, n, a, sv, true);
        // When a has only one live descendant, the branches on both sides of it act as one longer
        // branch, so n is also compared with the next ancestor up, until support is found or a
        // real fork or the root is reached. Example: if n hangs from a, a from b, and the other
        // descendants of a are all excluded, a failed test of n against a is followed by one of n
        // against b.
        while (count && !kept && a != nt && count[a] <= 1) {
            a = tree[a];
            kept = branch_kept(k, n, a, sv, !(k == rulekind::amb && a == nt));
        }
        marks[n] = kept ? 1 : 0;
    }
    // A node skipped for having at most one live descendant is kept if an internal descendant is
    // kept. Going from the end of the list lets a mark climb through a chain of such nodes in one
    // sweep.
    if (count)
        for (int i = nint - 1; i >= 0; --i) {
            int v = nodlist[i];
            if (v == nt || marks[v] || count[v] > 1) continue;
            for (int d = lef[v]; d >= 0; d = sis[d])
                if (d >= nt && marks[d]) marks[v] = 1;
        }
    loset(mark);
}

// The flag is shared by rules 3 and 4, so whichever falls back first gives the warning and the
// other stays silent while the flag is set.
void warn_autowt_collapse(const char* text)
{
    if (warned_collapse_for_sl) return;
    warned_collapse_for_sl = 1;
    warnem(text);
}

// Keeps the rule pointer at rule 4 whichever way the expansion ends.
struct rule4_pointer {
    ~rule4_pointer() { mark_supported = rule_4; }
};

// Rule 4 state: the candidate branches and the choice being tried.
#define RULE4_FILE_STATE(X, A) \
    X(data, short*, clist, nullptr) \
    X(data, short*, coli, nullptr) \
    X(data, short*, culi, nullptr) \
    X(data, short*, nutree, nullptr) \
    X(data, short*, ttt, nullptr) \
    X(state, int, atno, 0) \
    X(state, int, totno, 0) \
    X(state, int, srctree, -1) \
    X(state, int, dicle, 0)
// clist holds the totno candidate nodes and atno is the one being decided. coli has the choice for
// each node (1 means collapse), culi the marks passed to delnodz, and nutree the trial copy of
// ttt. dicle is the length no trial may exceed, and srctree the buffer index of the source tree,
// or -1.
VUK_FILE_STATE(RULE4_FILE_STATE)

void chknutree()
{
    for (int j = 0; j < nodz; ++j) {
        nutree[j] = ttt[j];
        culi[j] = 0;
    }
    for (int i = 0; i < totno; ++i) culi[clist[i]] = coli[clist[i]];
    delnodz(nutree, culi);
    reset_nodz(nutree, nullptr);
    // Branches that can each be collapsed alone may add steps when collapsed together, so the
    // length is measured again for every combination.
    if (static_cast<int>(packdownpass(nutree)) > dicle) return;
    mark_supported = rule_1;
    mark_unsupported(nutree, culi);
    mark_supported = rule_4;
    // Here culi has been refilled with the branches of nutree that rule 1 does not support. A
    // trial that still has one is not fully collapsed and is dropped.
    for (int v = nt + 1; v < nutree[nt]; ++v)
        if (culi[v] && nutree[v] != nt) return;
    if (trees_in_mem == maxtrees) errmsg("Tree buffer is full -", intvert(trees_in_mem), "trees in memory");
    short* slot = mem_tree[trees_in_mem];
    for (int j = 0; j < nodz; ++j) slot[j] = nutree[j];
    // The new tree takes the group memberships of its source, or none when the source is not in
    // the buffer.
    if (treegroup_available()) {
        uint32_t* to = treegroup_of(trees_in_mem);
        for (int w = 0; w < treegroupcells; ++w) to[w] = srctree >= 0 ? treegroup_of(srctree)[w] : 0;
    }
    ++trees_in_mem;
}

// Runs through all 2^totno combinations, one candidate per level of recursion, and hands each full
// one to chknutree; three candidates give 8 trials. atno is shared state, so it is put back after
// each descent, and n is read before it moves.
void recucol()
{
    int n = clist[atno];
    for (short choice = 0; choice < 2; ++choice) {
        coli[n] = choice;
        if (atno + 1 < totno) {
            ++atno;
            recucol();
            --atno;
        } else
            chknutree();
    }
}

} // namespace

void nocollapse(short* tree, short* marks, const signed char*)
{
    for (int n = nt; n < tree[nt]; ++n) marks[n] = 1;
}

void rule_1(short* tree, short* marks, const signed char* excl) { state_rule(rulekind::one, tree, marks, excl); }

void rule_ambiguous(short* tree, short* marks, const signed char* excl)
{
    state_rule(rulekind::amb, tree, marks, excl);
}

void rule_3(short* tree, short* marks, const signed char* excl)
{
    if (doautowt) {
        warn_autowt_collapse("Under auto-weighted optimization, \ncollapsing under \"rule 3\" defaults to \"amb\"\n"
                             "and collapsing under \"rule 4\" defaults to \"rule 1\"");
        state_rule(rulekind::amb, tree, marks, excl);
        return;
    }
    state_rule(rulekind::three, tree, marks, excl);
}

// Outside auto-weighting this rule does not fill marks: it edits tree itself and may append trees
// to the buffer. Branches with identical sets go first, then those rule 1 rejects become
// candidates. Fewer than two are deleted directly in tree; with more, recucol tries the
// combinations. The cost doubles with each candidate.
void rule_4(short* tree, short* marks, const signed char* excl)
{
    if (doautowt) {
        warn_autowt_collapse("Under auto-weighted optimization,\ncollapsing under\"rule 3\" defaults to \"amb\"\n"
                             "and collapsing under \"rule 4\" defaults to \"rule 1\"");
        rule_1(tree, marks, excl);
        return;
    }
    rule4_pointer keep;
    char* mark = losegis();
    clist = lo_alloc<short>(static_cast<uint32_t>(nodz));
    coli = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    culi = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    nutree = lo_alloc<short>(static_cast<uint32_t>(nodz));
    // Taken before anything is deleted, so trials are held to the length of the tree as it came
    // in.
    dicle = static_cast<int>(packdownpass(tree));
    mark_supported = rule_ambiguous;
    mark_unsupported(tree, coli);
    delnodz(tree, coli);
    reset_nodz(tree, nullptr);
    // The marks are computed again because those in coli describe the tree before the deletion.
    // The pointer is switched since mark_unsupported calls whatever rule it holds.
    mark_supported = rule_1;
    mark_unsupported(tree, coli);
    mark_supported = rule_4;
    totno = 0;
    for (int n = tree[nt] - 1; n > nt; --n)
        if (coli[n] && tree[n] != nt) clist[totno++] = static_cast<short>(n);
    ttt = tree;
    if (totno < 2) {
        delnodz(tree, coli);
        reset_nodz(tree, nullptr);
        return;
    }
    atno = 0;
    srctree = -1;
    // The source is found by address, so a copy of a buffered tree does not count and leaves
    // srctree at -1.
    if (mem_tree)
        for (int i = maxtrees - 1; i >= 0; --i)
            if (mem_tree[i] == tree) {
                srctree = i;
                break;
            }
    recucol();
    loset(mark);
}

// Turns the marks of the rule in force around, so 1 means collapse, the form delnodz is given.
// This relies on the rules writing only 0 or 1. The root, marked 1 by the state-set rules, ends as
// 0.
void mark_unsupported(short* tree, short* marks)
{
    mark_supported(tree, marks, nullptr);
    for (int v = tree[nt] - 1; v >= nt; --v) marks[v] = static_cast<short>(1 - marks[v]);
}

// The last rule is not tested: a pointer matching none of the others is reported as collapse_tbr.
collapse_rule current_collapsing_rule()
{
    for (int i = collapse_none; i < collapse_tbr; ++i)
        if (mark_supported == collapse_rule_table[i]) return static_cast<collapse_rule>(i);
    return collapse_tbr;
}

void reset_collapsers(collapse_rule n)
{
    if (n >= collapse_none && n < num_collapse_rules) mark_supported = collapse_rule_table[n];
}

// Adding 100 keeps index 0 (no collapsing) apart from the 0 returned for a pointer outside the
// table.
int collapse_is()
{
    for (int i = 0; i < num_collapse_rules; ++i)
        if (mark_supported == collapse_rule_table[i]) return 100 + i;
    return 0;
}

// Describes what is really applied, so under auto-weighting rule 3 gets the text of amb and rule 4
// that of rule 1. The order of the tests matters: rule_3 reaches the second line only when it has
// fallen back.
void report_collapse_rule()
{
    collapse_rule_fn r = mark_supported;
    if (r == nocollapse) tojoin("(not collapsing)");
    else if (r == rule_3 && !doautowt) tojoin("(when max. branch length = 0 )");
    else if (r == rule_ambiguous || r == rule_3) tojoin("(when anc. and desc. MP sets are equal)");
    else if (r == rule_1 || (r == rule_4 && doautowt)) {
        tojoin("(when min. branch length = 0");
        tojoin(doing_a_search ? " - trees may become longer!)" : ")");
    } else if (r == rule_4) tojoin("(with rule 4)");
    else if (r == rule_spr) tojoin("(with SPR)");
    else if (r == rule_tbr) tojoin("(with TBR)");
}

// ---- collapsing by branch swapping ----------------------------------------------------------

static void no_collapse_by_swapping(bool, short*, short*, const signed char*)
{
    errmsg("Internal error: called swap-collapsing without having assigned memory!");
}
// Starts at a routine that raises an error, so choosing rule 5 or 6 before the swap has installed
// its own gives a message instead of a call through null.
void (*collapse_by_swapping)(bool tbr, short* tree, short* marks, const signed char* excl) = no_collapse_by_swapping;

void rule_spr(short* tree, short* marks, const signed char* excl) { collapse_by_swapping(false, tree, marks, excl); }

void rule_tbr(short* tree, short* marks, const signed char* excl) { collapse_by_swapping(true, tree, marks, excl); }

// ---- the "collapse" command ----------------------------------------------------------------

namespace {

// Names the rule that was chosen, even where auto-weighting would replace it, unlike
// report_collapse_rule.
void rule_line()
{
    collapse_rule_fn r = mark_supported;
    if (r == nocollapse) spewem("Not collapsing unsupported branches");
    else if (r == rule_3) spewem("Collapsing branches with no possible support (\"rule 3\")");
    else if (r == rule_ambiguous) spewem("Collapsing branches when sets of ancestor and descendant are identical");
    else if (r == rule_4) spewem("Collapsing branches under \"rule 4\"");
    else if (r == rule_1) spewem("Collapsing branches if supported ambiguously (\"rule 1\")");
    else if (r == rule_spr) spewem("Collapsing trees with SPR");
    else if (r == rule_tbr) spewem("Collapsing trees with TBR");
}

void temp_line()
{
    spewem(std::string(collapse_consensuses ? "C" : "Not c") + "ollapsing trees temporarily for consensus calculation");
}

void auto_line(bool short_form)
{
    const char* state = autocollapse_searches ? "ON" : "OFF";
    if (short_form && !report_status) spewem(state);
    else spewem("Auto-collapse searches is", state);
}

} // namespace

// The next character decides the form: ";" reports the settings, a digit picks a table entry, "+"
// or "-" sets temporary collapsing for consensuses, "[" or "]" sets auto-collapse, and otherwise a
// word is read. Leftover words are refused before a setting is changed.
void collapsecom()
{
    int c = peep();
    if (c == ';') {
        gtch();
        rule_line();
        temp_line();
        auto_line(false);
    } else if (c >= '0' && c <= '6') {
        gtch();
        refuse_words_left();
        reset_collapsers(static_cast<collapse_rule>(c - '0'));
        rule_line();
    } else if (c == '+' || c == '-') {
        gtch();
        refuse_words_left();
        collapse_consensuses = c == '+';
        temp_line();
    } else if (c == '[' || c == ']') {
        gtch();
        refuse_words_left();
        autocollapse_searches = c == '[';
        auto_line(true);
    } else {
        rdcmd();
        static const char* const words[] = {"rule", "spr",         "tbr", "amb", "none", "auto", "noauto",
                                            "tempcollapse", "notempcollapse"};
        int which = -1;
        // The first word that brevcomp accepts wins, so the list order settles abbreviations that
        // fit several. The index found is also the case number below, so the two must stay in
        // step.
        for (int i = 0; i < 9 && which < 0; ++i)
            if (!brevcomp(cmdname, words[i])) which = i;
        // the rule number too is read and checked before anything changes
        int n = which == 0 ? gtnu() : 0;
        if (which == 0 && n != 1 && n != 3 && n != 4) {
            // Errors leave the command before its last line, so dacollrule is brought up to date
            // here first.
            dacollrule = current_collapsing_rule();
            errmsg("Only rules for collapsing are rule 1, rule 3, and rule 4");
        }
        if (which >= 0) refuse_words_left();
        switch (which) {
        case 0: {
            if (n == 1) reset_collapsers(collapse_rule1);
            else if (n == 3) reset_collapsers(collapse_rule3);
            else reset_collapsers(collapse_rule4);
            rule_line();
            break;
        }
        case 1: reset_collapsers(collapse_spr); rule_line(); break;
        case 2: reset_collapsers(collapse_tbr); rule_line(); break;
        case 3: reset_collapsers(collapse_amb); rule_line(); break;
        case 4: reset_collapsers(collapse_none); rule_line(); break;
        case 5: autocollapse_searches = 1; auto_line(false); break;
        case 6: autocollapse_searches = 0; auto_line(false); break;
        case 7: collapse_consensuses = 1; temp_line(); break;
        case 8: collapse_consensuses = 0; temp_line(); break;
        default:
            dacollrule = current_collapsing_rule();
            errmsg("Unidentified string in collapse options:", cmdname);
        }
        gtch();
    }
    // Keeps the stored rule number in agreement with the pointer, whichever form was used.
    dacollrule = current_collapsing_rule();
}

#undef RULE4_FILE_STATE
