// Pruned consensus ("prunnelsen", "pruncom"): for each polytomy of the strict
// (or combinable-component) consensus, the sets of up to P of its children
// whose removal from every tree lets new groups appear inside it; drawn,
// listed or stored as trees, optionally with the pruned taxa put in a taxon
// group. "prunnelsen +" and "!" hand the command to the agreement subtrees.
#include "consensus/pruned.h"
#include "consensus/agree.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "search/pack/search_state.h"
#include "search/swap/swap_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/shrink.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int MAX_SOLUTIONS = 1000;

enum prun_mode { STORE = 0, SHOW = 1, LIST = 2 };

struct solution {
    std::vector<int> items;
    int gain;
};

struct prun_run {
    int type = 0;                          // 0 strict, 1 combinable components
    int mode = SHOW;
    int maxitems = 1;                      // P
    int onlynode = -1;                     // N of "[N]"
    int group = -1;                        // taxon group of ">G" / "<G"
    bool add = true;
    signed char* tflags = nullptr;
    std::vector<signed char> user;         // taxa the user left out
    std::vector<char> untouch;             // per consensus node: may not be pruned
    std::vector<short> cons;
    std::vector<std::vector<int>> kids;
    std::vector<int> below;                // internal nodes strictly below each consensus node
    int gained_any = 0;
    int stored = 0;
    std::string title;
    // the polytomy at work
    int W = -1;
    std::vector<char> outside;
    std::vector<std::vector<solution>> sols; // per number of items
    std::vector<int> chosen;
    long done = 0, total = 0;
};


void mark_clade(const prun_run& r, int v, std::vector<signed char>& excl)
{
    if (v < nt) {
        excl[static_cast<size_t>(v)] = 1;
        return;
    }
    for (int c : r.kids[static_cast<size_t>(v)]) mark_clade(r, c, excl);
}

void clade_taxa(const prun_run& r, int v, std::vector<int>& out)
{
    if (v < nt) {
        out.push_back(v);
        return;
    }
    for (int c : r.kids[static_cast<size_t>(v)]) clade_taxa(r, c, out);
}

void consensus_of(prun_run& r, short* result, std::vector<signed char> excl)
{
    shortset(issupp, nodz, 1);
    excluding_taxa = 0;
    if (r.type) dobremercons(mem_tree, result, trees_in_mem, r.tflags, excl.data(), nullptr);
    else dostrict(mem_tree, result, trees_in_mem, r.tflags, excl.data(), 0);
}

// An item as the user reads it: a taxon by its name, a node by its number.
// The label of an internal consensus node drawn as one terminal: the name of
// the shrunken group that holds exactly its terminals, else its number.
std::string node_label(const prun_run& r, int c)
{
    std::vector<int> taxa;
    clade_taxa(r, c, taxa);
    int g = shrink_of_taxa(taxa.data(), static_cast<int>(taxa.size()));
    if (g >= 0) return std::string(">>> ") + tshrink[g].name;
    return "(Node " + std::string(intvert(c)) + ")";
}

std::string item_name(int x) { return x < nt ? std::string(taxname[x]) : std::string(intvert(x)); }

int read_group_option(prun_run& r)
{
    int c = peep();
    if (c != '>' && c != '<') return -1;
    gtnb();
    int g = isdigit(peep()) ? gtnu() : -1;
    if (g < 0 || g > 31) errmsg("Only taxon groups 0-31 can be defined");
    r.add = c == '>';
    taxgroupdef |= 1u << g;
    return g;
}

int read_node_option(const char* command)
{
    int n = isdigit(peep()) ? gtnu() : -1;
    if (n < nt || n >= nodz) errmsg(command, "[N] requires a node number (", intvert(nt), "-", intvert(nodz - 1), ")");
    if (!gotc(']')) errmsg(command, " - expecting closing bracket");
    return n;
}

// Draws the consensus of W's clade with the current set pruned: each other
// internal child of W as one terminal named after its node, the pruned items
// beside the root marked "??".
void show_solution(prun_run& r, const short* result, int gain)
{
    char* mark = losegis();
    short* tree = lo_alloc<short>(static_cast<uint32_t>(nodz));
    memcpy(tree, result, sizeof(short) * static_cast<size_t>(nodz));
    char** names = lo_alloc<char*>(static_cast<uint32_t>(nt));
    for (int t = 0; t < nt; ++t) {
        names[t] = lo_alloc<char>(static_cast<uint32_t>(Namesize + 16));
        snprintf(names[t], static_cast<size_t>(Namesize + 16), "%s", taxname[t]);
    }
    std::vector<char> drop(static_cast<size_t>(nt), 0);
    for (int c : r.kids[static_cast<size_t>(r.W)]) {
        if (c < nt || std::find(r.chosen.begin(), r.chosen.end(), c) != r.chosen.end()) continue;
        std::vector<int> taxa;
        clade_taxa(r, c, taxa);
        int keep = *std::min_element(taxa.begin(), taxa.end());
        for (int t : taxa)
            if (t != keep) drop[static_cast<size_t>(t)] = 1;
        snprintf(names[keep], static_cast<size_t>(Namesize + 16), "%s", node_label(r, c).c_str());
    }
    bool any = false;
    for (int t = 0; t < nt; ++t) any |= drop[static_cast<size_t>(t)] && tree[t];
    if (any) {
        for (int t = 0; t < nt; ++t) drop[static_cast<size_t>(t)] = drop[static_cast<size_t>(t)] && tree[t];
        pruntaxa(tree, drop.data());
    }
    // the pruned items beside the root, on free terminal slots
    int slot = 0;
    for (auto it = r.chosen.rbegin(); it != r.chosen.rend(); ++it) {
        while (slot < nt && tree[slot]) ++slot;
        if (slot >= nt) break;
        tree[slot] = static_cast<short>(nt);
        std::string name = *it < nt ? std::string(taxname[*it]) : node_label(r, *it);
        snprintf(names[slot], static_cast<size_t>(Namesize + 16), "?? %s", name.c_str());
        ++slot;
    }
    reset_nodz(tree, nullptr);
    std::string title = r.title;
    title += std::to_string(gain) + " node(s) gained pruning ";
    for (size_t i = 0; i < r.chosen.size(); ++i) {
        std::string name = item_name(r.chosen[i]).substr(0, 25);
        size_t at = name.find('@');
        if (at != std::string::npos) name.resize(at);
        std::string next = (i ? ", " : "") + name;
        if (title.size() + next.size() >= 255) break;
        title += next;
    }
    snprintf(treetitle, sizeof treetitle, "%s", title.c_str());
    char** saved = taxname;
    int saved_break = breakable;
    breakable = 0;
    taxname = names;
    struct restore {
        char** names;
        int brk;
        ~restore()
        {
            taxname = names;
            breakable = brk;
        }
    } back{saved, saved_break};
    tplotmem();
    drawtree(tree, nt);
    r.title.assign(1, ' ');
    loset(mark);
}

// Stores the consensus with the current set pruned: the pruned items at the
// base, beside one node holding every other included taxon.
void store_solution(prun_run& r)
{
    if (trees_in_mem >= maxtrees) errmsg("Cannot store more prunings (tree buffer full)");
    std::vector<signed char> excl = r.user;
    excl.resize(static_cast<size_t>(nodz + 1), 0);
    for (int c : r.chosen) mark_clade(r, c, excl);
    short* slot = mem_tree[trees_in_mem];
    int saved = report_status;
    report_status = 0;
    consensus_of(r, slot, excl);
    report_status = saved;
    int top = slot[nt];
    int hold = top++;
    for (int v = 0; v < hold; ++v)
        if (v != nt && (v >= nt || slot[v]) && slot[v] == nt) slot[v] = static_cast<short>(hold);
    slot[hold] = static_cast<short>(nt);
    for (int c : r.chosen) {
        if (c < nt) {
            slot[c] = static_cast<short>(nt);
            continue;
        }
        // the pruned clade keeps the groups the consensus gives it
        std::vector<int> stack{c};
        std::vector<int> renum(static_cast<size_t>(nodz), -1);
        renum[static_cast<size_t>(c)] = top++;
        slot[renum[static_cast<size_t>(c)]] = static_cast<short>(nt);
        while (!stack.empty()) {
            int v = stack.back();
            stack.pop_back();
            for (int k : r.kids[static_cast<size_t>(v)]) {
                if (k < nt) {
                    if (r.user[static_cast<size_t>(k)] <= 0) slot[k] = static_cast<short>(renum[static_cast<size_t>(v)]);
                    continue;
                }
                renum[static_cast<size_t>(k)] = top++;
                slot[renum[static_cast<size_t>(k)]] = static_cast<short>(renum[static_cast<size_t>(v)]);
                stack.push_back(k);
            }
        }
    }
    slot[nt] = static_cast<short>(top);
    reset_nodz(slot, nullptr);
    trinc(nullptr, 0);
    ++r.stored;
}

void set_group_bits(prun_run& r)
{
    std::vector<int> taxa;
    for (int c : r.chosen) clade_taxa(r, c, taxa);
    uint32_t bit = 1u << r.group;
    for (int t : taxa) {
        if (r.add) taxgroup[t] |= bit;
        else taxgroup[t] &= ~bit;
    }
}

void evaluate(prun_run& r, int nodesleft)
{
    std::vector<signed char> excl = r.user;
    excl.resize(static_cast<size_t>(nodz + 1), 0);
    for (int t = 0; t < nt; ++t)
        if (r.outside[static_cast<size_t>(t)]) excl[static_cast<size_t>(t)] = 1;
    for (int c : r.chosen) mark_clade(r, c, excl);
    dildit(static_cast<int>(r.done++), static_cast<int>(std::min<long>(r.total, 1 << 30)), "Pruning");
    // the best gain of a smaller solution inside this set
    int subset = 0;
    for (size_t k = 1; k < r.chosen.size(); ++k)
        for (const solution& s : r.sols[k])
            if (std::all_of(s.items.begin(), s.items.end(),
                            [&](int x) { return std::find(r.chosen.begin(), r.chosen.end(), x) != r.chosen.end(); }))
                subset = std::max(subset, s.gain);
    char* mark = losegis();
    short* result = lo_alloc<short>(static_cast<uint32_t>(nodz));
    consensus_of(r, result, excl);
    int gain = nodzbelow(result, nt) - nodesleft;
    if (gain <= subset || gain <= minimpro) gain = 0;
    if (gain > 0) {
        if (r.group >= 0) set_group_bits(r);
        r.gained_any = 1;
        std::vector<solution>& list = r.sols[r.chosen.size()];
        if (static_cast<int>(list.size()) + 1 >= MAX_SOLUTIONS)
            errmsg("Too many solutions for prun =", intvert(static_cast<int>(r.chosen.size())), "!");
        list.push_back(solution{r.chosen, gain});
        if (r.mode == SHOW) show_solution(r, result, gain);
        else if (r.mode == STORE) store_solution(r);
    }
    loset(mark);
}

// Every set of target children of W, in order, without repetition.
void recursepruns(prun_run& r, size_t from, int target, int nodesleft)
{
    const std::vector<int>& k = r.kids[static_cast<size_t>(r.W)];
    for (size_t i = from; i < k.size(); ++i) {
        int c = k[i];
        if (r.untouch[static_cast<size_t>(c)]) continue;
        r.chosen.push_back(c);
        int left = nodesleft - (c >= nt ? r.below[static_cast<size_t>(c)] + 1 : 0);
        if (static_cast<int>(r.chosen.size()) < target) recursepruns(r, i + 1, target, left);
        else evaluate(r, left);
        r.chosen.pop_back();
    }
}

void examine(prun_run& r, int W)
{
    int degree = static_cast<int>(r.kids[static_cast<size_t>(W)].size());
    r.W = W;
    r.outside.assign(static_cast<size_t>(nt), 0);
    std::vector<signed char> inside(static_cast<size_t>(nodz + 1), 0);
    mark_clade(r, W, inside);
    for (int t = 0; t < nt; ++t)
        r.outside[static_cast<size_t>(t)] = r.user[static_cast<size_t>(t)] <= 0 && !inside[static_cast<size_t>(t)];
    char text[64];
    if (r.mode == SHOW) {
        snprintf(text, sizeof text, "Node %i (%i-tomy), ", W, degree);
        r.title = text;
    } else if (r.mode == LIST) {
        newln();
        snprintf(text, sizeof text, "Node %i (%i-tomy)", W, degree);
        spewem(text);
    }
    r.sols.assign(static_cast<size_t>(r.maxitems + 1), {});
    for (int u = 1; u <= r.maxitems && degree - u > 2; ++u) {
        recursepruns(r, 0, u, r.below[static_cast<size_t>(W)]);
        if (r.mode != LIST) continue;
        erdil();
        spewem(intvert(u), "taxa pruned:");
        const std::vector<solution>& list = r.sols[static_cast<size_t>(u)];
        if (list.empty()) spewem("    No improvements");
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            std::string line = "   ";
            for (int x : it->items) {
                line.push_back(' ');
                line.append(item_name(x));
            }
            line.append(" (").append(std::to_string(it->gain)).append(" nodes gained)");
            spewem(line.c_str());
        }
    }
}

void read_lists(prun_run& r)
{
    r.tflags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(r.tflags, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) r.tflags[i] = 1;
    r.user.assign(static_cast<size_t>(nodz + 1), 0);
    signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    if (gotc('/') && read_scope(taxa, 0, nt, "taxon", taxname))
        for (int t = 0; t < nt; ++t) r.user[static_cast<size_t>(t)] = taxa[t] > 0;
}

}  // namespace

void prun_the_trees(int type)
{
    prun_run r;
    r.type = type;
    notreeerror();
    int flags = 0, given_items = -1;
    for (;;) {
        int c = peep();
        if (c == '+' || c == '!') {
            if (type) break;
            gtnb();
            flags |= c == '+' ? 1 : 2;
        } else if (c == '*') {
            gtnb();
            if (r.mode == LIST) errmsg("Can't use * and &");
            r.mode = STORE;
            chktreespace();
        } else if (c == '&') {
            gtnb();
            if (r.mode == STORE) errmsg("Can't use * and &");
            r.mode = LIST;
        } else if (c == '>') {
            gtnb();
            if (!isdigit(peep())) errmsg("'>'", "must be followed by a number");
            minimpro = gtnu();
        } else if (c == '=') {
            gtnb();
            if (!isdigit(peep())) errmsg("'='", "must be followed by a number");
            given_items = gtnu();
        } else if (c == '[') {
            gtnb();
            r.onlynode = read_node_option(current_command);
        } else break;
    }
    if (flags) {
        if (given_items > 0) errmsg("Can't specify number of pruns together with maximum pruns (+)");
        if (r.onlynode >= 0) errmsg("Can't specify a node together with maximum pruns (+)");
        max_agree_subt(r.mode, flags);
        return;
    }
    r.maxitems = given_items > 0 ? given_items : 1;
    no_temp_colla_warn("To prune trees,");
    wipetag(&schtag);
    wipetag(&opttag);
    tplotmem();
    char* mark = losegis();
    read_lists(r);
    std::vector<char> untouch_taxa(static_cast<size_t>(nt), 0);
    if (gotc('\\')) {
        signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
        if (read_scope(taxa, 0, nt, "taxon", taxname))
            for (int t = 0; t < nt; ++t) {
                if (taxa[t] <= 0) continue;
                if (r.user[static_cast<size_t>(t)] > 0) errmsg("Cannot force inclusion and exclude a taxon at the same time");
                untouch_taxa[static_cast<size_t>(t)] = 1;
            }
    }
    r.group = read_group_option(r);
    r.cons.assign(static_cast<size_t>(nodz), 0);
    consensus_of(r, r.cons.data(), r.user);
    int top = r.cons[static_cast<size_t>(nt)];
    r.kids = tree_children(r.cons.data());
    r.below.assign(static_cast<size_t>(nodz), 0);
    r.untouch.assign(static_cast<size_t>(nodz), 0);
    for (int t = 0; t < nt; ++t) r.untouch[static_cast<size_t>(t)] = untouch_taxa[static_cast<size_t>(t)];
    // internal nodes and untouchable marks, descendants first (children have higher numbers)
    for (int v = top - 1; v >= nt; --v)
        for (int c : r.kids[static_cast<size_t>(v)]) {
            if (c >= nt) r.below[static_cast<size_t>(v)] += r.below[static_cast<size_t>(c)] + 1;
            if (r.untouch[static_cast<size_t>(c)]) r.untouch[static_cast<size_t>(v)] = 1;
        }
    if (r.onlynode >= 0 && r.onlynode >= top) errmsg("[N] must refer to an internal node in consensus");
    if (r.mode == SHOW && r.onlynode < 0) {
        for (int v = nt; v < top; ++v) snprintf(nodmsg[v], static_cast<size_t>(2 * Namesize), "%i", v);
        snprintf(treetitle, sizeof treetitle, "%s", type ? "Combinable components tree" : "Consensus tree");
        drawtree(r.cons.data(), nt);
        for (int v = nt; v < top; ++v) nodmsg[v][0] = 0;
    }
    int terminals = 0;
    for (int t = 0; t < nt; ++t) terminals += r.cons[static_cast<size_t>(t)] != 0;
    if (!type && r.mode != STORE && static_cast<int>(r.kids[static_cast<size_t>(nt)].size()) >= terminals) slow_warn();
    int last = r.onlynode >= 0 ? r.onlynode : top - 1;
    for (int v = nt; v <= last; ++v) {
        int d = static_cast<int>(r.kids[static_cast<size_t>(v)].size());
        if (d < 4) continue;
        for (int u = 1; u <= r.maxitems && d - u > 2; ++u) r.total += static_cast<long>(combinatorial(u, d));
    }
    int first_stored = trees_in_mem;
    for (int v = last; v >= nt; --v) {
        if (r.onlynode >= 0 && v != r.onlynode) continue;
        if (r.kids[static_cast<size_t>(v)].size() < 4) continue;
        examine(r, v);
    }
    erdil();
    if (r.mode == LIST) newln();
    if (!r.gained_any) spewem("Consensus can't be improved by pruning", intvert(r.maxitems), "taxa");
    if (r.mode == STORE) {
        if (r.stored) assigntgroups("Pruned_tree(s)", first_stored, trees_in_mem);
        if (r.stored)
            myp("%i trees saved, as tree(s) %i-%i\n", r.stored, first_stored, trees_in_mem - 1);
        else myp("%i trees saved\n", r.stored);
    }
    recalctree = 1;
    loset(mark);
}

void pruntreecom() { prun_the_trees(0); }
void pruncomcom() { prun_the_trees(1); }

// --- "resols" ---------------------------------------------------------------------------------

namespace {

int lowest_taxon(const prun_run& r, int v)
{
    std::vector<int> taxa;
    clade_taxa(r, v, taxa);
    return *std::min_element(taxa.begin(), taxa.end());
}

// The arrangement one tree gives to the children of a consensus node: the
// tree pruned to the node's terminal children and one representative taxon
// of each internal child.
void resoltree(const prun_run& r, const short* tree, int node, short* out)
{
    memcpy(out, tree, sizeof(short) * static_cast<size_t>(nodz));
    std::vector<char> drop(static_cast<size_t>(nt), 1);
    for (int c : r.kids[static_cast<size_t>(node)]) drop[static_cast<size_t>(c < nt ? c : lowest_taxon(r, c))] = 0;
    for (int t = 0; t < nt; ++t) drop[static_cast<size_t>(t)] = drop[static_cast<size_t>(t)] && out[t];
    pruntaxa(out, drop.data());
    reset_nodz(out, nullptr);
}

void draw_resolution(const prun_run& r, const short* arr, int node, int count)
{
    char* mark = losegis();
    char** names = lo_alloc<char*>(static_cast<uint32_t>(nt));
    for (int t = 0; t < nt; ++t) names[t] = taxname[t];
    for (int c : r.kids[static_cast<size_t>(node)]) {
        if (c < nt) continue;
        int rep = lowest_taxon(r, c);
        std::string label = node_label(r, c);
        names[rep] = lo_alloc<char>(static_cast<uint32_t>(label.size() + 1));
        snprintf(names[rep], label.size() + 1, "%s", label.c_str());
    }
    snprintf(treetitle, sizeof treetitle, "Node %i, resolution %i:", node, count);
    char** saved = taxname;
    struct restore {
        char** names;
        ~restore() { taxname = names; }
    } back{saved};
    taxname = names;
    tplotmem();
    drawtree(arr, nt);
    loset(mark);
}

}  // namespace

void resolscom()
{
    notreeerror();
    no_temp_colla_warn("To find resolutions,");
    prun_run r;
    bool list = false;
    for (;;) {
        int c = peep();
        if (c == '&') {
            gtnb();
            list = true;
        } else if (c == '[') {
            gtnb();
            r.onlynode = read_node_option(current_command);
        } else if (c == '=') errmsg("Invalid option for resols");
        else break;
    }
    char* mark = losegis();
    read_lists(r);
    int group = -1;
    bool add = true;
    int c = peep();
    if (c == '>' || c == '<') {
        gtnb();
        if (r.onlynode < 0) errmsg("Trees can be put in groups only when doing a single node");
        group = isdigit(peep()) ? gtnu() : -1;
        if (group < 0 || group >= num_treegroups) errmsg("Only", intvert(num_treegroups), "can be defined");
        add = c == '>';
    }
    r.cons.assign(static_cast<size_t>(nodz), 0);
    consensus_of(r, r.cons.data(), r.user);
    r.kids = tree_children(r.cons.data());
    int top = r.cons[static_cast<size_t>(nt)];
    const std::vector<int>& base = r.kids[static_cast<size_t>(nt)];
    if (base.size() > 2 || (base.size() == 2 && base[0] >= nt && base[1] >= nt))
        errmsg("To display resolutions, strict consensus must have\na basal dichotomy, with a terminal as first split");
    if (r.onlynode >= 0 && r.onlynode >= top) errmsg("[N] must refer to an internal node in consensus");
    if (!list && r.onlynode < 0) {
        for (int v = nt; v < top; ++v) snprintf(nodmsg[v], static_cast<size_t>(2 * Namesize), "%i", v);
        snprintf(treetitle, sizeof treetitle, "Consensus tree");
        drawtree(r.cons.data(), nt);
        for (int v = nt; v < top; ++v) nodmsg[v][0] = 0;
    }
    if (list) {
        myp("     Node        Polytomy        Resolutions\n");
        myp("    ------      -----------     ------------\n");
    }
    short* arr = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* other = lo_alloc<short>(static_cast<uint32_t>(nodz));
    std::vector<char> done(static_cast<size_t>(trees_in_mem), 0);
    int used = 0;
    for (int v = top - 1; v >= nt; --v) {
        if (r.onlynode >= 0 && v != r.onlynode) continue;
        int degree = static_cast<int>(r.kids[static_cast<size_t>(v)].size());
        if (degree < 3) continue;
        std::fill(done.begin(), done.end(), 0);
        int count = 0;
        bool first = true;
        for (int k = 0; k < trees_in_mem; ++k) {
            if (r.tflags[k] <= 0 || done[static_cast<size_t>(k)]) continue;
            if (list && first) {
                char text[64];
                snprintf(text, sizeof text, " %8i   %8i-tomy", v, degree);
                tojoin(text);
            }
            first = false;
            resoltree(r, mem_tree[k], v, arr);
            bool resolves = arr[nt] > nt + 1;
            if (resolves) ++count;
            if (!list && resolves) draw_resolution(r, arr, v, count);
            done[static_cast<size_t>(k)] = 1;
            int g = group >= 0 ? group + used : -1;
            bool grouping = g >= 0 && g < num_treegroups && treegroup_available();
            auto file = [&](int tree) {
                if (!grouping) return;
                uint32_t& w = treegroup_of(tree)[g / 32];
                if (add) w |= 1u << (g % 32);
                else w &= ~(1u << (g % 32));
            };
            file(k);
            if (grouping) {
                snprintf(treegroupname_of(g), TREEGROUP_NAMESIZE, add ? "Resol_%i_nd_%i" : "Not_Resol_%i_nd_%i", used, v);
                treegroupdef[g / 32] |= 1u << (g % 32);
            }
            for (int j = k + 1; j < trees_in_mem; ++j) {
                if (r.tflags[j] <= 0 || done[static_cast<size_t>(j)]) continue;
                resoltree(r, mem_tree[j], v, other);
                if (!equal_tree(arr, other)) continue;
                done[static_cast<size_t>(j)] = 1;
                file(j);
            }
            if (grouping) ++used;
        }
        if (list) {
            char text[32];
            snprintf(text, sizeof text, "      %7i", count);
            tojoin(text);
            spewout();
        }
    }
    if (group >= 0) {
        myp(add ? "Added trees resolving node %i to %i groups (starting at %i)\n"
                : "Removed trees resolving node %i from %i groups (starting at %i)\n",
            r.onlynode, used, group);
        nextautotreegroup = group + used >= num_treegroups ? 0 : group + used;
        acceprearrangs = used;
    }
    erdil();
    recalctree = 1;
    loset(mark);
}
