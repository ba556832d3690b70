// "pcrprune": taxa whose position is least stable, judged by PCR values from
// the table of triplets the trees share (pcr.cpp), are pruned step by step to
// improve a consensus. For the strict consensus each polytomy is worked on by
// itself (its branches are the units); for the majority-rule consensus all
// taxa at once, each step scored by the frequencies of the groups gained
// against the cost of the taxa removed. The table is made once per polytomy
// (or once); a step only recounts it over the units left.
#include "consensus/pcr.h"
#include "consensus/consensus_state.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Command values gathered before any of them is applied. A -1 in node, group, taxremwt or majfreq
// means the option was not given, so pcrprunecom leaves the matching global as it was. maxcut has
// no usable default here; pcrprunecom sets it to nt before the options are read.
struct prune_options {
    int mingain = 1;                      // mingainis
    int node = -1;                        // consnodtodo
    int infer = 0;                        // trip_identity
    int maxcut = 0;                       // pcr_maxcut
    bool majority = false;
    double taxremwt = -1;                 // ":K" and "(majority F)", kept once the command is read
    int majfreq = -1;
    int group = -1;
    int add = 0;
    signed char* excl = nullptr;          // per taxon: left out
};

// Takes options in whatever order they come, until peep shows a character that starts none of
// them; a repeated option overwrites its earlier value. Here ">" sets the minimum gain, while a
// ">" met after the lists is read as a taxon group by read_pcrprune_lists.
void read_pcrprune_options(prune_options& o)
{
    for (;;) {
        int c = peep();
        if (c == '&') {
            gtnb();
            o.infer = 1;
        } else if (c == '[') {
            gtnb();
            int n = gtnu();
            // Only the lower bound can be tested here. The upper one depends on how many nodes the
            // consensus has, so strict_consensus tests it.
            if (n < nt) errmsg("Cannot improve terminals nodes!");
            if (!gotc(']')) errmsg("Expected closing bracket");
            o.node = n;
        } else if (c == '=') {
            gtnb();
            int n = gtnu();
            if (n < 1) errmsg("Cannot prune taxa ZERO at a time");
            o.maxcut = n;
        } else if (c == '>') {
            gtnb();
            int n = gtnu();
            if (n < 1) errmsg("Minimum gain must be greater than ZERO");
            o.mingain = n;
        } else if (c == ':') {
            gtnb();
            int d = peep();
            // Anything that does not begin a number becomes -1, so input such as ":-5" or ":x"
            // ends in the same range error as ":101".
            double k = isdigit(d) || d == '.' ? gtdouble() : -1;
            if (k < 0 || k > 100) errmsg("Taxon exclusion weight must be 0-100");
            o.taxremwt = k;
        } else if (c == '(') {
            gtnb();
            rdcmd();
            if (cmdname[0] && !brevcomp(cmdname, "majority")) o.majority = true;
            else if (cmdname[0] && !brevcomp(cmdname, "nelsen")) o.majority = false;
            else {
                // With no word read, cmdname is empty and the message shows the offending
                // character instead.
                std::string word = cmdname[0] ? std::string(cmdname) : std::string(1, static_cast<char>(peep()));
                errmsg("Unidentified string in pcrprune options:", word);
            }
            if (isdigit(peep())) {
                int f = gtnu();
                if (f < 50 || f > 100) errmsg("Expected target frequency, 50 <= F <= 100");
                o.majfreq = f;
            }
            if (!gotc(')')) errmsg("Expected closing parentheses");
        } else break;
    }
    // Tested after the loop because "&" and "(majority" may come in either order.
    if (o.infer && o.majority) errmsg("Triplet inference in advance available only for strict consensus pruning");
}

// Reads the rest of the command in a fixed order: tree list, "/" taxa to leave out, "\" taxa to
// keep, then the group. It ends by counting the selected trees into pcr_ntrees, which sizes the
// tables and scales the group frequencies later.
void read_pcrprune_lists(prune_options& o)
{
    pcr_treesel = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(pcr_treesel, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) pcr_treesel[i] = 1;
    o.excl = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    if (gotc('/')) read_scope(o.excl, 0, nt, "taxon", taxname);
    // Reduces the flags to 0 or 1, since later code negates them, adds up their negations and
    // copies them into other mark arrays.
    for (int t = 0; t < nt; ++t) o.excl[t] = o.excl[t] > 0;
    // One slot per node rather than per taxon, because strict_pruning extends the marks to
    // internal nodes.
    untouchable = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz + 1));
    if (gotc('\\')) {
        signed char* keep = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
        read_scope(keep, 0, nt, "taxon", taxname);
        for (int t = 0; t < nt; ++t) {
            if (keep[t] <= 0) continue;
            if (o.excl[t]) errmsg("Cannot put taxa in both exclude/include lists (" + std::string(taxname[t]) + ")");
            untouchable[t] = 1;
        }
    }
    o.group = read_pcr_group(&o.add);
    bool warn = false;
    for (int k = 0; k < trees_in_mem; ++k)
        for (int t = 0; t < nt; ++t) {
            // A taxon whose ancestor entry is 0 is not in that tree.
            if (mem_tree[k][t]) continue;
            if (pcr_treesel[k] > 0) warn = true;
            o.excl[t] = 1;
        }
    if (warn) warnem("some taxa to compare are absent from some tree(s) --they'll be ignored");
    pcr_ntrees = 0;
    for (int k = 0; k < trees_in_mem; ++k) pcr_ntrees += pcr_treesel[k] > 0;
}

// Sets or clears the group's bit for one taxon. Calling it again for the same taxon changes
// nothing, so report_step can mark the whole pruned set at every improvement.
void mark_group(const prune_options& o, int taxon)
{
    if (o.group < 0) return;
    if (o.add) taxgroup[taxon] |= 1u << o.group;
    else taxgroup[taxon] &= ~(1u << o.group);
}

// The node-list consensus functions, with the tree size of the reduced trees
// for their run; progress, breaks and the low-memory note off.
struct reduced_size {
    keep_setting<int> keep_nt, keep_nodz;
    keep_setting<unsigned char> keep_break{breakable, 0}, keep_report{report_status, 0};
    keep_setting<int> keep_budget{use_low_budget_only, 1};
    // A tree of n terminals has at most n - 1 internal nodes, hence 2n - 1 slots. The previous nt
    // and nodz come back when the object goes out of scope, so keep that scope tight: code
    // indexing the data's taxa must run outside it.
    explicit reduced_size(int n) : keep_nt(nt, n), keep_nodz(nodz, 2 * n - 1) {}
};

// While it lives, the taxa are the n units of a reduced tree (names, nt and
// nodz for the diagram), breaks are off and the node texts start empty. A
// tree of units is no tree of the data: it is drawn, never stored as tags
// (the tag tree holds the data's taxa).
struct drawing_units {
    char** names = taxname;
    int n0 = nt, z0 = nodz;
    unsigned char brk = breakable;
    keep_setting<int> no_tags{store_treemsg, 0};
    drawing_units(int n, char** unit_names)
    {
        // Runs while nt and nodz still have the data's sizes; the destructor likewise restores
        // both before its own call.
        tplotmem();
        taxname = unit_names;
        breakable = 0;
        nt = n;
        nodz = 2 * n - 1;
    }
    ~drawing_units()
    {
        taxname = names;
        nt = n0;
        nodz = z0;
        breakable = brk;
        tplotmem();
    }
};

// --- strict consensus, polytomy by polytomy -----------------------------------------------------

struct strict_run {
    // State shared by the polytomies of one strict run. cons, lef_of, sis_of and forks describe
    // the full consensus and stay fixed; result and names are scratch buffers sized for the
    // largest polytomy and reused for each.
    prune_options* o;
    short* cons;
    short* lef_of;                        // pcr_lef, pcr_sis, pcr_nodfork
    short* sis_of;
    short* forks;
    short* result;                        // pcr_result
    char** names;
};

// A unit mapped to an internal node stands for that node's whole clade, so it is labelled by node
// number. This needs the data's nt and taxname, so it must not be called while drawing_units is
// alive.
std::string unit_name(int u)
{
    int c = pcr_unitmap[u];
    if (c < nt) return taxname[c];
    return "(Node " + std::to_string(c) + ")";
}

// Applies fn to each terminal of a clade by walking the first-child and sibling lists, where a
// negative entry ends a list. A terminal passed as node is handled directly.
void every_taxon_below(const strict_run& s, int node, void (*fn)(const prune_options&, int))
{
    if (node < nt) {
        fn(*s.o, node);
        return;
    }
    for (int c = s.lef_of[node]; c >= 0; c = s.sis_of[c]) every_taxon_below(s, c, fn);
}

// Draws an improved consensus and marks the taxa pruned to reach it. The pruned set only grows
// within a polytomy, so each report covers the units of the earlier ones too.
void report_step(strict_run& s, int node, int gain)
{
    int n = pcr_ntax;
    size_t room = static_cast<size_t>(Namesize) + 20;
    for (int u = 0; u < n; ++u) snprintf(s.names[u], room, "%s", unit_name(u).c_str());
    low_mark mark;
    short* shown = lo_alloc<short>(static_cast<uint32_t>(2 * n + 1));
    // Works on a copy, because the pruned units are about to be attached to the tree.
    memcpy(shown, s.result, static_cast<size_t>(2 * n) * sizeof(short));
    erdil();
    for (int u = 0; u < n; ++u) {
        if (!pcr_pruned[u]) continue;
        shown[u] = static_cast<short>(n);
        int c = pcr_unitmap[u];
        if (c < nt) mark_group(*s.o, c);
        else every_taxon_below(s, c, mark_group);
    }
    newln();
    myp("Node %i, %i additional nodes", node, gain);
    newln();
    int count = 0;
    for (int u = 0; u < n; ++u) count += pcr_pruned[u];
    myp("   %i taxa pruned: ", count);
    for (int u = 0; u < n; ++u) {
        if (!pcr_pruned[u]) continue;
        int c = pcr_unitmap[u];
        if (c < nt) myp("%s, ", taxname[c]);
        else myp("Node %i, ", c);
    }
    newln();
    snprintf(treetitle, sizeof treetitle, "Tree:");
    drawing_units units(n, s.names);
    size_t msg = static_cast<size_t>(2 * Namesize);
    for (int u = 0; u < n; ++u)
        if (pcr_pruned[u]) snprintf(nodmsg[u], msg, "??");
    reset_nodz(shown, nullptr);
    drawtree(shown, n);
}

// The children of node as units (each by its first taxon), and every step of pruning.
void improve_node(strict_run& s, int node)
{
    prune_options& o = *s.o;
    char text[64];
    snprintf(text, sizeof text, "Checking node %i", node);
    dildit(node - nt, s.cons[nt] - nt, text);
    for (int t = 0; t < nt; ++t) pcr_taxsel[t] = 0;
    int n = 0;
    // Each child is represented by the terminal reached through first children, so the reduced
    // trees get one leaf per child.
    for (int c = s.lef_of[node]; c >= 0; c = s.sis_of[c]) {
        int r = c;
        while (r >= nt) r = s.lef_of[r];
        pcr_taxsel[r] = 1;
        ++n;
    }
    pcr_ntax = n;
    pcr_reduce_trees();
    for (int u = 0; u < n; ++u) {
        int t = pcr_redtotax[u];
        // The reduction numbers units by increasing taxon, not in child order, so the child is
        // found again by climbing. If node 20 has child 23 and taxon 3 stands for it, the climb
        // from 3 stops at 23, whose ancestor is 20.
        int c = t;
        while (s.cons[c] != node) c = s.cons[c];
        pcr_unitmap[u] = static_cast<short>(c);
        pcr_pruned[u] = 0;
    }
    // The table is allocated once for the largest polytomy and still holds the triplets of the one
    // handled before.
    pcr_clear_table();
    if (o.infer) pcr_check_triplets_inferring(1);
    else pcr_check_triplets(1, 100);
    // best is the largest gain reported so far at this node. Units pruned in a step that brings no
    // improvement stay pruned, and the next step builds on them.
    int best = 0, pruned = 0;
    for (;;) {
        take_stop_signal();
        int left = n - pruned;
        if (o.infer) pcr_vals_short_list_with_identity(left);
        else pcr_vals_short_list(left);
        // The recount leaves a value of 0 or more only on the units to remove now. Units tied at
        // the same value go together, so one step can prune several.
        for (int u = 0; u < n; ++u)
            if (!pcr_pruned[u] && pcr_values[u] >= 0) {
                pcr_pruned[u] = 1;
                ++pruned;
            }
        // Tested before the consensus is made, so a step that overshoots the limit is not
        // reported: with maxcut 2 and 2 units pruned, a tie of two more gives 4 and ends the node.
        // With fewer than three units left no group can form inside the polytomy.
        if (n - pruned < 3 || pruned > o.maxcut) {
            erdil();
            myp("Node %i of consensus - no further improvement seems possible", node);
            newln();
            return;
        }
        {
            reduced_size size(n);
            signed char* excl = zlo_alloc<signed char>(static_cast<uint32_t>(2 * n + 1));
            // The reduced trees keep all n units throughout; pruned ones are excluded by flag, so
            // unit numbers stay valid from step to step.
            for (int u = 0; u < n; ++u) excl[u] = static_cast<signed char>(pcr_pruned[u]);
            strict_on_low_budget(pcr_redtrees, s.result, pcr_ntrees, nullptr, excl, 2);
        }
        // result[n] is one past the last internal node, and the root is not a gain. With n = 6 and
        // result[6] = 9 the internal nodes are 6, 7 and 8, so the gain is 2.
        int gain = s.result[n] - n - 1;
        if (gain > best && gain >= o.mingain) {
            best = gain;
            report_step(s, node, gain);
        }
    }
}

// The strict consensus the pruning works on, made as the run makes it (with
// collapsing off), and the node asked for checked in it: before the command
// switches collapsing off or keeps its settings.
void strict_consensus(strict_run& s, prune_options& o)
{
    s.o = &o;
    s.cons = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    {
        keep_setting<unsigned char> keep_break(breakable, 0);
        keep_setting<int> keep_budget(use_low_budget_only, 1);
        keep_setting<int> keep_collapse(collapse_consensuses, 0);
        strict_on_low_budget(mem_tree, s.cons, trees_in_mem, pcr_treesel, o.excl, 0);
    }
    // cons[nt] is one past the highest internal node, so a number equal to it is already out of
    // range.
    if (o.node >= 0 && o.node >= s.cons[nt]) errmsg("No node", intvert(o.node), "in consensus!");
}

// Prepares the child lists, untouchable marks and buffers once, then hands each polytomy of four
// or more branches to improve_node. Needs s.cons and s.o, which strict_consensus fills in.
void strict_pruning(strict_run& s)
{
    prune_options& o = *s.o;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    int last = s.cons[nt];
    s.lef_of = lo_alloc<short>(slots);
    s.sis_of = lo_alloc<short>(slots);
    s.forks = lo_alloc<short>(slots);
    mksis(s.cons);
    getnodfork(s.cons, s.forks);
    // lef and sis are globals that mksis fills for one tree; the copies keep this consensus's
    // lists whatever tree is handled later.
    memcpy(s.lef_of, lef, static_cast<size_t>(nodz) * sizeof(short));
    memcpy(s.sis_of, sis, static_cast<size_t>(nodz) * sizeof(short));
    bool some = false;
    for (int t = 0; t < nt; ++t) some |= untouchable[t] != 0;
    if (some) {
        low_mark mark;
        short* list = lo_alloc<short>(slots);
        int count = mkoptlist(list, s.cons);
        // A node is marked only when all its children are, so the children's marks must be final
        // first. Walking from the end relies on mkoptlist placing parents ahead of their children.
        for (int i = count - 1; i >= 0; --i) {
            int v = list[i];
            bool all = true;
            for (int c = s.lef_of[v]; c >= 0; c = s.sis_of[c]) all = all && untouchable[c];
            untouchable[v] = all;
        }
    }
    int maxdeg = 0;
    for (int v = nt; v < last; ++v)
        if ((o.node < 0 || v == o.node) && s.forks[v] > maxdeg) maxdeg = s.forks[v];
    // With three branches, pruning one leaves two, which cannot be resolved further; four is the
    // smallest useful degree.
    if (maxdeg < 4) return;
    pcr_taxsel = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    pcr_alloc_tables(maxdeg, !o.infer, o.infer);
    s.result = lo_alloc<short>(static_cast<uint32_t>(2 * maxdeg + 1));
    s.names = lo_alloc<char*>(static_cast<uint32_t>(maxdeg));
    for (int u = 0; u < maxdeg; ++u) s.names[u] = lo_alloc<char>(static_cast<uint32_t>(Namesize + 20));
    for (int v = nt; v < last; ++v) {
        if (s.forks[v] < 4 || (o.node >= 0 && v != o.node)) continue;
        take_stop_signal();
        improve_node(s, v);
    }
    erdil();
}

// --- majority-rule consensus, all taxa at once ----------------------------------------------------

struct majority_run {
    // State carried between calls of domymaj. Taxa are tracked by data number in left and
    // prunemarks, while trees, result and freqs use the numbering of the latest reduction, which
    // totax maps back to taxa.
    prune_options* o;
    int orig = 0;                         // orig_numtaxa
    short** trees = nullptr;              // the trees taken reduced to the taxa left
    short* totax = nullptr;
    signed char* left = nullptr;          // per taxon: still in the trees
    unsigned char* prunemarks = nullptr;  // per taxon: 1 left out from the start
    short* result = nullptr;
    int32_t* freqs = nullptr;
    char** names = nullptr;
    bool first = true;
};

// The score of the majority-rule consensus of the trees without the taxa
// pruned so far; drawn when it beats best.
double domymaj(majority_run& m, double best)
{
    int r = 0;
    for (int t = 0; t < nt; ++t) r += m.left[t] > 0;
    // Per tree, 4 bytes for each started block of 32 taxa plus 12, then 8 bytes per node. For r =
    // 40 that is two blocks, so 20 bytes a tree.
    uint64_t need = static_cast<uint64_t>(pcr_ntrees) * (static_cast<uint64_t>((r + 31) / 32) * 4 + 12) +
                    8 * static_cast<uint64_t>(nodz);
    if (vailram() < need) errmsg("Not enough RAM to continue pruning...");
    // Unlike the strict run, the trees are cut down again at each call, so the r taxa left are
    // renumbered from 0.
    pcr_reduce_into(m.trees, m.totax, m.left, r);
    int nodes;
    double sum = 0;
    {
        reduced_size size(r);
        // The value passed here is 50 whatever pcrmajfreq holds; that setting is used only in
        // filling the triplet table.
        set_groups_from_and_cutis(-1, 50);
        majority_on_low_budget(m.trees, m.result, pcr_ntrees, nullptr, nullptr, m.freqs);
        nodes = m.result[r] - r;
        // Starts at r + 1 to skip the root, which holds every taxon and would add a constant 100.
        for (int v = r + 1; v < m.result[r]; ++v) {
            sum += 100.0 * m.freqs[v] / pcr_ntrees;
        }
    }
    double K = pcr_taxremwt;
    // Each taxon removed adds 100 x (1 - K x K): a credit below K = 1, nothing at 1, a cost above.
    // With orig 10, r 8 and sum 500, K = 0.5 gives 65, K = 1 gives 50, and K = 2 gives -10, raised
    // to 0. Dividing by orig rather than r keeps the steps comparable.
    double score = (sum + (m.orig - r) * 100 * (1 - K * K)) / m.orig;
    // With the floor at 0, the first call, made with best = -1, is sure to draw the unpruned tree.
    if (score < 0) score = 0;
    if (score <= best) {
        myp("No improvement found with %i taxa removed", m.orig - r);
        newln();
        return score;
    }
    size_t room = static_cast<size_t>(Namesize) + 20;
    for (int u = 0; u < r; ++u) snprintf(m.names[u], room, "%s", taxname[m.totax[u]]);
    if (report_status) erdil();
    if (m.first) snprintf(treetitle, sizeof treetitle, "Original tree (no taxa removed, %i nodes, sum %f)", nodes, score);
    else
        snprintf(treetitle, sizeof treetitle, "Tree with %i taxa removed (%i nodes, sum %f)", m.orig - r, nodes, score);
    {
        // The block ends before the list of pruned taxa, which needs the data's nt and taxname
        // again.
        drawing_units units(r, m.names);
        size_t msg = static_cast<size_t>(2 * Namesize);
        // Integer division drops the fraction: a group in 2 of 3 trees is labelled 66.
        for (int v = r + 1; v < m.result[r]; ++v) snprintf(nodmsg[v], msg, "%i", m.freqs[v] * 100 / pcr_ntrees);
        drawtree(m.result, r);
    }
    if (!m.first && report_status) {
        myp("Pruned ");
        int shown = 0;
        for (int t = 0; t < nt; ++t) {
            // Taxa left out by the command or missing from trees were not pruned by this run, so
            // they are not listed.
            if (m.left[t] > 0 || m.prunemarks[t]) continue;
            if (shown && shown % 4 == 0) myp("\n       ");
            myp("%s (%i), ", taxname[t], t);
            ++shown;
        }
        newln();
    }
    return score;
}

// Prunes over one table filled at the start; each pass recounts it, removes the units chosen and
// lets domymaj score the rest. The buffers are sized for the starting taxa, which is enough
// because later trees are smaller.
void majority_pruning(prune_options& o)
{
    majority_run m;
    m.o = &o;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    m.prunemarks = zlo_alloc<unsigned char>(slots);
    m.left = zlo_alloc<signed char>(slots);
    pcr_taxsel = zlo_alloc<signed char>(slots);
    for (int t = 0; t < nt; ++t) {
        m.prunemarks[t] = static_cast<unsigned char>(o.excl[t]);
        m.left[t] = pcr_taxsel[t] = !o.excl[t];
        m.orig += !o.excl[t];
    }
    pcr_ntax = m.orig;
    pcr_alloc_tables(m.orig, 1, 0);
    pcr_reduce_trees();
    // Every unit is a single taxon here, so the map holds no internal nodes.
    for (int u = 0; u < m.orig; ++u) pcr_unitmap[u] = pcr_redtotax[u];
    pcr_check_triplets(1, pcrmajfreq);
    m.trees = lo_alloc<short*>(static_cast<uint32_t>(pcr_ntrees + 1));
    for (int k = 0; k < pcr_ntrees; ++k) m.trees[k] = lo_alloc<short>(static_cast<uint32_t>(2 * m.orig + 1));
    m.totax = lo_alloc<short>(static_cast<uint32_t>(m.orig + 1));
    m.result = lo_alloc<short>(slots);
    m.freqs = lo_alloc<int32_t>(slots);
    m.names = lo_alloc<char*>(static_cast<uint32_t>(m.orig));
    for (int u = 0; u < m.orig; ++u) m.names[u] = lo_alloc<char>(static_cast<uint32_t>(Namesize + 20));
    // Units pruned since the last improvement and not yet put in the taxon group.
    unsigned char* pending = zlo_alloc<unsigned char>(static_cast<uint32_t>(m.orig + 1));
    double best = domymaj(m, -1);
    m.first = false;
    int remaining = m.orig;
    // maxcut bounds the passes here, and a pass may remove several tied units; in improve_node it
    // bounds the units pruned.
    for (int step = 0; step < o.maxcut; ++step) {
        take_stop_signal();
        dildit(step, o.maxcut, "Pruning");
        pcr_vals_short_list(m.orig);
        int now = 0;
        for (int u = 0; u < m.orig; ++u)
            if (!pcr_pruned[u] && pcr_values[u] >= 0) {
                pcr_pruned[u] = pending[u] = 1;
                m.left[pcr_redtotax[u]] = 0;
                ++now;
            }
        remaining -= now;
        // Ends when the recount selects nothing or fewer than four taxa would remain, before the
        // smaller set is scored.
        if (!now || remaining < 4) break;
        double score = domymaj(m, best);
        // The taxa stay out and stay pending. If a later pass improves the score, they are marked
        // with that pass's taxa; if none does, they never enter the group.
        if (score <= best) continue;
        for (int u = 0; u < m.orig; ++u)
            if (pending[u]) {
                mark_group(o, pcr_redtotax[u]);
                pending[u] = 0;
            }
        best = score;
    }
    erdil();
}

}  // namespace

void pcrprunecom()
{
    notreeerror();
    prune_options o;
    o.maxcut = nt;
    // Each step takes only the single worst distinct value, with its ties.
    pcr_worstn = 1;
    read_pcrprune_options(o);
    read_pcrprune_lists(o);
    refuse_words_left();
    // what refuses the command is found before collapsing goes off and the
    // settings are kept
    strict_run s{};
    if (o.majority) {
        int taxa = 0;
        for (int t = 0; t < nt; ++t) taxa += !o.excl[t];
        if (taxa < 4) errmsg("Must specify 3 or more taxa");
    } else {
        strict_consensus(s, o);
    }
    no_temp_colla_warn("To prune trees,");
    // Settings change only now that the whole command has been accepted, so a refused command
    // leaves them alone. The pruning functions read these globals, so this must come before the
    // calls below.
    if (o.taxremwt >= 0) pcr_taxremwt = o.taxremwt;
    if (o.majfreq >= 0) pcrmajfreq = o.majfreq;
    if (o.group >= 0) taxgroupdef |= 1u << o.group;
    if (o.majority) majority_pruning(o);
    else strict_pruning(s);
}
