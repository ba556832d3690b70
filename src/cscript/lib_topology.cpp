// Tree topology queries for C scripts (the first of the family): anc, nnodes,
// Nnodes, tnodes, distnode and ismono; and the length of a tree.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "data/data_state.h"
#include "script/iexpr.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <vector>

static int x_anc(int t, int n)
{
    return guarded([&] {
        CheckTreeNod(t, n);
        return static_cast<int>(mem_tree[t][n]);
    });
}

static int x_nnodes(int t)
{
    return guarded([&] {
        CheckTreeNum(t);
        return mem_tree[t][nt] - 1;
    });
}

static int x_Nnodes(int t)
{
    return guarded([&] {
        CheckTreeNum(t);
        return static_cast<int>(mem_tree[t][nt]);
    });
}

static int x_tnodes(int t)
{
    return guarded([&] {
        CheckTreeNum(t);
        return mem_tree[t][nt] - nt - 1;
    });
}

// Tree t as the working ancestors that comnod climbs.
static void tree_to_anx(int t)
{
    for (int i = 0; i < nodz; ++i) anx[i] = mem_tree[t][i];
}

static int x_distnode(int t, int a, int b)
{
    return guarded([&] {
        CheckTreeNod(t, a);
        CheckTreeNod(t, b);
        tree_to_anx(t);
        int c = comnod(a, b), steps = 0;
        for (int n = a; n != c; n = anx[n]) ++steps;
        for (int n = b; n != c; n = anx[n]) ++steps;
        return steps;
    });
}

static int x_ismono(int count, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    return guarded([&] {
        std::vector<long long> a = optional_values(count, ap);
        va_end(ap);
        CheckTreeNum(t);
        tree_to_anx(t);
        std::vector<char> marked(static_cast<size_t>(nt), 0);
        int common = -1, taxa = 0;
        auto fold = [&](int taxon) {
            if (marked[static_cast<size_t>(taxon)]) return;
            marked[static_cast<size_t>(taxon)] = 1;
            ++taxa;
            common = common < 0 ? taxon : comnod(common, taxon);
        };
        if (a.size() == 1) {
            const signed char* list = reinterpret_cast<const signed char*>(a[0]);
            if (!list) script_fail("List of taxa can't be NULL");
            for (int i = 0; i < nt; ++i)
                if (list[i] > 0 && mem_tree[t][i]) fold(i);
        } else {
            for (long long v : a) {
                int taxon = static_cast<int>(v);
                CheckTaxNum(taxon);
                if (!mem_tree[t][taxon]) script_fail("no node %i in tree %i", taxon, t);
                fold(taxon);
            }
        }
        if (common < 0) return 0;
        std::vector<short> sizes(static_cast<size_t>(nodz));
        nodsizes(mem_tree[t], sizes.data());
        return sizes[static_cast<size_t>(common)] == taxa ? common : 0;
    });
}

// The length of a tree (or of one character on it), as the expression gives it.
static double x_length(int count, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        if (a.size() > 1) script_fail("too many arguments");
        CheckTreeNum(t);
        if (!a.empty()) CheckCharNum(a[0]);
        return tree_length_of(t, a.empty() ? -1 : a[0]);
    });
}

static const xfunction_rec topology_rows[] = {
    {reinterpret_cast<const void*>(x_length), "double length(int,...);",
     "double length (int T , ...[int c] )Length of tree T (character C, optional)", xargs::numbers, 1},
    {reinterpret_cast<const void*>(x_anc), "int anc(int,int);", "int anc (int T, int N)Ancestor of node N in tree number T",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_distnode), "int distnode(int,int,int);",
     "int distnode (int T, int N1 , int N2 )Distance (=branches) between nodes N1-N2, for tree T", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_ismono), "int ismono(int,...);",
     "int ismono (int T, char* list)or: int ismono (int T, int N1 ... Nn )\n\nIf, in tree T, the taxa listed in list "
     "form\na monophyletic group, return common node.\nOtherwise, return 0. Array list, must have\nat least Ntax "
     "values; list[i]=0 or 1 excludes or\nincludes taxon i).  Alternatively, if more than \ntwo arguments passed, "
     "returns common node for taxa\nN1-Nn (all int's) when they a monophyletic group\nin tree T, 0 otherwise\nSee "
     "also: mono(), comnod()",
     xargs::numbers, 1},
    {reinterpret_cast<const void*>(x_nnodes), "int nnodes(int);",
     "int nnodes (int T)Number of nodes minus 1, for tree T (use capital N,\ni.e. \"Nnodes()\", for number of nodes)",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_Nnodes), "int Nnodes(int);", nullptr, xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_tnodes), "int tnodes(int);", "int tnodes (int T)Number of nodes (=groups) in tree T",
     xargs::fixed, 0},
};

xfamily topology_functions() { return {topology_rows, static_cast<int>(std::size(topology_rows))}; }
