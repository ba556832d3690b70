// Internal expressions over the trees in memory: ancestors, sisters,
// descendants, clade sizes, common nodes, monophyly, node lists in the orders
// of the optimization passes, tree sizes and equality, counts of trees. They
// leave the work arrays (lef, sis, anx, nodfork, nodlist) holding the tree.
#include "consensus/compare.h"
#include "data/data.h"
#include "data/scopes.h"
#include "script/iexpr.h"
#include "script/expr.h"
#include "script/vars.h"
#include "search/pack/bintrees.h"
#include "search/strategy/sectors.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cstring>

// Answers script queries by reading bracketed arguments from the input, looking the tree up in
// mem_tree and returning a double; list queries set listsize, fill slots with put_list and end in
// list_result. A tree is an array of ancestors: taxa lie below nt, nt is the root, a zero entry
// marks an unused node, and entry nt holds one past the highest node instead of an ancestor. The
// work arrays are shared, so a handler refills the one it needs before reading it.
// tree_expressions registers the handlers by name.
static int top_of(int t) { return mem_tree[t][nt]; }

static double anc_expr(const char*)
{
    int t, n;
    get_treenod(t, n);
    return mem_tree[t][n];
}

static double sister_expr(const char*)
{
    int t, n;
    get_treenod(t, n);
    // The root must leave here, since tree[nt] is the node limit and would send the lookup below
    // to a wrong index.
    if (n == nt) return -1;
    const short* tree = mem_tree[t];
    mksis(tree);
    // sis links run one way and end in a negative value. With descendants chained 3, 7, the sister
    // of 3 is 7; 7 has no link, so a binary tree falls back to the first descendant, 3. In a
    // polytomy the last descendant gives -1.
    if (sis[n] >= 0) return sis[n];
    if (isbintree(tree)) return lef[tree[n]];
    return -1;
}

static double firstdes_expr(const char*)
{
    openbra();
    int t = imacnu();
    isatree(t);
    int n = imacnu();
    matchbra();
    const short* tree = mem_tree[t];
    // Taxa, numbers past the tree and unused nodes answer -1; the range tests come first so that
    // tree[n] is indexed only within the tree.
    if (n < nt || n >= tree[nt] || !tree[n]) return -1;
    mksis(tree);
    return lef[n];
}

static double nodfork_expr(const char*)
{
    int t, n;
    get_treenod(t, n);
    if (n < nt) return 0;
    getnodfork(mem_tree[t], nodfork);
    return nodfork[n];
}

static double numdes_expr(const char*)
{
    int t, n;
    get_treenod(t, n);
    if (n < nt) return 0;
    nodsizes(mem_tree[t], nodlist);
    return nodlist[n];
}

// The first taxon reached by following first descendants down from n.
static int first_taxon_below(int n)
{
    while (n >= nt) n = lef[n];
    // Reads lef, so mksis must have run on the same tree; a taxon is returned unchanged.
    return n;
}

static double getarep_expr(const char*)
{
    int t, n;
    get_treenod(t, n);
    mksis(mem_tree[t]);
    return first_taxon_below(n);
}

static double isanc_expr(const char*)
{
    int t, a, b;
    get_treenodnod(t, a, b);
    const short* tree = mem_tree[t];
    // The walk starts at b itself, so a node counts as its own ancestor. It has to stop at the
    // root, whose entry is not an ancestor.
    for (int v = b;; v = tree[v]) {
        if (v == a) return 1;
        if (v == nt) return 0;
    }
}

// comnod is given no tree, and steps_up and common_of_list read anx, so the tree is loaded here
// before any of them runs.
static void copy_to_anx(int t) { memcpy(anx, mem_tree[t], sizeof(short) * static_cast<size_t>(nodz)); }

// Needs "to" to be "from" or one of its ancestors; otherwise the walk would run past the root.
static int steps_up(int from, int to)
{
    int n = 0;
    for (int v = from; v != to; v = anx[v]) ++n;
    return n;
}

static double distnode_expr(const char*)
{
    int t, a, b;
    get_treenodnod(t, a, b);
    copy_to_anx(t);
    int c = comnod(a, b);
    // With a two steps below the common node and b three, the result is 5; a node that is itself
    // the common node adds 0.
    return steps_up(a, c) + steps_up(b, c);
}

// "comnod" and "ismono": a tree, then a list of nodes (or of taxa only) up to
// "]"; the common node of the listed items, -1 when none was listed.
static int common_of_list(int to, int* count)
{
    low_mark mark;
    auto* flags = lo_alloc<scope_flags_rec>(static_cast<uint32_t>(nodz));
    read_scope(flags, 0, to, "taxon", taxname);
    matchbra();
    int c = -1;
    *count = 0;
    for (int i = 0; i < to; ++i) {
        if (flags[i] <= 0) continue;
        if (i != nt && !anx[i]) noderror();
        ++*count;
        // Folds the list pairwise: 2, 5, 9 becomes comnod(comnod(2, 5), 9), and a single item is
        // its own common node.
        c = c < 0 ? i : comnod(c, i);
    }
    return c;
}

static double comnod_expr(const char*)
{
    openbra();
    int t = tree_arg();
    copy_to_anx(t);
    int count;
    return common_of_list(top_of(t), &count);
}

static double ismono_expr(const char*)
{
    openbra();
    int t = tree_arg();
    copy_to_anx(t);
    int count;
    int c = common_of_list(nt, &count);
    // An empty list gives -1, which must not reach the index into nodlist.
    if (c < 0) return 0;
    nodsizes(anx, nodlist);
    // All listed taxa descend from c, so equal counts mean it holds no others: three listed in a
    // clade of three give the node number, in a clade of four 0.
    return nodlist[c] == count ? c : 0;
}

static double mono_expr(const char*)
{
    int t = get_treenu();
    return mono_isok(mem_tree[t]) ? 1 : 0;
}

static double isintree_expr(const char*)
{
    openbra();
    int t = tree_arg();
    int n = imacnu();
    matchbra();
    const short* tree = mem_tree[t];
    if (n < 0 || n >= tree[nt]) return 0;
    return n == nt || tree[n] ? 1 : 0;
}

static int bracketed_tree()
{
    openbra();
    int t = tree_arg();
    matchbra();
    return t;
}

static double tsize_expr(const char*)
{
    const short* tree = mem_tree[bracketed_tree()];
    // Taxa left out of the tree have a zero entry and are not counted.
    int n = 0;
    for (int i = 0; i < nt; ++i)
        if (tree[i]) ++n;
    return n;
}

// Internal nodes without the root: with nt 10 and a limit of 19, nodes 10 to 18 give 8.
static double tnodes_expr(const char*) { return top_of(bracketed_tree()) - nt - 1; }

// The highest node number, not a count: a limit of 19 gives 18.
static double nnodes_expr(const char*) { return top_of(bracketed_tree()) - 1; }

static double root_expr(const char*) { return nt; }

static double isdup_expr(const char*)
{
    int t = bracketed_tree();
    // Compares with later trees as well as earlier ones, so both members of an equal pair answer
    // 1.
    for (int j = trees_in_mem - 1; j >= 0; --j)
        if (j != t && equal_tree(mem_tree[t], mem_tree[j])) return 1;
    return 0;
}

static double eqtrees_expr(const char*)
{
    openbra();
    int a = tree_arg();
    int b = tree_arg();
    matchbra();
    return equal_tree(mem_tree[a], mem_tree[b]);
}

static double uplist_expr(const char*)
{
    int t, n;
    get_treenod(t, n);
    int count = mklist(nodlist, mem_tree[t], nt, n);
    isit_array(count, "Uplist");
    listsize = count;
    for (int i = 0; i < count; ++i) put_list(i, nodlist[i]);
    return list_result();
}

static double downlist_expr(const char*)
{
    int t = bracketed_tree();
    int count = mklist(nodlist, mem_tree[t], nt, nt);
    isit_array(count, "Downlist");
    listsize = count;
    // Reverses the order mklist produced, whereas uplist hands it out unchanged.
    for (int i = 0; i < count; ++i) put_list(i, nodlist[count - 1 - i]);
    return list_result();
}

// "deslist" and "repspoly": the immediate descendants of N (for "repspoly"
// each replaced by a taxon of its clade).
static double list_descendants(bool representatives, const char* what)
{
    int t, n;
    get_treenod(t, n);
    mksis(mem_tree[t]);
    // A taxon has no descendants to follow, so it answers with itself as a list of one.
    if (n < nt) {
        listsize = 1;
        return n;
    }
    // The chain is walked twice because the size is checked and set before the first slot is
    // written.
    int count = 0;
    for (int d = lef[n]; d >= 0; d = sis[d]) ++count;
    isit_array(count, what);
    listsize = count;
    int i = 0;
    // If the descendants are 3 and 14, and first descendants from 14 lead to taxon 7, deslist
    // gives 3 14 and repspoly 3 7.
    for (int d = lef[n]; d >= 0; d = sis[d]) put_list(i++, representatives ? first_taxon_below(d) : d);
    return list_result();
}

static double deslist_expr(const char*) { return list_descendants(false, "Deslist"); }

static double repspoly_expr(const char*) { return list_descendants(true, "Repspoly"); }

static double grouplist_expr(const char*)
{
    int t, n;
    get_treenod(t, n);
    // This list mixes internal nodes with taxa, so the taxa are counted first and then copied out
    // in reverse order.
    int m = mklist(nodlist, mem_tree[t], 0, n);
    int k = 0;
    for (int i = 0; i < m; ++i)
        if (nodlist[i] < nt) ++k;
    isit_array(k, "Grouplist");
    listsize = k;
    int at = 0;
    for (int i = m - 1; i >= 0; --i)
        if (nodlist[i] < nt) put_list(at++, nodlist[i]);
    return list_result();
}

// Trees are numbered from 0, so this is the last tree's number: 4 for five trees, -1 for none.
static double ntrees_expr(const char*) { return trees_in_mem - 1; }

// "treeparts [N T]": the exclusive sectors cutting tree T into N chunks would launch.
static double treeparts_expr(const char*)
{
    openbra();
    // The number of chunks comes before the tree, unlike the tree-first order of the other
    // expressions here.
    int n = imacnu();
    int t = imacnu();
    isatree(t);
    matchbra();
    randinit();
    return calculate_sectors_to_launch(t, n, 0);
}

// No vault and an empty vault both answer -1.
static double vtrees_expr(const char*) { return have_vault ? trees_in_vault - 1 : -1; }

static double maxcfork_expr(const char*)
{
    if (!consttag || !constree || !constreenum) return 0;
    // Overwrites the shared nodfork with the constraint tree's values, so it no longer describes a
    // tree in memory.
    getnodfork(constree, nodfork);
    int best = 0;
    for (int v = nt; v < constree[nt]; ++v)
        if (nodfork[v] > best) best = nodfork[v];
    return best;
}

static double flipd_expr(const char*)
{
    openbra();
    int t = tree_arg();
    // The two numbers are optional but go together; when omitted, get_flipd receives -1 for both.
    int j = -1, k = -1;
    if (digit_follows()) {
        j = gtnu();
        k = gtnu();
        if (j < 0 || k < 0) errmsg("Expected two numbers for flipd (0->1 and 1->0)");
    }
    matchbra();
    return get_flipd(t, j, k);
}

void tree_expressions()
{
    // The null pair ends the table, so new rows go before it.
    static const expression_rec rows[] = {
        {"anc", anc_expr},           {"sister", sister_expr},     {"firstdes", firstdes_expr},
        {"nodfork", nodfork_expr},   {"numdes", numdes_expr},     {"getarep", getarep_expr},
        {"isanc", isanc_expr},       {"distnode", distnode_expr}, {"comnod", comnod_expr},
        {"ismono", ismono_expr},     {"mono", mono_expr},         {"isintree", isintree_expr},
        {"tsize", tsize_expr},       {"tnodes", tnodes_expr},     {"nnodes", nnodes_expr},
        {"root", root_expr},         {"isdup", isdup_expr},       {"eqtrees", eqtrees_expr},
        {"uplist", uplist_expr},     {"downlist", downlist_expr}, {"deslist", deslist_expr},
        {"grouplist", grouplist_expr}, {"repspoly", repspoly_expr}, {"ntrees", ntrees_expr},
        {"vtrees", vtrees_expr},     {"maxcfork", maxcfork_expr}, {"flipd", flipd_expr},
        {"treeparts", treeparts_expr}, {nullptr, nullptr},
    };
    add_expressions(rows);
}
