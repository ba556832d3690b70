// Tree topology queries for C scripts: ancestors, descendants, sisters,
// common nodes, node lists for down and up passes, group membership and
// sizes, equality of trees and the defined constraints; and the length of a
// tree. The traversal arrays (lef, sis, anx) are scratch for these functions.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "cscript/safemem.h"
#include "data/data_state.h"
#include "script/iexpr.h"
#include "search/pack/bintrees.h"
#include "script/recslevels.h"
#include "trees/constraints.h"
#include "trees/diagram.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <vector>

// Answers questions about stored trees by reading their ancestor arrays: slot i holds the ancestor
// of node i, terminals are 0 to nt-1, the root is nt, and slot nt holds the number of nodes
// instead of an ancestor. A terminal whose slot is 0 is not in the tree. The functions run inside
// guarded() and then work in one of three ways: climbing the array directly, copying it to anx so
// that comnod can climb it, or having mksis build the lef and sis lists for walks towards the
// tips. List results go through write_list, which also sets the list size. The table at the end
// ties the functions to their script declarations.
static int x_anc(int t, int n)
{
    return guarded([&] {
        CheckTreeNod(t, n);
        return static_cast<int>(mem_tree[t][n]);
    });
}

// Slot nt holds the count of nodes, root included, so the result is also the highest node number
// in use. With nt = 4 and a binary tree of nodes 0 to 6 the slot holds 7 and this returns 6.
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

// Counts the internal nodes without the root: the node total less the nt terminal numbers and the
// root itself. With nt = 4 and 7 nodes that is 7 - 4 - 1 = 2. Terminals left out of the tree still
// occupy their numbers, so they do not disturb the result.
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
    // comnod takes no tree argument, so it answers for whichever tree was copied here last.
    // Callers must copy their own tree before the first comnod call, and after the tree number has
    // been checked.
    for (int i = 0; i < nodz; ++i) anx[i] = mem_tree[t][i];
}

// Adds the branches from a up to the common node and from b up to it. Take nt = 4, where root 4
// holds 0 and 5, node 5 holds 1 and 6, and node 6 holds 2 and 3. For nodes 0 and 3 the common node
// is 4: one step from 0, three from 3 (6, 5, 4), so the distance is 4. Equal nodes give 0.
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

// A single value after the tree is a list (an address) or one node number:
// no list lies in the first pages of memory, so a value there is a number,
// checked as one (a null list reads as node 0).
static bool is_small_number(long long v) { return v > -65536 && v < 65536; }

// Climbs from b until it meets a or passes the root. A node counts as its own ancestor here, since
// b itself is compared first.
static int x_isanc(int t, int a, int b)
{
    return guarded([&] {
        CheckTreeNod(t, a);
        CheckTreeNod(t, b);
        const short* tree = mem_tree[t];
        for (int n = b;; n = tree[n]) {
            // This test must come before the root test, or asking about a = nt would answer 0.
            // Stopping at the root matters too, because its slot holds the node count and not an
            // ancestor to climb to.
            if (n == a) return 1;
            if (n == nt) return 0;
        }
    });
}

static int x_isintree(int t, int n)
{
    return guarded([&] {
        CheckDataLoaded();
        CheckTreeNum(t);
        const short* tree = mem_tree[t];
        // A number outside the tree is a plain "no" here and not an error, which is why only the
        // tree number is checked beforehand. The range test also protects the read of tree[n] that
        // follows.
        if (n < 0 || n >= tree[nt]) return 0;
        // The root is present whatever its slot holds; another node is present when it has a
        // nonzero ancestor. Zero can mark absence because ancestors are internal nodes, numbered
        // from nt up.
        return n == nt || tree[n] ? 1 : 0;
    });
}

static int x_eqtrees(int a, int b)
{
    return guarded([&] {
        CheckDataLoaded();
        CheckTreeNum(a);
        CheckTreeNum(b);
        return equal_tree(mem_tree[a], mem_tree[b]);
    });
}

static int x_tsize(int t)
{
    return guarded([&] {
        CheckTreeNum(t);
        int n = 0;
        // Only terminals are looked at, and those with ancestor 0 are the ones excluded from the
        // tree.
        for (int i = 0; i < nt; ++i)
            if (mem_tree[t][i]) ++n;
        return n;
    });
}

static int x_mono(int t)
{
    return guarded([&] {
        CheckTreeNum(t);
        return mono_isok(mem_tree[t]);
    });
}

static int x_nodfork(int t, int n)
{
    return guarded([&] {
        CheckTreeNod(t, n);
        // A terminal has no descendants, so the answer is given without building the table. For
        // internal nodes getnodfork fills counts for the whole tree and one entry is picked out,
        // so a script looping over all nodes repeats that work on each call.
        if (n < nt) return 0;
        std::vector<short> counts(static_cast<size_t>(nodz));
        getnodfork(mem_tree[t], counts.data());
        return static_cast<int>(counts[static_cast<size_t>(n)]);
    });
}

static int x_numdes(int t, int n)
{
    return guarded([&] {
        CheckTreeNod(t, n);
        // Terminals report 0, not 1: the result is the size of a group, and a terminal is not
        // treated as one.
        if (n < nt) return 0;
        std::vector<short> sizes(static_cast<size_t>(nodz));
        nodsizes(mem_tree[t], sizes.data());
        return static_cast<int>(sizes[static_cast<size_t>(n)]);
    });
}

// The sister lists of tree t; in the order of tree diagrams when traversals
// honour it ("travtree +").
static void sister_lists(int t, bool as_drawn)
{
    // Fills lef (first descendant) and sis (next sister, negative after the last) for this tree.
    // They stay valid only until the lists are built for another tree, so a caller has to finish
    // its walk before that.
    mksis(mem_tree[t]);
    // The reordering works on the lists mksis has just built, so it has to follow that call. It
    // changes the order of sisters, not which nodes are sisters.
    if (as_drawn && honor_node_numbering) {
        rotabra(mem_tree[t]);
        order_heavy_first(mem_tree[t][nt]);
    }
}

// The first taxon reached by following first descendants down from n.
static int first_taxon_below(int n)
{
    while (n >= nt) n = lef[n];
    // Needs lef to be built for the tree in question. A terminal passed in comes straight back,
    // which lets descendants() call this on any child.
    return n;
}

static int x_firstdes(int t, int n)
{
    return guarded([&] {
        CheckDataLoaded();
        CheckTreeNod(t, n);
        // Tested before the lists are built, as a terminal has no first descendant.
        if (n < nt) return -1;
        // The drawing order is not asked for here, so with it switched on the result can differ
        // from the first entry that deslist() saves for the same node.
        sister_lists(t, false);
        return static_cast<int>(lef[n]);
    });
}

static int x_getarep(int t, int n)
{
    return guarded([&] {
        CheckDataLoaded();
        CheckTreeNod(t, n);
        if (n < nt) return n;
        sister_lists(t, false);
        return first_taxon_below(n);
    });
}

// Returns the next sister of n, or -1 after the last one. In a binary tree the second of the two
// wraps round to the first, so the script always gets the other node. An extra argument of 1 turns
// the wrapping off, which makes a loop over sisters end.
static int x_sister(int count, int t, int n, ...)
{
    va_list ap;
    va_start(ap, n);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        CheckTreeNod(t, n);
        if (a.size() > 1) script_fail("too many arguments");
        // The root has no sisters, and its slot holds the node count, so the ancestor lookup
        // further down must not be reached with it.
        if (n == nt) return -1;
        sister_lists(t, true);
        bool poly = !isbintree(mem_tree[t]) || (!a.empty() && a[0] == 1);
        if (poly || sis[n] >= 0) return static_cast<int>(sis[n]);
        // Reached only when the tree is binary and n is the last of its pair; the first descendant
        // of its ancestor is then the other one. If node 6 holds 2 then 3, asking for 3 gives
        // sis[3] = -1 and so lef[6] = 2.
        return static_cast<int>(lef[mem_tree[t][n]]);
    });
}

// Writes the list of n entries to save (when they fit) and makes it the
// list size.
static int write_list(const char* fn, int* save, const short* list, int n)
{
    if (!save) script_fail("Array for the list can't be NULL");
    // The room is tested for the whole list before the first entry is written, so a short array is
    // refused with nothing changed in it. The entries are widened from short to int on the way,
    // hence the size in ints.
    need_room(fn, save, count_bytes(static_cast<size_t>(n), sizeof(int)));
    for (int i = 0; i < n; ++i) save[i] = list[i];
    set_script_listsize(n);
    return n;
}

// "deslist" and "repspoly": the immediate descendants of N (for "repspoly"
// each replaced by a taxon of its clade).
static int descendants(int* save, int t, int n, bool representatives)
{
    CheckTreeNod(t, n);
    std::vector<short> list(static_cast<size_t>(nodz));
    int count = 0;
    // A terminal is returned as a list holding just itself, so a script gets at least one entry
    // and need not treat tips apart.
    if (n < nt) {
        list[static_cast<size_t>(count++)] = static_cast<short>(n);
    } else {
        sister_lists(t, true);
        // The sis chain is followed while first_taxon_below reads lef; neither changes the lists,
        // so the walk is not disturbed. With representatives, the root of the tree described at
        // distnode gives 0 and then a taxon of node 5, in whichever order the sisters stand.
        for (int d = lef[n]; d >= 0; d = sis[d])
            list[static_cast<size_t>(count++)] = static_cast<short>(representatives ? first_taxon_below(d) : d);
    }
    return write_list(representatives ? "repspoly" : "deslist", save, list.data(), count);
}

static int x_deslist(int* save, int t, int n)
{
    return guarded([&] { return descendants(save, t, n, false); });
}

static int x_repspoly(int* save, int t, int n)
{
    return guarded([&] { return descendants(save, t, n, true); });
}

// Saves the terminals of node n in rising taxon order, by climbing from each included terminal
// until n or the root is met. A terminal n yields itself if it is in the tree, and the root yields
// all included terminals.
static int x_grouplist(int* save, int t, int n)
{
    return guarded([&] {
        CheckTreeNod(t, n);
        const short* tree = mem_tree[t];
        std::vector<short> list(static_cast<size_t>(nt));
        int count = 0;
        for (int i = 0; i < nt; ++i) {
            // Absent terminals must be skipped before climbing: their ancestor 0 would lead on to
            // taxon 0, placing them in its groups, or would loop for good if taxon 0 is absent as
            // well.
            if (!tree[i]) continue;
            int at = i;
            while (at != n && at != nt) at = tree[at];
            if (at == n) list[static_cast<size_t>(count++)] = static_cast<short>(i);
        }
        return write_list("grouplist", save, list.data(), count);
    });
}

static int x_comnod(int count, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    return guarded([&] {
        std::vector<long long> a = optional_values(count, ap);
        va_end(ap);
        CheckTreeNum(t);
        const short* tree = mem_tree[t];
        int common = -1;
        // A single extra argument may be an array or a node, so its size decides. With two or more
        // arguments all are taken as node numbers.
        if (a.size() == 1 && !is_small_number(a[0])) {
            const signed char* list = reinterpret_cast<const signed char*>(a[0]);
            // The array is read once for each node of the tree, internal nodes included, so it
            // needs that many bytes and not just one per taxon.
            need_to_read("comnod", list, static_cast<size_t>(tree[nt]));
            tree_to_anx(t);
            for (int i = 0; i < tree[nt]; ++i) {
                // Entries of zero or below do not select, and absent terminals are passed over
                // without an error. The root is exempt from the ancestor test because its slot is
                // not an ancestor.
                if (list[i] <= 0 || (i != nt && !tree[i])) continue;
                common = common < 0 ? i : comnod(common, i);
            }
            return common;
        }
        // All nodes are checked before any is used, since comnod indexes anx with them.
        for (long long v : a) CheckTreeNod(t, static_cast<int>(v));
        tree_to_anx(t);
        // The common node is folded in one node at a time, with -1 meaning none yet. For nodes 2,
        // 3 and 1 of the tree at distnode it goes 2, then 6, then 5. One node gives itself, and no
        // nodes give -1.
        for (long long v : a) common = common < 0 ? static_cast<int>(v) : comnod(common, static_cast<int>(v));
        return common;
    });
}

static int x_downlist(int count, int* save, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        CheckTreeNum(t);
        if (a.size() > 1) script_fail("too many arguments");
        int start = nt;
        if (!a.empty()) {
            start = a[0];
            // Terminals get a message of their own here; other bad numbers, negative ones
            // included, are left to CheckTreeNod.
            if (start >= 0 && start < nt) script_fail("Node %i is a terminal; downlist() uses internal nodes", start);
            CheckTreeNod(t, start);
        }
        std::vector<short> list(static_cast<size_t>(nodz));
        int n = mklist(list.data(), mem_tree[t], nt, start);
        // Turns the first n entries of the list round: the reverse range starts at entry n - 1 and
        // ends at entry 0, so 4, 5, 6 becomes 6, 5, 4. From the same start node this is the order
        // of uplist() backwards.
        std::vector<short> reversed(list.rend() - n, list.rend());
        return write_list("downlist", save, reversed.data(), n);
    });
}

static int x_uplist(int count, int* save, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        CheckTreeNum(t);
        std::vector<short> list(static_cast<size_t>(nodz));
        if (a.empty()) {
            int n = mklist(list.data(), mem_tree[t], nt, nt);
            // Without a start node the first entry, the root, is left out, so the list is one
            // shorter than the one downlist() gives for the whole tree.
            return write_list("uplist", save, list.data() + 1, n - 1);
        }
        int start = a[0];
        if (start >= 0 && start < nt) script_fail("Node %i is a terminal; uplist() uses internal nodes", start);
        CheckTreeNod(t, start);
        if (a.size() > 2) script_fail("too many arguments");
        int include = a.size() > 1 ? a[1] : 0;
        if (include > 1) script_fail("Wrong argument for uplist(): expected 0/1");
        // The third argument of mklist is the lowest node number to list: nt keeps internal nodes
        // only, 0 lets the terminals in as well.
        int n = mklist(list.data(), mem_tree[t], include ? 0 : nt, start);
        return write_list("uplist", save, list.data(), n);
    });
}

// The taxa form a group when their common node holds exactly as many terminals as were named. In
// the tree at distnode, taxa 2 and 3 meet at node 6, which has 2 terminals, so 6 is returned. Taxa
// 1 and 3 meet at node 5, which has 3, so the answer is 0.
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
            // A taxon named twice must count once, or the total would exceed the size of the clade
            // and a true group would be denied.
            if (marked[static_cast<size_t>(taxon)]) return;
            marked[static_cast<size_t>(taxon)] = 1;
            ++taxa;
            common = common < 0 ? taxon : comnod(common, taxon);
        };
        if (a.size() == 1 && !is_small_number(a[0])) {
            const signed char* list = reinterpret_cast<const signed char*>(a[0]);
            // Only taxa can be selected, so nt bytes are enough, unlike the array for comnod(),
            // which covers internal nodes too.
            need_to_read("ismono", list, static_cast<size_t>(nt));
            for (int i = 0; i < nt; ++i)
                if (list[i] > 0 && mem_tree[t][i]) fold(i);
        } else {
            for (long long v : a) {
                int taxon = static_cast<int>(v);
                CheckTaxNum(taxon);
                // A taxon named by number must be in the tree, whereas an absent one marked in an
                // array is silently passed over in the branch above.
                if (!mem_tree[t][taxon]) script_fail("no node %i in tree %i", taxon, t);
                fold(taxon);
            }
        }
        // Nothing was selected. This also keeps -1 from being used as an index into sizes.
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
        // Passing -1 asks for the length over all characters; a character number given by the
        // script has been checked by then.
        return tree_length_of(t, a.empty() ? -1 : a[0]);
    });
}

// A row holds the function, its script declaration, the help text, how arguments are passed and
// the number of named arguments before the "...", or 0 for a fixed list. Functions marked
// xargs::numbers take a leading count that the declaration does not show. The cast to void* drops
// the C++ type, so the compiler will not notice a declaration that disagrees with its function;
// change both together.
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
    {reinterpret_cast<const void*>(x_comnod), "int comnod(int,...);",
     "int comnod (int T, char* list)or: int comnod (int T, int N1 ... Nn )\n\nReturn common node, in tree T, of all "
     "nodes listed \nin list (list is an array, with at least 2*Ntax\nvalues; list[i]=0 or 1 excludes or includes "
     "node i).\nIf more than 2 args passed, then returns common node\nto nodes N1-Nn (all int's)",
     xargs::numbers, 1},
    {reinterpret_cast<const void*>(x_deslist), "int deslist(int*,int,int);",
     "int deslist (int* save, int T, int N)Save list of immediate descendants of node N, in\ntree T, into array "
     "pointed to by arg1.  Return\nnumber of values written into array (and write\nit into \"listsize\")",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_downlist), "int downlist(int*,int,...);",
     "int downlist (int* save, int T, ... [int Node] )Save list for downpass (htu's only) of tree T, in \narray "
     "pointed to by arg1; number of values returned\n(and written to \"listsize\"). Optionally, indicate\nNode for "
     "building list.",
     xargs::numbers, 2},
    {reinterpret_cast<const void*>(x_eqtrees), "int eqtrees(int,int);",
     "int eqtrees (int T1 , int T2)Are trees T1 - T2 the same?", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_firstdes), "int firstdes(int,int);",
     "int firstdes (int T, int N)First descendant of node N in tree T (-1 if none)", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_getarep), "int getarep(int,int);",
     "int getarep (int T, int N)Return the number of a terminal taxon in node N of tree T", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_grouplist), "int grouplist(int*,int,int);",
     "int grouplist (int* save, int T, int N)Return number n of terminals which belong to node N\nin tree T; save to "
     "the first n values of the array\n(arg1) all the terminals that belong to node N of\ntree T. Return value is "
     "also saved as \"listsize\"",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_isanc), "int isanc(int,int,int);",
     "int isanc (int T, int N1, int N2)Is node N1 an ancestor of node N2, in tree T?", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_isintree), "int isintree(int,int);",
     "int isintree (int T, int N)Is taxon or node N in tree T?", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_mono), "int mono(int);",
     "int mono (int T)Does tree T satisfy defined constraints?\nSee also: ismono()", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_nodfork), "int nodfork(int,int);",
     "int nodfork (int T, int N)Number of (immediate) descendants of node N, tree T", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_numdes), "int numdes(int,int);",
     "int numdes (int T, int N)Number of terminals belonging to node N of tree T", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_repspoly), "int repspoly(int*,int,int);",
     "int repspoly (int* save, int T, int N)Save to array a list of terminal taxa belonging to each\nof the "
     "immediate descendants of node N in tree T\n(return value, and listsize = # of values).  A single\nterminal "
     "per descendant node is saved.  See note for\nsequence of list under \"help+repspoly\"",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_sister), "int sister(int,int,...);",
     "int sister (int T, int N, ... [int as_poly] )Return sister of node N in tree T. If tree is polytomous,\nlast "
     "sister = -1; if tree is binary, sister is always\nthe other node. To treat the tree always as polytomous,\n"
     "pass 1 as third argument (so that last sister is always\n-1, even for binary trees).",
     xargs::numbers, 2},
    {reinterpret_cast<const void*>(x_tsize), "int tsize(int);",
     "int tsize (int T)Number of terminal taxa included in tree T", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_uplist), "int uplist(int*,int,...);",
     "int uplist (int* save, int T, ... [int Node , include ] )Save list for uppass (htu's only) of tree T, in "
     "\narray pointed to by arg1; number of values returned\n(and written to \"listsize\"). Otionally,\nindicate "
     "Node above which to build list\n(in that case, node itself included in list);\nfourth arg can be 0 (just "
     "HTUs), or 1 (include\nalso terminal taxa in list)",
     xargs::numbers, 2},
};

// The row count is taken from the array, so a new function needs only its row. The rows are static
// and outlive the returned record.
xfamily topology_functions() { return {topology_rows, static_cast<int>(std::size(topology_rows))}; }
