// "taxonomy !": for one tree and each selected category, whether the tree
// shows it as a group and, when not exactly, which taxa are out of place and
// where they sit. Misplaced taxa are described in units (a taxon, a clade of
// misplaced taxa only, or a grade found by a two-state reconstruction of
// membership) and located by the categories the tree does show.
#include "data/data.h"
#include "shell/loop.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>
#include <vector>

namespace {
// NONMEMBER and MEMBER are single bits and EITHER is both of them. CLOSE is a further bit set
// beside them during the upward pass, so 6 means member by a narrow margin. After the downward
// pass an internal node holds exactly 1 or 2, which is why later code can compare a state with ==
// instead of masking it.
constexpr int NONMEMBER = 1, MEMBER = 2, EITHER = 3, CLOSE = 4;

// Which kind of misplacement is being described: members that lie outside the matched node,
// non-members that lie inside it, or the members of a category for which no node was matched. The
// wording, the neighbours and the line breaks depend on it.
enum class section { outside, inside, missed };

// Working data for one tree. The child lists, bfs and depth are built once, and the match arrays
// are then filled for the whole category list before anything is described, because descriptions
// name other categories. The fields state, pure, misplaced and covered are scratch, refilled for
// the category and section at hand, so their contents must not be relied on across sections.
struct describer {
    const short* tree = nullptr;
    int top = 0;
    std::vector<short> first, next;       // children of each node of the tree
    std::vector<short> bfs;               // internal nodes, root first, breadth-first
    std::vector<short> depth;
    // Several categories can match one node: firstcat keeps the earliest in list order and lastcat
    // the latest. Zero means no match, which is unambiguous because matched categories are
    // numbered from nt upwards.
    std::vector<short> lastcat, firstcat; // per node of the tree, categories matched to it
    std::vector<int> match, added, subtr; // per node of the taxonomy
    std::vector<unsigned char> state;     // membership per node of the tree
    std::vector<unsigned char> pure;      // every taxon below is misplaced
    std::vector<unsigned char> misplaced, covered;
    int items = 0;                        // items of the current list, for the line breaks
    bool breaks = true;

    // The root's own entry in the tree array holds the end of the node numbers, not a parent.
    // Returning 0 for the root lets climbs written as "for (v; v; v = parent(v))" stop there.
    int parent(int v) const { return v == nt ? 0 : tree[v]; }
    bool category_inside(int a, int b) const // taxonomy node a lies inside b (or is b)
    {
        for (int v = a; v; v = v == nt ? 0 : taxonomy_tree[v])
            if (v == b) return true;
        return false;
    }
    void item(const char* prefix, const char* text)
    {
        // A break goes before the 7th, 13th, 19th item and so on. The count carries over between
        // calls, so whoever starts a new list must set items to 0 first.
        if (breaks && items && items % 6 == 0) joinem("\n         ");
        ++items;
        taxo_print("%s%s, ", prefix, text);
    }
};
}  // namespace

static void build_arrays(describer& d, const short* tree)
{
    d.tree = tree;
    d.top = tree[nt];
    size_t n = static_cast<size_t>(nodz) + 1;
    // Node 0 is a valid taxon, so -1 and not 0 marks the end of a child list.
    d.first.assign(n, -1);
    d.next.assign(n, -1);
    std::vector<short> last(n, -1);
    for (int v = d.top - 1; v >= 0; --v) {
        // A zero entry is a node the tree does not use. The root is skipped because its entry is a
        // node count, and following it would attach the root to a bogus parent.
        if (v == nt || !tree[v]) continue;
        int p = tree[v];
        // Nodes are visited from the highest number down and appended, so children end up in
        // descending order: children 2, 5 and 7 of p give first[p] = 7, next[7] = 5, next[5] = 2,
        // next[2] = -1.
        if (last[static_cast<size_t>(p)] < 0) d.first[static_cast<size_t>(p)] = static_cast<short>(v);
        else d.next[static_cast<size_t>(last[static_cast<size_t>(p)])] = static_cast<short>(v);
        last[static_cast<size_t>(p)] = static_cast<short>(v);
    }
    d.depth.assign(n, 0);
    d.bfs.clear();
    d.bfs.push_back(static_cast<short>(nt));
    // The vector grows while it is being read. A parent is therefore placed before its internal
    // children, and walking bfs backwards handles children before parents, which the upward passes
    // need. Terminals get a depth but are not queued.
    for (size_t i = 0; i < d.bfs.size(); ++i) {
        int v = d.bfs[i];
        for (int c = d.first[static_cast<size_t>(v)]; c >= 0; c = d.next[static_cast<size_t>(c)]) {
            d.depth[static_cast<size_t>(c)] = static_cast<short>(d.depth[static_cast<size_t>(v)] + 1);
            if (c >= nt) d.bfs.push_back(static_cast<short>(c));
        }
    }
    d.lastcat.assign(n, 0);
    d.firstcat.assign(n, 0);
    d.state.assign(n, 0);
    d.pure.assign(n, 0);
}

// Two-state reconstruction of membership over the internal nodes; the
// terminals keep their states. With force, the parent of key counts as a
// member (2) or a non-member (1).
static void optimize_one_group(describer& d, int key, int force)
{
    auto& s = d.state;
    // Upward pass. A child counts for c when it can only be a member and for n when it can only be
    // a non-member; a child that could be either counts for neither.
    for (size_t i = d.bfs.size(); i-- > 0;) {
        int v = d.bfs[i], c = 0, n = 0;
        bool forced = false;
        for (int x = d.first[static_cast<size_t>(v)]; x >= 0; x = d.next[static_cast<size_t>(x)]) {
            if (force && x == key) {
                forced = true;
                break;
            }
            c += !(s[static_cast<size_t>(x)] & NONMEMBER);
            n += !(s[static_cast<size_t>(x)] & MEMBER);
        }
        // The counts gathered so far are dropped and replaced by 2 to 0. A margin of two keeps
        // CLOSE from being set below, so the downward pass cannot overturn the forced state.
        if (forced) c = force == 2 ? 2 : 0, n = force == 2 ? 0 : 2;
        int st = n < c ? MEMBER : c < n ? NONMEMBER : EITHER;
        // One member child and one non-member child give c = n = 1 and state 7, EITHER with CLOSE.
        // One member and one undecided child give 6, while two members give a plain 2.
        if (c - n <= 1 && n - c <= 1) st |= CLOSE;
        s[static_cast<size_t>(v)] = static_cast<unsigned char>(st);
    }
    // An undecided root is settled as a member. It has to be final before the loop below, which
    // reads the final state of each node's parent.
    s[static_cast<size_t>(nt)] = s[static_cast<size_t>(nt)] & MEMBER ? MEMBER : NONMEMBER;
    for (size_t i = 1; i < d.bfs.size(); ++i) {
        int v = d.bfs[i], st = s[static_cast<size_t>(v)];
        // A node whose upward state was MEMBER stays one whatever its parent is. Under a member
        // parent, an undecided node or a narrow non-member also becomes a member: state 5 has the
        // CLOSE bit, so 5 & 6 is nonzero. Under a non-member parent both become non-members.
        bool member = (st & EITHER) == MEMBER || (s[static_cast<size_t>(d.parent(v))] == MEMBER && (st & (MEMBER | CLOSE)));
        s[static_cast<size_t>(v)] = member ? MEMBER : NONMEMBER;
    }
}

// Needs misplaced to be set for the current section. The backward walk over bfs has the flags of
// the children ready when their parent is reached, and one well-placed taxon is enough to make all
// its ancestors impure.
static void compute_purity(describer& d)
{
    for (int t = 0; t < nt; ++t) d.pure[static_cast<size_t>(t)] = d.misplaced[static_cast<size_t>(t)];
    for (size_t i = d.bfs.size(); i-- > 0;) {
        int v = d.bfs[i];
        unsigned char all = 1;
        for (int x = d.first[static_cast<size_t>(v)]; x >= 0; x = d.next[static_cast<size_t>(x)]) all &= d.pure[static_cast<size_t>(x)];
        d.pure[static_cast<size_t>(v)] = all;
    }
}

// Sets marks for the terminals at or below v and clears nothing, so the caller passes a zeroed
// vector of nt entries.
static void mark_below(const describer& d, int v, std::vector<unsigned char>& marks)
{
    if (v < nt) {
        marks[static_cast<size_t>(v)] = 1;
        return;
    }
    for (int x = d.first[static_cast<size_t>(v)]; x >= 0; x = d.next[static_cast<size_t>(x)]) mark_below(d, x, marks);
}

static int taxa_below(const describer& d, int v)
{
    if (v < nt) return 1;
    int n = 0;
    for (int x = d.first[static_cast<size_t>(v)]; x >= 0; x = d.next[static_cast<size_t>(x)]) n += taxa_below(d, x);
    return n;
}

static const char* tname(int t) { return taxname_out(t); }

// Lists a clade breadth-first, not descending into matched nodes, in reverse.
static void list_clade(describer& d, int g, section where)
{
    std::vector<int> order{g};
    for (size_t i = 0; i < order.size(); ++i) {
        int v = order[i];
        // A matched node is not opened, since its category name stands for everything below it. If
        // g itself is matched, the list is that one name. Unmatched internal nodes are opened here
        // and print nothing in the loop below.
        if (v < nt || d.lastcat[static_cast<size_t>(v)]) continue;
        for (int x = d.first[static_cast<size_t>(v)]; x >= 0; x = d.next[static_cast<size_t>(x)]) order.push_back(x);
    }
    for (size_t i = order.size(); i-- > 0;) {
        int v = order[i];
        if (v < nt) {
            int p = taxonomy_tree[v];
            if (where == section::inside && p != nt) taxo_print("\n       %s (from %s)", tname(v), taxonomy_names[p]);
            else taxo_print("\n       %s", tname(v));
        } else if (int c = d.lastcat[static_cast<size_t>(v)]) {
            taxo_print("\n       %s", taxonomy_names[c]);
            // The counts are shown only for an inexact match, such as (+2-1) for two foreign taxa
            // inside and one member outside.
            if (d.added[static_cast<size_t>(c)] || d.subtr[static_cast<size_t>(c)])
                taxo_print(" (+%i-%i)", d.added[static_cast<size_t>(c)], d.subtr[static_cast<size_t>(c)]);
        }
    }
}

// Lineages: unmatched internal nodes give way to their children.
static void lineages(const describer& d, int v, std::vector<int>& out)
{
    // The output holds terminals and matched nodes only, so callers may look up lastcat for any
    // entry from nt upwards and get a real category.
    if (v < nt || d.lastcat[static_cast<size_t>(v)]) {
        out.push_back(v);
        return;
    }
    for (int x = d.first[static_cast<size_t>(v)]; x >= 0; x = d.next[static_cast<size_t>(x)]) lineages(d, x, out);
}

// Lists a grade: the nodes in the misplaced state below g, and the lineages
// it leaves out.
static void list_grade(describer& d, int g, int cat, int ms, section where)
{
    std::vector<int> order{g}, left;
    std::vector<unsigned char> done(static_cast<size_t>(nodz) + 1, 0);
    for (size_t i = 0; i < order.size(); ++i) {
        int v = order[i];
        if (v != g && done[static_cast<size_t>(d.parent(v))]) {
            done[static_cast<size_t>(v)] = 1;
            continue;
        }
        // The starting node is exempt even if it is matched; otherwise the grade would shrink to a
        // single category name and the lineages it leaves out would not be collected.
        if (v >= nt && d.lastcat[static_cast<size_t>(v)] && v != g) {
            int c = d.lastcat[static_cast<size_t>(v)];
            bool printed = true;
            // The matched node of cat can itself turn up here: its parent is forced to be a member
            // when removed taxa are described, so a grade can begin above it.
            if (c == cat) taxo_print("\n       most %s", taxonomy_names[c]);
            else if (where == section::outside && d.category_inside(cat, c)) taxo_print("\n       various %s", taxonomy_names[c]);
            else if (where == section::missed && !d.category_inside(c, cat)) printed = false;
            else taxo_print(where == section::inside ? "\n     %s" : "\n       %s", taxonomy_names[c]);
            if (printed) {
                done[static_cast<size_t>(v)] = 1;
                continue;
            }
        } else if (v < nt) {
            taxo_print("\n       %s", tname(v));
            continue;
        }
        // Children in the misplaced state extend the grade. The others are the lineages it leaves
        // out, and they are reduced to matched nodes and terminals so that each has a name to
        // print.
        for (int x = d.first[static_cast<size_t>(v)]; x >= 0; x = d.next[static_cast<size_t>(x)]) {
            if (d.state[static_cast<size_t>(x)] == ms) order.push_back(x);
            else lineages(d, x, left);
        }
    }
    joinem("\n       * Paraphyletic in terms of ");
    d.items = 0;
    for (int v : left) d.item("", v < nt ? tname(v) : taxonomy_names[d.lastcat[static_cast<size_t>(v)]]);
}

// The neighbours of g: the other children of its parent, as categories,
// named terminals, "some" categories and taxa by name.
static void list_neighbours(describer& d, int g, int refcat, section where)
{
    std::vector<int> nodes;
    int p = d.parent(g);
    for (int x = g != nt ? d.first[static_cast<size_t>(p)] : -1; x >= 0; x = d.next[static_cast<size_t>(x)])
        if (x != g) lineages(d, x, nodes);
    std::vector<unsigned char> named(static_cast<size_t>(nodz) + 1, 0), some(static_cast<size_t>(nodz) + 1, 0);
    std::vector<int> bytaxon;
    // Taxa and categories share one numbering, so one flag array serves both, and a category
    // reached through several neighbours is printed once. An unnamed taxon is reported as "some"
    // of its category, unless that category is unnamed or is the reference category; then it is
    // listed by its own name.
    for (int v : nodes) {
        if (v >= nt) named[static_cast<size_t>(d.lastcat[static_cast<size_t>(v)])] = 1;
        else if (taxonomy_names[v][0]) named[static_cast<size_t>(v)] = 1;
        else {
            int tp = taxonomy_tree[v];
            if ((where != section::missed && tp == refcat) || !taxonomy_names[tp][0]) bytaxon.push_back(v);
            else some[static_cast<size_t>(tp)] = 1;
        }
    }
    d.items = 0;
    int top = taxonomy_tree[nt];
    bool any = false;
    for (int j = 0; j < top; ++j) {
        if (j == nt && where == section::outside) continue;
        if (named[static_cast<size_t>(j)]) d.item("", taxonomy_names[j]), any = true;
        if (some[static_cast<size_t>(j)]) d.item("some ", taxonomy_names[j]), any = true;
    }
    // For members that went outside, category names are enough and the individual taxa are left
    // out. If neither categories nor single taxa are left, which happens when the neighbours led
    // only to the taxonomy's root, the taxa below them are spelled out.
    if (where == section::outside && any) return;
    if (where == section::outside && bytaxon.empty()) {
        for (int v : nodes) {
            std::vector<unsigned char> marks(static_cast<size_t>(nt), 0);
            mark_below(d, v, marks);
            for (int t = 0; t < nt; ++t)
                if (marks[static_cast<size_t>(t)]) d.item("", tname(t));
        }
        return;
    }
    for (int t : bytaxon) d.item("", tname(t));
}

// Where a unit g of members outside the matched node m goes: out of which
// category, to the base of or within which category.
static void locate(describer& d, int g, int m, int cat)
{
    // u is the nearest matched node above g, or the root. The climbs that follow bring g and m to
    // equal depth and then move both up together, so a ends as their last common ancestor.
    int u = d.parent(g);
    while (u != nt && !d.lastcat[static_cast<size_t>(u)]) u = d.parent(u);
    int k = u == nt ? 0 : d.lastcat[static_cast<size_t>(u)];
    int a = g, b = m;
    while (d.depth[static_cast<size_t>(a)] > d.depth[static_cast<size_t>(b)]) a = d.parent(a);
    while (d.depth[static_cast<size_t>(b)] > d.depth[static_cast<size_t>(a)]) b = d.parent(b);
    while (a != b) a = d.parent(a), b = d.parent(b);
    // The walk from m up to just below a keeps overwriting x, so the outermost category that holds
    // m but not the unit wins. Nothing is printed when that is cat itself, as the heading already
    // says so.
    int x = d.firstcat[static_cast<size_t>(m)];
    for (int v = d.parent(m); v && v != a; v = d.parent(v))
        if (d.firstcat[static_cast<size_t>(v)]) x = d.firstcat[static_cast<size_t>(v)];
    if (x && x != cat) taxo_print("out of %s, ", taxonomy_names[x]);
    if (u == nt) return;
    auto above = [&](int from, int to) {        // from lies below to, or is it
        for (int v = from; v; v = d.parent(v))
            if (v == to) return true;
        return false;
    };
    if (above(a, u)) {
        // the unit leaves its group within u's category: near its base when
        // few categories lie between the unit and u
        auto matched_on_path = [&](int from) {
            // Counts matched nodes from the start, itself included, up to but not including u. The
            // unit is near the base when its count is at most a third of m's: 1 against 3
            // qualifies, 1 against 2 does not, and 0 qualifies whatever m has.
            int n = 0;
            for (int v = from; v && v != u; v = d.parent(v)) n += d.lastcat[static_cast<size_t>(v)] != 0;
            return n;
        };
        if (3 * matched_on_path(g) <= matched_on_path(m)) taxo_print("to base of %s, ", taxonomy_names[k]);
    } else if (above(u, a)) {
        // the unit sits inside another category
        taxo_print("within %s, ", taxonomy_names[k]);
    }
}

// The units of the misplaced taxa of one kind (misplaced flags set, states
// reconstructed); ms is the state of the misplaced.
static void describe_units(describer& d, int cat, int m, int ms, section where)
{
    // Purity depends on the misplaced flags, so those must be final before this call. Units are
    // then grown from each misplaced taxon not yet covered by an earlier unit.
    compute_purity(d);
    d.covered.assign(static_cast<size_t>(nt), 0);
    for (int t = 0; t < nt; ++t) {
        if (!d.misplaced[static_cast<size_t>(t)] || d.covered[static_cast<size_t>(t)]) continue;
        // the unit never takes in the root: it is described by what lies beside it
        int g0 = t;
        while (d.parent(g0) != nt && d.pure[static_cast<size_t>(d.parent(g0))]) g0 = d.parent(g0);
        // Climbing past the pure clade turns the unit into a grade. In (a,(b,x)) with a and b
        // misplaced members, a's parent is impure because of x, so g0 = a; both internal nodes are
        // reconstructed as members, so g rises to the outer one, and the grade holds a and b and
        // leaves out x. Stopping below m keeps a unit from swallowing the matched node.
        int g = g0;
        while (d.parent(g) != nt && d.parent(g) != m && d.state[static_cast<size_t>(d.parent(g))] == ms) g = d.parent(g);
        const char* names = taxonomy_names[cat];
        if (g < nt) {
            if (where == section::outside) taxo_print("\n    %s goes outside", tname(g));
            else if (where == section::missed) taxo_print("\n    %s", tname(g));
            else {
                int p = taxonomy_tree[g];
                taxo_print("\n    %s gets inside", tname(g));
                if (p == nt || !taxonomy_names[p][0]) joinem(":");
                else taxo_print(" (from %s):", taxonomy_names[p]);
            }
        } else if (g == g0) {
            int n = taxa_below(d, g);
            if (where == section::outside) taxo_print("\n    Clade of %i taxa goes outside:", n);
            else if (where == section::missed) taxo_print("\n    Clade of %i taxa:", n);
            else taxo_print("\n    Clade of %i taxa gets inside", n);
            list_clade(d, g, where);
        } else {
            if (where == section::outside) taxo_print("\n    Paraphyletic group of %s:", names);
            else if (where == section::missed) joinem("\n    Paraphyletic group:");
            else taxo_print("\n    A paraphyletic group of non-%s inside %s:", names, names);
            list_grade(d, g, cat, ms, where);
        }
        joinem("\n       * Goes ");
        // The reference category is the one already known to surround the unit. The values 0 and
        // -1 stand for none; they can't equal a taxon's category, which is numbered from nt
        // upwards.
        int refcat = where == section::inside && m ? d.lastcat[static_cast<size_t>(m)] : 0;
        if (where == section::outside) {
            locate(d, g, m, cat);
            int u = d.parent(g);
            while (u != nt && !d.lastcat[static_cast<size_t>(u)]) u = d.parent(u);
            refcat = u == nt ? -1 : d.lastcat[static_cast<size_t>(u)];
        }
        joinem("with ");
        d.breaks = where != section::missed;
        list_neighbours(d, g, refcat, where);
        d.breaks = true;
        std::vector<unsigned char> marks(static_cast<size_t>(nt), 0);
        mark_below(d, g, marks);
        // Covering the misplaced taxa of the whole unit keeps later passes of the loop from
        // describing the same clade or grade again from another of its taxa.
        for (int x = 0; x < nt; ++x)
            if (marks[static_cast<size_t>(x)] && d.misplaced[static_cast<size_t>(x)]) d.covered[static_cast<size_t>(x)] = 1;
    }
}

static void set_members(describer& d, const std::vector<unsigned char>& member)
{
    // The terminal states are the input of the reconstruction and must be set before it. Taxa
    // absent from the tree are left alone; they are in no child list, so their states are not
    // read.
    for (int t = 0; t < nt; ++t)
        if (d.tree[t]) d.state[static_cast<size_t>(t)] = member[static_cast<size_t>(t)] ? MEMBER : NONMEMBER;
}

static void describe_missed_group(describer& d, int cat, const std::vector<unsigned char>& member)
{
    // With no matched node there is no right place, so every member counts as misplaced and
    // nothing is forced. The 0 passed as m matches no parent, because parents are internal nodes,
    // so units are bounded by the root alone.
    set_members(d, member);
    optimize_one_group(d, 0, 0);
    d.misplaced = member;
    describe_units(d, cat, 0, MEMBER, section::missed);
    joinem("\n");
}

static void describe_fugatos(describer& d, int cat, int m, const std::vector<unsigned char>& member)
{
    std::vector<unsigned char> inside(static_cast<size_t>(nt), 0);
    mark_below(d, m, inside);
    bool reconstructed = false;
    // Removed members are reconstructed with the parent of m counted as a member, so a grade of
    // them may reach around the group. If there are also added taxa, the same states are reused
    // for them; when only taxa were added, the parent is forced to non-member instead.
    if (d.subtr[static_cast<size_t>(cat)]) {
        set_members(d, member);
        optimize_one_group(d, m, 2);
        reconstructed = true;
        taxo_print("\n  Removed from %s (%i):", taxonomy_names[cat], d.subtr[static_cast<size_t>(cat)]);
        d.misplaced.assign(static_cast<size_t>(nt), 0);
        for (int t = 0; t < nt; ++t) d.misplaced[static_cast<size_t>(t)] = member[static_cast<size_t>(t)] && !inside[static_cast<size_t>(t)];
        describe_units(d, cat, m, MEMBER, section::outside);
    }
    if (d.added[static_cast<size_t>(cat)]) {
        if (!reconstructed) {
            set_members(d, member);
            optimize_one_group(d, m, 1);
        }
        taxo_print("\n  Non-%s added to group (%i):", taxonomy_names[cat], d.added[static_cast<size_t>(cat)]);
        d.misplaced.assign(static_cast<size_t>(nt), 0);
        for (int t = 0; t < nt; ++t)
            d.misplaced[static_cast<size_t>(t)] = d.tree[t] && !member[static_cast<size_t>(t)] && inside[static_cast<size_t>(t)];
        describe_units(d, cat, m, NONMEMBER, section::inside);
    }
    joinem("\n");
}

void describe_taxonomy()
{
    bool missed = false;
    if (peep() == '!') {
        gtnb();
        missed = true;
    }
    int k = gtnu();
    isatree(k);
    char* mark = losegis();
    int top = taxonomy_tree[nt];
    unsigned char* sel = lo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    if (taxo_selection_follows()) get_full_taxo_list(sel);
    else
        for (int j = 0; j < top; ++j) sel[j] = j > nt;
    refuse_words_left();
    int n = make_taxo_list();
    // The list is copied out of the shared buffer so that both loops below walk the same
    // categories in the same order.
    std::vector<short> list(list_of_taxonomic_categs, list_of_taxonomic_categs + n);
    const short* tree = mem_tree[k];
    describer d;
    build_arrays(d, tree);
    d.match.assign(static_cast<size_t>(nodz) + 1, 0);
    d.added.assign(static_cast<size_t>(nodz) + 1, 0);
    d.subtr.assign(static_cast<size_t>(nodz) + 1, 0);
    int internals = top - nt;
    // Every listed category is matched, not just the selected ones, because a misplaced taxon of a
    // selected category is located by whatever categories surround it.
    for (int i = 1; i < n; ++i) {
        int cat = list[static_cast<size_t>(i)];
        if (cat < nt) continue;
        dildit(i, internals, "Working");
        int v = find_similar_group(taxonomy_tree, cat, tree, 1);
        if (!v) continue;
        d.match[static_cast<size_t>(cat)] = v;
        // taxadded and taxsubtr are globals that describe the latest search, so they must be saved
        // before the next category is looked up.
        d.added[static_cast<size_t>(cat)] = taxadded;
        d.subtr[static_cast<size_t>(cat)] = taxsubtr;
        d.lastcat[static_cast<size_t>(v)] = static_cast<short>(cat);
        if (!d.firstcat[static_cast<size_t>(v)]) d.firstcat[static_cast<size_t>(v)] = static_cast<short>(cat);
    }
    erdil();
    unsigned char* present = lo_alloc<unsigned char>(static_cast<uint32_t>(nt + 1));
    for (int i = 1; i < n; ++i) {
        int cat = list[static_cast<size_t>(i)];
        // Reporting waits until the first loop has finished; otherwise units could be located only
        // by the categories matched so far.
        if (cat < nt || sel[cat] != 1) continue;
        int members = category_taxa_in(taxonomy_tree, cat, tree, present);
        std::vector<unsigned char> member(present, present + nt);
        taxo_print("%s (%i taxa):", taxonomy_names[cat], members);
        int m = d.match[static_cast<size_t>(cat)];
        if (!m) {
            if (missed) describe_missed_group(d, cat, member);
            else joinem("\n    not found!\n");
        } else if (!d.added[static_cast<size_t>(cat)] && !d.subtr[static_cast<size_t>(cat)]) {
            joinem("\n");
            myp("    monophyletic\n");
        } else {
            describe_fugatos(d, cat, m, member);
        }
    }
    newln();
    loset(mark);
}
