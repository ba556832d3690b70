// "matchtax", exhaustive form: every assignment of distinct allowed partners
// (or none) to the taxa found only in tree X is scored by the nodes of the
// consensus of the two trees pruned to their kept taxa, the partners of Y
// carrying the labels of X, less a penalty for every taxon of X left alone.
// Two cheap tests skip a set before any tree work: too few kept taxa, and a
// bound (kept taxa - penalty) that cannot reach the best score.
#include "consensus/matchtax.h"
#include "consensus/consensus_state.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Caps only the list of optimal sets kept for printing. The tree copies made on request are
// bounded by maxtrees instead, so the two counts can differ.
constexpr int MATCHTAX_MAX_STORED = 100;

[[noreturn]] void syntax_error()
{
    errmsg("Must specify a single taxon, followed by \"=\" and a taxon list:\n\n   /tax_a = tax_x tax_y\n\nyou can "
           "also replace the \"=\" by \"!\" for \"not\"");
}

[[noreturn]] void justin_one()
{
    errmsg("Taxa for user-set correspondences must be present\nin one (and only one) of each of the trees");
}

void set_bit(uint32_t* set, int u) { set[u / 32] |= 1u << (u % 32); }
void clear_bit(uint32_t* set, int u) { set[u / 32] &= ~(1u << (u % 32)); }

// One enumeration: the taxa of X to assign, the current set, the stored ones.
struct enum_run {
    const match_trees* m;
    short* listeqs;
    int numeqs;
    // Current set, indexed by taxon: a pair is written in both directions, a shared taxon points
    // to itself, and -1 means no partner.
    short* myeqis;
    short** stordeqs;
    int numstordeqs = 0;
    // Starts far below real scores, so the first set that can be scored becomes the best even when
    // its penalty outweighs its nodes.
    int dabesteq = -2000000000;
    unsigned long long num_tried_eqs = 0;
    // Value of trees_in_mem before the run; copies of tree Y go in from here on, and the count
    // falls back to it when a better score turns up.
    int num_unequalized_trees;
    int save;
    // Scratch space for the consensus and the two pruned trees, allocated once and overwritten at
    // each scoring.
    short* result;
    short* rows;
};

// Screens the current set, scores it, and stores it when it equals or beats the best so far. A tie
// is added to the stored sets; a better score first empties them.
void try_an_eq(enum_run& r)
{
    const match_trees& m = *r.m;
    int kept = 0, alone = 0;
    for (int t = 0; t < nt; ++t) {
        if (!m.taxstat[t]) continue;
        if (m.only_one(t) && r.myeqis[t] < 0) {
            alone += m.taxstat[t] == 1;
            continue;
        }
        // Both members of a pair are counted, so kept is at least the number of leaves in the
        // pruned trees. With 10 shared taxa, one pair, one X taxon alone and a penalty of 1, kept
        // is 12 and the bound 11, while 11 leaves give at most 10 nodes and a score of 9. The
        // bound may be loose, but it must not fall below a reachable score.
        ++kept;
    }
    // The comparison is strict because a set that could still tie has to be scored. Sets dropped
    // here are not in the "Tried" count.
    if (kept < 4 || kept - misspenalty * alone < r.dabesteq) return;
    if (++r.num_tried_eqs % 25 == 0) dildit(0, 0, "Checking");
    int score = score_correspondence(m, r.myeqis, r.result, r.rows);
    if (score == -1 || score < r.dabesteq) return;
    if (score > r.dabesteq) {
        r.dabesteq = score;
        r.numstordeqs = 0;
        // Copies saved for the former best score are dropped by lowering the count; their slots
        // are then reused.
        trees_in_mem = r.num_unequalized_trees;
    }
    if (r.save && trees_in_mem < maxtrees) {
        relabelled_copy(m, r.myeqis, mem_tree[trees_in_mem]);
        clear_tree_groups(trees_in_mem);
        ++trees_in_mem;
    }
    if (r.numstordeqs < MATCHTAX_MAX_STORED) memcpy(r.stordeqs[r.numstordeqs++], r.myeqis, static_cast<size_t>(nt) * sizeof(short));
}

// Recursion over listeqs, one X taxon per level: each free, allowed Y taxon is tried in turn, then
// no partner, and the last level hands the finished set to try_an_eq. With two taxa in X, two in Y
// and no restrictions this gives 7 sets: 2 with both paired, 4 with one pair, 1 with none. Needs
// numeqs of at least 1, since listeqs[ateq] is read at once.
void curseqs(enum_run& r, int ateq)
{
    if (userstop != stop_none) return;
    const match_trees& m = *r.m;
    int t = r.listeqs[ateq];
    auto next = [&] {
        if (ateq == r.numeqs - 1) try_an_eq(r);
        else curseqs(r, ateq + 1);
    };
    for (int u = 0; u < nt; ++u) {
        // A partner in myeqis[u] means a shallower level already uses u, which keeps the partners
        // distinct.
        if (m.taxstat[u] != 2 || !m.may(t, u) || r.myeqis[u] >= 0) continue;
        r.myeqis[t] = static_cast<short>(u);
        r.myeqis[u] = static_cast<short>(t);
        next();
        // Both directions are undone, otherwise u would look taken to the later branches.
        r.myeqis[t] = r.myeqis[u] = -1;
    }
    // The unpaired case comes last, so sets with more pairs tend to be scored early and raise the
    // best score that the bound test works against.
    next();
}

// The list form: the sets, then every unshared taxon with its partners.
void summarize_all_eqs(const enum_run& r)
{
    const match_trees& m = *r.m;
    newln();
    myp("%i sets of correspondences maximize consensus nodes: \n", r.numstordeqs);
    for (int i = 0; i < r.numstordeqs; ++i) {
        const short* eq = r.stordeqs[i];
        myp("    ");
        for (int t = 0; t < nt; ++t) {
            if (!m.taxstat[t] || eq[t] == t) continue;
            // A pair is stored under both taxa; printing it only from the lower number shows it
            // once.
            if (eq[t] < 0) myp("%s = ?, ", taxname[t]);
            else if (eq[t] > t) myp("%s = %s, ", taxname[t], taxname[eq[t]]);
        }
        newln();
    }
    newln();
    myp("Taxon-by-taxon summary:\n");
    keep_setting<unsigned char> names(usetaxnames, 1);
    for (int t = 0; t < nt; ++t) {
        if (!m.only_one(t)) continue;
        myp("   %s= ", taxname[t]);
        bool any = false, none = false;
        // Taxa form the outer loop and sets the inner one, so partners come out in taxon order and
        // the break lists each once, however many sets share it.
        for (int u = 0; u < nt; ++u)
            for (int i = 0; i < r.numstordeqs; ++i)
                if (r.stordeqs[i][t] == u) {
                    myp("%s%s", any ? ", " : "", taxname[u]);
                    any = true;
                    break;
                }
        for (int i = 0; i < r.numstordeqs; ++i) none = none || r.stordeqs[i][t] < 0;
        if (none) myp("%snone", any ? ", " : "");
        newln();
    }
    newln();
}

void clear_diagram_texts()
{
    tplotmem();
    if (nodmsg)
        for (int v = 0; v < nodz; ++v) nodmsg[v][0] = 0;
}

}  // namespace

// --- shared with the heuristic form --------------------------------------------------------------

void read_match_trees(match_trees& m)
{
    m.X = gtnu();
    isatree(m.X);
    m.Y = gtnu();
    isatree(m.Y);
    if (m.X == m.Y) errmsg("Synonymizing taxa requires TWO trees");
    m.arbuno = mem_tree[m.X];
    m.arbdos = mem_tree[m.Y];
    m.words = nt / 32 + 1;
    m.taxstat = zlo_alloc<unsigned char>(static_cast<uint32_t>(nt));
    m.posseqs = zlo_alloc<uint32_t*>(static_cast<uint32_t>(nt));
    int unshared = 0;
    for (int t = 0; t < nt; ++t) {
        // Bit 1 stands for X and bit 2 for Y; a zero ancestor entry means the taxon is not in that
        // tree.
        m.taxstat[t] = static_cast<unsigned char>((m.arbuno[t] ? 1 : 0) | (m.arbdos[t] ? 2 : 0));
        unshared += m.only_one(t);
    }
    if (!unshared) errmsg("Trees have identical taxon sets. Nothing to match!");
    for (int t = 0; t < nt; ++t) {
        if (!m.only_one(t)) continue;
        m.posseqs[t] = zlo_alloc<uint32_t>(static_cast<uint32_t>(m.words));
        for (int u = 0; u < nt; ++u)
            if (!(m.taxstat[u] & m.taxstat[t])) set_bit(m.posseqs[t], u);
    }
}

bool read_user_eqs(match_trees& m)
{
    bool any = false;
    while (peep() == '/') {
        gtnb();
        any = true;
        int first = gtnb();
        if (first == ';' || first == '/' || first == '=' || first == '!') syntax_error();
        int a = rdtax();
        if (read_multitaxa) syntax_error();
        if (!m.only_one(a)) justin_one();
        int c = peep();
        if (c != '=' && c != '!') syntax_error();
        gtnb();
        // Gives back the list of this entry before the next one is read.
        low_mark mark;
        scope_flags_rec* listed = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nt + 1));
        if (!read_scope(listed, 0, nt, "taxon", taxname, '/')) syntax_error();
        uint32_t* own = m.posseqs[a];
        if (c == '=') {
            // The "=" form replaces the whole set of a, and the loop mirrors it in the sets of the
            // other taxa. With "/a = x", a keeps only x and y loses a, but another taxon b may
            // still take x or y.
            for (int w = 0; w < m.words; ++w) own[w] = 0;
            for (int t = 0; t < nt; ++t) {
                if (listed[t] <= 0) {
                    // Shared taxa and those in neither tree have no set, hence the null test.
                    if (m.posseqs[t]) clear_bit(m.posseqs[t], a);
                    continue;
                }
                if (m.taxstat[t] == 3 || m.taxstat[t] == m.taxstat[a]) justin_one();
                if (!m.taxstat[t]) continue;
                set_bit(own, t);
                set_bit(m.posseqs[t], a);
            }
        } else {
            // The "!" form starts from a full set and clears what is listed, shared, absent or in
            // the same tree as a. Bits past the last taxon stay set, but the loops here ask only
            // about taxa below nt.
            for (int w = 0; w < m.words; ++w) own[w] = ~0u;
            for (int t = 0; t < nt; ++t) {
                if (listed[t] <= 0 && m.taxstat[t] && m.taxstat[t] != 3 && m.taxstat[t] != m.taxstat[a]) continue;
                clear_bit(own, t);
                if (m.posseqs[t]) clear_bit(m.posseqs[t], a);
            }
        }
    }
    return any;
}

void list_user_eqs(const match_trees& m)
{
    myp("User-set possible correspondences:\n");
    for (int t = 0; t < nt; ++t) {
        if (!m.only_one(t)) continue;
        bool shown = false;
        for (int u = 0; u < nt; ++u) {
            if (!m.only_one(u) || m.taxstat[u] == m.taxstat[t] || !m.may(t, u)) continue;
            if (!shown) myp("  %s ", taxname[t]);
            shown = true;
            myp(" =%s, ", taxname[u]);
        }
        if (shown) newln();
    }
    newln();
}

bool read_match_option(match_options& o, bool heuristic)
{
    int c = peep();
    switch (c) {
    case '&': o.list = 1; break;
    case '*': o.save = 1; break;
    case '+': equalize_bremer = 1; break;
    case '-': equalize_bremer = 0; break;
    // This case and "[" consume their own characters and return directly; the one-character
    // options share the read after the switch.
    case ':': {
        gtnb();
        int sign = 1;
        if (peep() == '-') {
            gtnb();
            sign = -1;
        }
        if (!isdigit(peep())) errmsg("Penalty for unassigned taxa must be >= 0");
        // The sign is read apart from the digits, so ":-3" reaches the range test as -3 and is
        // refused, while ":-0" passes.
        int p = gtnu() * sign;
        if (p < 0) errmsg("Penalty for unassigned taxa must be >= 0");
        misspenalty = p;
        return true;
    }
    case '[':
        if (!heuristic) return false;
        gtnb();
        labelmatchruns = gtnu();
        if (!gotc(']')) errmsg("Need closing bracket");
        return true;
    default: return false;
    }
    gtnb();
    return true;
}

char** prepare_taxnamespace()
{
    char** names = lo_alloc<char*>(static_cast<uint32_t>(nt));
    // Room for two names of Namesize characters, three for " = " and one for the closing zero.
    // display_an_eq relies on the same size.
    for (int t = 0; t < nt; ++t) names[t] = lo_alloc<char>(static_cast<uint32_t>(2 * Namesize + 4));
    return names;
}

void relabelled_copy(const match_trees& m, const short* eqs, short* out)
{
    memcpy(out, m.arbdos, static_cast<size_t>(nodz) * sizeof(short));
    for (int u = 0; u < nt; ++u) {
        if (m.taxstat[u] != 2 || eqs[u] < 0) continue;
        // Moving the ancestor entry renames the leaf without touching its place in the tree: if 7
        // is paired with 3 and out[7] is 20, out[3] becomes 20 and out[7] zero. The target slot is
        // free because the partner is found only in X.
        out[eqs[u]] = out[u];
        out[u] = 0;
    }
    reset_nodz(out, nullptr);
}

// Relabels Y, prunes both trees to the kept taxa, then builds their consensus. rows must hold 2 *
// nodz values, one tree after the other; X and Y themselves are not changed, as the work is done
// on copies.
int score_correspondence(const match_trees& m, const short* eqs, short* result, short* rows)
{
    low_mark mark;
    char* marked = zlo_alloc<char>(static_cast<uint32_t>(nt));
    int alone = 0;
    for (int t = 0; t < nt; ++t) {
        marked[t] = !m.taxstat[t] || (m.only_one(t) && eqs[t] < 0);
        // Only X's unpaired taxa are charged; those of Y are pruned at no cost.
        alone += marked[t] && m.taxstat[t] == 1;
    }
    short* r0 = rows;
    short* r1 = rows + nodz;
    memcpy(r0, m.arbuno, static_cast<size_t>(nodz) * sizeof(short));
    memcpy(r1, m.arbdos, static_cast<size_t>(nodz) * sizeof(short));
    for (int u = 0; u < nt; ++u) {
        if (m.taxstat[u] != 2 || eqs[u] < 0) continue;
        // Done before pruning, so that both copies carry the same label for a pair. The old number
        // of the Y taxon is then in neither copy and is excluded below.
        r1[eqs[u]] = r1[u];
        r1[u] = 0;
    }
    pruntaxa(r0, marked);
    pruntaxa(r1, marked);
    signed char* excl = zlo_alloc<signed char>(static_cast<uint32_t>(nt + 1));
    int usable = 0;
    for (int t = 0; t < nt; ++t) {
        bool both = r0[t] && r1[t] && !marked[t];
        excl[t] = both ? 0 : 1;
        usable += both;
    }
    // Leaves before a consensus is built, so result must not be read after this return.
    if (usable < 4) return -1;
    keep_setting<unsigned char> quiet(report_status, 0);
    keep_setting<unsigned char> no_break(breakable, 0);
    short* trees[2] = {r0, r1};
    if (equalize_bremer) dobremercons(trees, result, 2, nullptr, excl, nullptr);
    else dostrict(trees, result, 2, nullptr, excl, 0);
    // result[nt] - nt is the number of consensus nodes: with nt = 50, result[50] = 58, two X taxa
    // alone and a penalty of 1, the score is 8 - 2 = 6.
    return result[nt] - nt - misspenalty * alone;
}

saved_copies_guard::~saved_copies_guard()
{
    if (!reported && trees_in_mem > first) trees_in_mem = first;
}

// end is one past the last copy: first 3 and end 5 report 2 copies, trees 3-4.
void report_saved_copies(int first, int end, int Y)
{
    if (end <= first) {
        myp("Saved no trees (no matching produced a consensus with any nodes)");
    } else {
        assigntgroups("matched_taxa", first, end);
        myp("Saved %i copies of tree %i (as trees %i-%i), with\ntaxa replaced for each set of correspondences",
            end - first, Y, first, end - 1);
    }
}

void display_an_eq(const match_trees& m, int i, const short* eqs, char** names)
{
    newln();
    myp("Correspondence %i: ", i);
    for (int t = 0; t < nt; ++t) {
        size_t room = static_cast<size_t>(2 * Namesize + 4);
        snprintf(names[t], room, "%s", taxname[t]);
        if (!m.taxstat[t] || eqs[t] == t) continue;
        if (eqs[t] < 0) myp("%s = ?, ", taxname[t]);
        else if (m.taxstat[t] == 1) {
            myp("%s = %s, ", taxname[t], taxname[eqs[t]]);
            // Only the X label needs the joined name, because the pair appears in the consensus
            // under the number of its X member.
            snprintf(names[t], room, "%s = %s", taxname[t], taxname[eqs[t]]);
        }
    }
    newln();
    low_mark mark;
    short* result = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* rows = lo_alloc<short>(static_cast<uint32_t>(2 * nodz));
    // Only the sets are stored, not their consensus trees, so the tree is built again here. The
    // node count in the title leaves the penalty out.
    int score = score_correspondence(m, eqs, result, rows);
    if (score == -1) return;
    int nodes = result[nt] - nt;
    snprintf(treetitle, sizeof treetitle, equalize_bremer ? "Semi-strict consensus (%i nodes)" : "Strict consensus (%i nodes)",
             nodes);
    char** own = taxname;
    // taxname is shared by the whole program; the destructor puts the real names back on every way
    // out of this scope, so the temporary labels cannot outlive the drawing.
    struct restore_names {
        char**& slot;
        char** saved;
        ~restore_names() { slot = saved; }
    } back{taxname, own};
    taxname = names;
    drawtree(result, nt);
    newln();
}

int store_eqs(const match_trees& m, int T, short* list, short** sets, int count)
{
    int n = 0;
    if (!m.only_one(T)) return 0;
    // Each partner is written once, in increasing order, and -1 goes last. If the stored sets give
    // T the partners 7, 5, none and 7, the list is 5, 7, -1 and the result 3. That is why list
    // needs room for nt + 1 values.
    for (int u = 0; u < nt; ++u)
        for (int i = 0; i < count; ++i)
            if (sets[i][T] == u) {
                list[n++] = static_cast<short>(u);
                break;
            }
    for (int i = 0; i < count; ++i)
        if (sets[i][T] < 0) {
            list[n++] = -1;
            break;
        }
    return n;
}

// --- the exhaustive form -------------------------------------------------------------------------

int enumsyntax(int T, short* list)
{
    low_mark mark;
    match_options o;
    while (read_match_option(o, false)) {}
    match_trees m;
    read_match_trees(m);
    bool given = read_user_eqs(m);
    if (T < 0 && given) list_user_eqs(m);
    enum_run r;
    r.m = &m;
    r.save = o.save;
    r.listeqs = lo_alloc<short>(static_cast<uint32_t>(nt));
    r.numeqs = 0;
    r.myeqis = lo_alloc<short>(static_cast<uint32_t>(nt));
    for (int t = 0; t < nt; ++t) {
        // Shared taxa point to themselves from the start and the search leaves them so; the
        // scoring treats the other taxa as unpaired while they hold -1.
        r.myeqis[t] = static_cast<short>(m.taxstat[t] == 3 ? t : -1);
        if (m.taxstat[t] == 1) r.listeqs[r.numeqs++] = static_cast<short>(t);
    }
    r.stordeqs = lo_alloc<short*>(MATCHTAX_MAX_STORED);
    for (int i = 0; i < MATCHTAX_MAX_STORED; ++i) r.stordeqs[i] = lo_alloc<short>(static_cast<uint32_t>(nt));
    r.result = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    r.rows = lo_alloc<short>(static_cast<uint32_t>(2 * nodz));
    clear_diagram_texts();
    no_temp_colla_warn("To establish taxon correspondences,");
    r.num_unequalized_trees = trees_in_mem;
    saved_copies_guard copies(trees_in_mem);
    // When every taxon of X is also in Y there is nothing to assign, and the single set without
    // pairs is scored directly.
    if (r.numeqs) curseqs(r, 0);
    else try_an_eq(r);
    erdil_forgood();
    myp("                      ");
    myp("\nTried %llu correspondences; %i ", r.num_tried_eqs, r.numstordeqs);
    myp(r.numstordeqs == 1 ? "is optimal\n" : "are optimal\n");
    int found = 0;
    if (T >= 0) found = store_eqs(m, T, list, r.stordeqs, r.numstordeqs);
    else if (o.list) summarize_all_eqs(r);
    else {
        char** names = prepare_taxnamespace();
        for (int i = 0; i < r.numstordeqs; ++i) display_an_eq(m, i, r.stordeqs[i], names);
    }
    // From here on the guard leaves the copies in the buffer, even when the interruption error
    // below ends the call.
    copies.reported = true;
    if (o.save) report_saved_copies(r.num_unequalized_trees, trees_in_mem, m.Y);
    newln();
    // Raised last, so an interrupted search still shows the best sets found up to then.
    if (userstop != stop_none) errmsg("Matching of taxa was interrupted");
    return found;
}

void matchtaxcom()
{
    notreeerror();
    randinit();
    // The "!" is only peeked at and is left in the input for the heuristic form. A T of -1 marks a
    // call from the command line, with no result list.
    if (peep() == '!') heur_label_match(-1, nullptr);
    else enumsyntax(-1, nullptr);
}
