// Tree comparison, consensus and support for C scripts: Bremer values and
// group frequencies per node, the frequency of one group, corresponding and
// similar groups between trees, Robinson-Foulds, distortion and group-to-group
// distances, SPR distances, and the values of the last data-set comparison
// and stability run. The functions that take options read them as the
// command or expression of the same name does.
#include "consensus/bremer.h"
#include "consensus/compare.h"
#include "consensus/consensus_state.h"
#include "consensus/freqs.h"
#include "consensus/sibyl.h"
#include "consensus/sprdiff.h"
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/safemem.h"
#include "cscript/library_x.h"
#include "cscript/options_input.h"
#include "data/data_state.h"
#include "dcomp/dcomp.h"
#include "script/iexpr.h"
#include "script/script_state.h"
#include "shell/arena.h"
#include "shell/keep.h"
#include "shell/shell_state.h"
#include "trees/trees_state.h"
#include <string>

// Wraps the program's tree-comparison routines as functions that a C script can call, and hands
// them out through one table at the end. Each wrapper runs its body inside guarded. One group
// feeds the script's option string to a routine through with_options_input; the other takes tree
// and node numbers, checks them, and passes the trees in mem_tree on. Functions that fill a script
// array let the routine work in arena memory, ask need_room whether the array can hold the result,
// and only then copy. Those with a variable number of entries also publish the count in listsize.
static void array_needed(const void* save)
{
    if (!save) script_fail("Array can't be NULL");
}

// A list of the script (per node, 0 for the terminals) from the values the
// routine left in the arena; the answer is the routine's end node.
template <class Out, class In, class Routine>
static int node_list(const char* fn, Out* save, const char* options, Routine routine)
{
    // Null and size are tested before the options run, so a bad array stops the call before any
    // computing is done.
    array_needed(save);
    need_room(fn, save, count_bytes(static_cast<size_t>(nodz), sizeof(Out)));
    return with_options_input(options, [&] {
        // The values live in arena memory taken after this mark, so they must be copied into save
        // before the block ends. Only the end node, a plain int, is carried out.
        low_mark mark;
        // In must be the element type the routine writes (double for Bremer values, short for
        // frequencies), because the routine receives the address of this pointer. Out is the type
        // of the script's array, and the copy converts between the two.
        In* values = nullptr;
        int end = routine(&values, -1);
        // Asked again because the routine has run since the first test, and the loops below use
        // the value nodz has now.
        need_room(fn, save, count_bytes(static_cast<size_t>(nodz), sizeof(Out)));
        // Terminals are 0 to nt-1 and take no value from the routine. With nt = 10 and nodz = 20,
        // save[0] to save[9] become 0 and save[10] to save[19] are copied, so the script's array
        // needs nodz entries whatever end node is returned.
        for (int v = 0; v < nt; ++v) save[v] = 0;
        for (int v = nt; v < nodz; ++v) save[v] = static_cast<Out>(values[v]);
        return end;
    });
}

static int x_bremlist(double* save, char* options)
{
    return guarded([&] { return node_list<double, double>("bremlist", save, options, macro_bremlist); });
}

// The routine delivers shorts and the script gets ints, hence the two different types given to
// node_list. The same holds for x_freqdlist, which differs only in the routine it runs.
static int x_freqlist(int* save, char* options)
{
    return guarded([&] { return node_list<int, short>("freqlist", save, options, macro_freqlist); });
}

static int x_freqdlist(int* save, char* options)
{
    return guarded([&] { return node_list<int, short>("freqdlist", save, options, macro_freqdiflist); });
}

// The best value of tree comparisons over two lists read from the options.
static double options_value(const char* options, double (*routine)())
{
    return guarded([&] { return with_options_input(options, routine); });
}

// The four Robinson-Foulds wrappers differ only in their flags: the second is 1 for the rooted
// distances, the third is 1 for those normalized by the number of groups.
static double x_rfdist(char* o) { return options_value(o, [] { return do_multiple_tree_RFs(0, 0, 0); }); }
static double x_rfdistp(char* o) { return options_value(o, [] { return do_multiple_tree_RFs(0, 0, 1); }); }
static double x_rrfdist(char* o) { return options_value(o, [] { return do_multiple_tree_RFs(0, 1, 0); }); }
static double x_rrfdistp(char* o) { return options_value(o, [] { return do_multiple_tree_RFs(0, 1, 1); }); }
// The two coefficients share one routine too; the second flag is 0 for the distortion coefficient
// and 1 for its symmetric form.
static double x_discoeff(char* o) { return options_value(o, [] { return do_multiple_tree_ris(0, 0); }); }
static double x_symcoeff(char* o) { return options_value(o, [] { return do_multiple_tree_ris(0, 1); }); }
static double x_grpdist(char* o) { return options_value(o, [] { return do_group_distances(0); }); }

static double x_dcomp(char* selector)
{
    return guarded([&] {
        // Must come before the text is built, since adding a null pointer to a std::string is
        // undefined behaviour.
        if (!selector) script_fail("Options can't be NULL");
        // The selector is put in brackets and closed with a semicolon, so the script passes just
        // the inside: "2" becomes " [ 2 ] ;". The string is a named local so that its characters
        // stay valid while they are being read.
        std::string text = std::string(" [ ") + selector + " ] ;";
        return with_options_input(text.c_str(), get_data_comp_stats);
    });
}

static int x_eqgroup(int t1, int n, int t2)
{
    return guarded([&] {
        CheckDataLoaded();
        // Tree numbers are tested before the node, and everything before mem_tree is indexed. The
        // node is tested against t1 only, because t2 is the tree being searched.
        CheckTreeNum(t1);
        CheckTreeNum(t2);
        CheckTreeNod(t1, n);
        return tree_displays_group(mem_tree[t1], n, mem_tree[t2]);
    });
}

static int x_gcomp(int t1, int n1, int t2, int n2)
{
    return guarded([&] {
        CheckDataLoaded();
        // Each node is tested against its own tree, right after that tree's number has passed. The
        // answer is a code from 0 to 4, listed in the help text of the table below, so it is not a
        // yes or no: 4 means disjunct groups.
        CheckTreeNum(t1);
        CheckTreeNod(t1, n1);
        CheckTreeNum(t2);
        CheckTreeNod(t2, n2);
        return group_compatibility(t1, n1, t2, n2);
    });
}

// Over the trees of the script's tree list, leaving out the taxa of its
// taxon list (as commands do with those lists).
static double x_gfreq(int t, int n)
{
    return guarded([&] {
        CheckTreeNod(t, n);
        // Numbers below nt are terminals, which are not groups and so have no group frequency; the
        // first accepted node is nt.
        if (n < nt) script_fail("Cannot calculate freqs. for terminals");
        // A null pointer stands for a list the script has not set. The flag decides this and not
        // the array, so contents left in an array whose flag is off have no effect.
        const signed char* trees = use_treelist_from_pico ? treelist_from_pico : nullptr;
        const signed char* taxa = use_taxlist_from_pico ? taxlist_from_pico : nullptr;
        return static_cast<double>(single_group_freq(t, n, trees, taxa));
    });
}

// The assignment has to come first, because initVukPicoEnv refreshes what scripts see and would
// otherwise show the former count.
static void set_listsize(int n)
{
    listsize = n;
    initVukPicoEnv();
}

static int x_grptogrp(int* save, int t1, int t2)
{
    return guarded([&] {
        CheckTreeNum(t1);
        CheckTreeNum(t2);
        array_needed(save);
        // Declared outside the block because it is still needed for listsize and the return value
        // once the scratch memory is given up.
        int n;
        {
            low_mark mark;
            // The routine writes shorts while the script's array holds ints, so it cannot write
            // into save directly; each entry is widened in the copy.
            short* out = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
            signed char* none = zlo_alloc<signed char>(static_cast<uint32_t>(nt + 1));
            do_node_equivalences(mem_tree[t1], mem_tree[t2], out, none, 0);
            // Element nt of a tree holds the number just past its last node, so it serves as a
            // node count: a value of 19 means nodes 0 to 18. The count is taken from t2, and save
            // must have room for that many ints.
            n = mem_tree[t2][nt];
            need_room("grptogrp", save, count_bytes(static_cast<size_t>(n), sizeof(int)));
            for (int i = 0; i < n; ++i) save[i] = out[i];
        }
        set_listsize(n);
        return n;
    });
}

static double x_lastsibyl(int n)
{
    return guarded([&] {
        CheckDataLoaded();
        // The cast lets one test refuse both ends: -1 becomes a huge unsigned number and fails
        // just as 10 does.
        if (static_cast<unsigned>(n) > 9) script_fail("\"lastsibyl\" can only take values 0-9");
        // Scripts count the values from 0 and sibylcom from 1, so 0 to 9 are passed on as 1 to 10.
        return sibylcom(n + 1);
    });
}

// The reference group: node n of tree t1 (checked by the caller), of the
// taxonomy (-1) or of the constraint tree (-2).
static const short* reference_tree(int t1, int n)
{
    // Real trees return without a look at n, so a caller that skips CheckTreeNod would let a bad
    // node through. The two special trees have their node tested here.
    if (t1 >= 0) return mem_tree[t1];
    if (t1 == -2) {
        // These tests must precede the node test, which reads constree[nt] and needs the tree to
        // exist. With constree[nt] = 15 the last node accepted is 14.
        if (!datatag || !constree || !constreenum) script_fail("No tree constraints defined (i.e. tree -2)");
        if (n < 0 || n >= constree[nt]) script_fail("Constrant tree contains no node %i", n);
        return constree;
    }
    if (t1 == -1) {
        if (!datatag || !allow_taxonomy || !taxonomy_tree) script_fail("No taxonomy is in effect (i.e. tree -1)");
        if (n < 0 || n >= taxonomy_tree[nt]) script_fail("Taxonomy tree contains no node %i", n);
        return taxonomy_tree;
    }
    // Control must not pass this call, as there is no tree to return. It is reached for -3 and
    // below, the other values having been dealt with above.
    script_fail("Wrong tree number: %i?", t1);
}

static int x_simgroup(int t1, int n, int t2)
{
    return guarded([&] {
        // Tree numbers -1 and -2 have no entry in mem_tree, so this check is for real trees only;
        // reference_tree tests n for the other two.
        if (t1 >= 0) CheckTreeNod(t1, n);
        CheckTreeNum(t2);
        const short* reference = reference_tree(t1, n);
        int found = most_similar_group_to(reference, n, t2);
        initVukPicoEnv();   // "regbeta", "regalfa" and "regr" show its counts
        return found;
    });
}

static int x_splitgroup(int* save, int t1, int n, int t2, double limit)
{
    return guarded([&] {
        CheckTreeNod(t1, n);
        CheckTreeNum(t2);
        array_needed(save);
        int k;
        {
            low_mark mark;
            short* nodes = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
            // The nodes go to scratch memory first because their number k is known only after the
            // search, and the room in save can be tested only then.
            k = find_split_group(t1, n, t2, nodes, limit);
            need_room("splitgroup", save, count_bytes(static_cast<size_t>(k), sizeof(int)));
            // The list is copied back to front: with k = 3, save[0] takes nodes[2], save[1] takes
            // nodes[1] and save[2] takes nodes[0]. With k = 0 nothing is written, and listsize and
            // the result are both 0.
            for (int i = 0; i < k; ++i) save[i] = nodes[k - 1 - i];
        }
        set_listsize(k);
        return k;
    });
}

// SPR moves from tree t1 to t2: r replications of p passes (negative p:
// that many passes, with and without stratification in turn).
static double spr_moves(int t1, int t2, int r, int p)
{
    CheckTreeNum(t1);
    CheckTreeNum(t2);
    if (r < 1 || r > 1000000) script_fail("Number of replications must be 1-1000000");
    if (p < -1000 || p > 1000) script_fail("Passes must be 1-1000");
    // The sign of p selects the mode and its size gives the passes: -5 sets combined_est to 1 and
    // runs 5 passes, while 5 sets it to 0. The object needs a name so that it lives until
    // dosprdiff has returned; an unnamed one would end on this line.
    keep_setting<int> alternate(combined_est, p < 0 ? 1 : 0);
    return dosprdiff(0, t1, t2, r, p < 0 ? -p : p);
}

static double x_sprdiff(int t1, int t2, int r, int p)
{
    return guarded([&] { return spr_moves(t1, t2, r, p); });
}

// Goes through the same checks and search as x_sprdiff, then turns the number of moves into a
// similarity scaled by nt, where 1 means no moves.
static double x_sprsim(int t1, int t2, int r, int p)
{
    return guarded([&] { return spr_similarity(spr_moves(t1, t2, r, p), nt); });
}

// The cast drops the function's type, so the compiler cannot compare it with the prototype text.
// Whoever changes a parameter or return type must change the prototype in the same row. Rows made
// here take a fixed list of arguments.
#define ROW(fn, proto, help) {reinterpret_cast<const void*>(fn), proto, help, xargs::fixed, 0}
// The help string opens with the signature and runs straight into the description after the
// closing parenthesis, with no space or line break between them. New rows should keep that form.
static const xfunction_rec support_rows[] = {
    ROW(x_bremlist, "int bremlist(double*,char*);",
        "int bremlist (double* save, char* options)Run options (arg2, as in VUK command \"bsupport\"),\nsave Bremer "
        "values to array (save), return largest\nnode of tree"),
    ROW(x_dcomp, "double dcomp(char*);",
        "double dcomp (char*)Return value for last dataset comparison, as in\n\"dcomp\" option for VUK scripts"),
    ROW(x_discoeff, "double discoeff(char*);",
        "double discoeff (char* options)Run options (arg1), as in \"discoeff\" for VUK"),
    ROW(x_eqgroup, "int eqgroup(int,int,int);",
        "int eqgroup (int T1, int N , int T2)Node of tree T2 that corresponds to node N of tree T1"),
    ROW(x_freqlist, "int freqlist(int*,char*);",
        "int freqlist (int* save, char* options)Run options in arg2 (as in \"majority\" command of VUK), save\nvalues "
        "(as ints) in arg1; return largest node of tree"),
    ROW(x_freqdlist, "int freqdlist(int*,char*);",
        "int freqdlist (int* save, char* options)Run options in arg2 (as in \"freqdif\" command of VUK), "
        "save\nvalues (as ints) in arg1; return largest node of tree"),
    ROW(x_gcomp, "int gcomp(int,int,int,int);",
        "int gcomp (int T1, int N1, int T2, int N2)Are nodes N1 of tree T1, and node N2 of tree T2 compatible?\n  0 "
        "- incompatible\n  1 - node N1 includes node N2\n  2 - node N1 included in node N2\n  3 - node N1 equals "
        "node N2\n  4 - N1 and N2 are disjunct taxon sets"),
    ROW(x_gfreq, "double gfreq(int,int);",
        "double gfreq (int T, int N)Frequency of group N of tree T. Functions charlist()\nand taxlist() determine "
        "which trees and taxa to\nconsider."),
    ROW(x_grpdist, "double grpdist(char*);",
        "double grpdist (char* options)Return best value of all tree comparisons (as in VUK\ncommand \"tcomp:\").  "
        "Options for command in arg1"),
    ROW(x_grptogrp, "int grptogrp(int*,int,int);",
        "int grptogrp (int* save, int T1, int T2)Save into array pointed to by arg1 the node correspondences\nbetween "
        "two trees, saving for each node of tree T1 the \nnumber of node in tree T2 that is equivalent (none = "
        "-1).\nCan ignore positions of taxa with \"taxlist()\"). Return\n(and write into \"listsize\") number of "
        "nodes of target\ntree.  This is equivalent to the \"grptogrp\" option of VUK"),
    ROW(x_lastsibyl, "double lastsibyl(int);",
        "double lastsibyl (int N)Return Nth value of last \"sibyl\" run (scaled to 0-1)"),
    ROW(x_rfdist, "double rfdist(char*);",
        "double rfdist (char* options)Robinson-Foulds distances (options as in \"tcomp <\")\ncommand of VUK)."),
    ROW(x_rrfdist, "double rrfdist(char*);",
        "double rrfdist (char* options)Rooted Robinson-Foulds distances (options as in \"tcomp >\"\ncommand of VUK)."),
    ROW(x_rfdistp, "double rfdistp(char*);",
        "double rfdistp (char* options)Robinson-Foulds distances, normalized by number of groups\npresent in the "
        "trees (options as in \"tcomp <<\" command\nof VUK)."),
    ROW(x_rrfdistp, "double rrfdistp(char*);",
        "double rrfdistp (char* options)Rooted Robinson-Foulds distances, normalized by number of\ngroups present in "
        "the trees (options as in \"tcomp >>\"\ncommand of VUK)."),
    ROW(x_simgroup, "int simgroup(int,int,int);",
        "int simgroup (int T1, int N, int T2)Return the group of tree T2 that is most similar\nto group N of tree T1 "
        "(determining similarity\nas done by the \"rfreq\" command of VUK, and returning\n0 when maximum similarity "
        "is 0). If T1=-1, use taxonomy\ntree; if T1=-2, use constraint tree.\nNote: If trees have different taxon "
        "sets, unshared\ntaxa are pruned off the tree.  Stores number\nof taxa shared by both groups (reg_beta), "
        "added\nto group in N (reg_alfa), or removed from group\nin N (regr)\nSee also: eqgroup(), splitgroup()"),
    ROW(x_splitgroup, "int splitgroup(int*,int,int,int,double);",
        "int splitgroup (int* save, int T1, int N, int T2, double limit)If \"simgroup\" can't identify a single node, "
        "then save to\narray arg1 all nodes of tree T2, in which group N\nof tree T1 is split (found with a "
        "quick-and-dirty \nalgorithm, with similarity greater than or equal to \nlimit). Return value and listsize "
        "contains number of \nnodes written to array.  This is the equivalent of\n\"splitgroup\" in VUK"),
    ROW(x_sprdiff, "double sprdiff(int,int,int,int);",
        "double sprdiff (int T1, int T2, int R, int P)Return number of SPR moves to convert tree T1 into T2,\nusing R "
        "replications, and P passes.  If P is \nnegative, then it uses combined passes (with and "
        "without\nstratification).  Moves can be weighted by distance, which\nis set with the VUK command "
        "\"sprdiff\""),
    ROW(x_sprsim, "double sprsim(int,int,int,int);",
        "double sprsim (int T1, int T2, int R, int P)Return measure of similarity between trees T1 and T2, based "
        "on\nnumber of SPR moves needed to interconvert trees (1=no moves),\nusing R replications, and P passes.  If "
        "P is \nnegative, then it uses combined passes (with and without\nstratification).  Moves can be weighted by "
        "distance, which\nis set with the VUK command \"sprdiff\""),
    ROW(x_symcoeff, "double symcoeff(char*);",
        "double symcoeff (char* options)Calculate symmetric distortion coefficient, with options\n(arg1), as in "
        "\"tcomp==\" command of VUK"),
};
#undef ROW

// The count comes from the array itself, so adding a row needs no other change. The returned
// pointer stays valid because the table is static.
xfamily support_functions() { return {support_rows, static_cast<int>(std::size(support_rows))}; }
