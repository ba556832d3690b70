// Counting state changes ("change"): the least and the most changes from a
// set of states X to a set Y among the most parsimonious reconstructions of a
// character. Each bound comes from one reconstruction, found by a Sankoff
// pass with the costs scaled by 100 and every counted change made one unit
// dearer (least) or cheaper (most), so that among the most parsimonious
// reconstructions the one with the fewest (most) counted changes wins.
#include "optim/change.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/map.h"
#include "optim/optmem.h"
#include "optim/optim_state.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Also caps what one child can add to a sum, and it is given to root states that are not allowed.
// It must stay well below ABSENT, so that a state absent from a terminal never replaces the
// starting value of a minimum.
constexpr int32_t FAR = 32700;         // start of every minimum of the passes
constexpr int32_t ABSENT = 100000000;  // a state a terminal does not show

// The highest state of a set, -1 for the empty set.
int highest_state_or_none(uint32_t set) { return set ? highest_state(set) : -1; }

// One count in progress: the scaled costs, each node's cost vector and set.
struct counting {
    // Number of states, at least 1, so the arrays below are never empty.
    int n = 0;
    int32_t* cost = nullptr;  // n x n, row = from-state
    int32_t* vec = nullptr;   // nodz x n
    // For a terminal the states it shows, for an inner node the states whose cost is 0 once
    // trandownpass has run. tranuppass and the shortcut in trandownpass both rely on set and vec
    // agreeing on this.
    uint32_t* set = nullptr;  // nodz
    int32_t at(int f, int s) const { return cost[f * n + s]; }
    int32_t* row(int v) const { return vec + static_cast<size_t>(v) * n; }
};

// Takes its arrays from the arena without a mark of its own, so the caller marks before and
// releases after. Only terminal rows and sets are filled here; the inner nodes wait for
// trandownpass and the costs for countrans.
counting prepare_countrans(int c)
{
    counting k;
    k.n = charcodes[c].nstates > 0 ? charcodes[c].nstates : 1;
    uint32_t n = static_cast<uint32_t>(k.n);
    k.cost = lo_alloc<int32_t>(n * n);
    k.vec = lo_alloc<int32_t>(static_cast<uint32_t>(nodz) * n);
    k.set = lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
    // A shift by 32 is undefined for a 32-bit value, hence the separate case. With 3 states the
    // mask is binary 111.
    uint32_t all = n >= 32 ? 0xffffffffu : (1u << n) - 1;
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = cellof(t, c);
        bool missing = cell == MISSING;
        k.set[t] = missing ? all : cell & all;
        // The condition groups as (missing or state shown), so a missing cell costs nothing in any
        // state. With 3 states, a cell of binary 101 gives the row 0, ABSENT, 0.
        for (int s = 0; s < k.n; ++s) k.row(t)[s] = missing || (cell >> s & 1) ? 0 : ABSENT;
    }
    return k;
}

// Descendants of every node of the tree, ancestors listed before descendants.
struct tree_order {
    // Indexed by node number; terminals keep empty lists.
    std::vector<std::vector<int>> kids;
    std::vector<int> order;
    explicit tree_order(const short* tree) : kids(static_cast<size_t>(nodz))
    {
        // The root's own slot holds no ancestor but the number one past the last node in use, so
        // it bounds the loop and is itself skipped. A terminal whose entry is 0 is not in the tree
        // and gets no place in kids or order.
        int top = tree[nt];
        for (int v = 0; v < top; ++v)
            if (v != nt && (v >= nt || tree[v])) kids[static_cast<size_t>(tree[v])].push_back(v);
        order.push_back(nt);
        // The list grows while it is walked, which gives the nodes level by level. It needs an
        // index, since push_back may move the storage and would invalidate an iterator.
        for (size_t i = 0; i < order.size(); ++i)
            for (int d : kids[static_cast<size_t>(order[i])]) order.push_back(d);
    }
};

// Fills cost vectors and sets from the tips to the root and returns the root's state, the lowest
// of its best ones. A nonzero root_states limits the root to those states. The root's set must not
// end up empty, as the bit count at the end is undefined for 0.
int trandownpass(const tree_order& T, counting& k, uint32_t root_states)
{
    // Walking the order backwards guarantees that all children of a node are finished before the
    // node itself.
    for (auto it = T.order.rbegin(); it != T.order.rend(); ++it) {
        int v = *it;
        if (v < nt) continue;
        const auto& kids = T.kids[static_cast<size_t>(v)];
        // States found in the sets of all children. Each child can keep such a state at cost 0, so
        // its sum is 0 without searching; the loop stops as soon as nothing is shared.
        uint32_t I = 0xffffffffu;
        for (int u : kids)
            if (!(I &= k.set[u])) break;
        int32_t* out = k.row(v);
        int32_t best = FAR;
        for (int f = k.n - 1; f >= 0; --f) {
            int32_t sum = 0;
            if (!(I >> f & 1))
                for (int u : kids) {
                    // The cheapest way for this child to follow from state f: the change on the
                    // branch plus the child's own cost in state s. The scan ends early when m
                    // reaches 0.
                    int32_t m = FAR;
                    const int32_t* r = k.row(u);
                    for (int s = k.n - 1; s >= 0 && m; --s) {
                        int32_t x = k.at(f, s) + r[s];
                        if (x < m) m = x;
                    }
                    sum += m;
                }
            out[f] = sum;
            if (sum < best) best = sum;
        }
        k.set[v] = 0;
        for (int f = 0; f < k.n; ++f) {
            // Only differences between states matter for the choice, so the best state is brought
            // down to 0. This also keeps the sums from growing with the tree until they reach FAR.
            // Sums of 100, 199 and 100 become 0, 99 and 0, and the set is binary 101.
            out[f] -= best;
            if (!out[f]) k.set[v] |= 1u << f;
        }
    }
    // Nothing is done when the best root states are all allowed already. Otherwise the forbidden
    // ones are priced out and the best is sought again among the rest.
    if (root_states && (k.set[nt] & ~root_states)) {
        int32_t* r = k.row(nt);
        int32_t best = FAR;
        for (int f = 0; f < k.n; ++f) {
            if (!(root_states >> f & 1)) r[f] = FAR;
            else if (r[f] < best) best = r[f];
        }
        k.set[nt] = 0;
        for (int f = 0; f < k.n; ++f) {
            // The second test keeps a forbidden state out even if the best allowed cost happens to
            // equal FAR.
            if (r[f] == best && (root_states >> f & 1)) k.set[nt] |= 1u << f;
            r[f] -= best;
        }
    }
    return __builtin_ctz(k.set[nt]);
}

// One state per node, ancestors first: the ancestor's own state when it is
// among the node's best, else the cheapest change from it (the highest on ties).
void tranuppass(const short* tree, const tree_order& T, const counting& k, int top, std::vector<int>& state)
{
    state[static_cast<size_t>(nt)] = top;
    // Starts at 1 because entry 0 is the root, whose state is given. The order ensures that the
    // ancestor's state is set before it is read here.
    for (size_t i = 1; i < T.order.size(); ++i) {
        int v = T.order[i];
        int a = state[static_cast<size_t>(tree[v])];
        // Keeping the state costs nothing on the branch and nothing at the node, so no other
        // choice needs looking at.
        if (k.set[v] >> a & 1) {
            state[static_cast<size_t>(v)] = a;
            continue;
        }
        int32_t best = 0x7fffffff;
        int pick = 0;
        // With ancestor state 0, a row of 100, 0, 0 and plain costs of 100, all three states come
        // to 100 and state 2 is taken, even though staying in 0 would cost the same.
        for (int s = 0; s < k.n; ++s) {
            int32_t x = k.at(a, s) + k.row(v)[s];
            if (x <= best) {
                best = x;
                pick = s;
            }
        }
        state[static_cast<size_t>(v)] = pick;
    }
}

// Allowed root states for trandownpass, 0 meaning no limit. Only a character with step costs and a
// fixed ancestor has one, and it is read from the cell of taxon 0; a missing cell there sets no
// limit.
uint32_t root_states_of(int c)
{
    const charcode_rec& r = charcodes[c];
    if (!r.sankoff || !r.ancfixed) return 0;
    uint32_t cell = cellof(0, c);
    return cell == MISSING ? 0 : cell;
}

} // namespace

// Inactive characters count 0. The from and to sets must not overlap, except when both are the
// same single state.
int countrans(int mode, int c, uint32_t from, uint32_t to, const short* tree)
{
    const charcode_rec& r = charcodes[c];
    if (!r.active) return 0;
    bool same = from == to && __builtin_popcount(from) == 1;
    if ((from & to) && !same) errmsg("from/to cannot share states");
    optmem();
    if (doautowt) return autowt_countrans(mode, c, from, to, tree);
    check_counted_taxa(tree);
    mkoptlist(nodlist, tree);
    {
        // These passes leave the most parsimonious state sets of the inner nodes in cellof, where
        // the check further down reads them. The block limits the changed setting to the two
        // passes.
        keep_setting<int> extended(xdozolf_stat, 0);
        chardownpass(tree, c);
        charuppass(tree, c);
    }
    // Everything prepare_countrans allocates is released back to this mark before the return.
    char* mark = losegis();
    counting k = prepare_countrans(c);
    for (int f = 0; f < k.n; ++f)
        for (int s = 0; s < k.n; ++s) {
            // Unordered changes cost one step, that is 100. The step costs of a Sankoff character
            // come before the additive distance, which makes a change from 1 to 4 cost 300.
            int32_t v = 100;
            if (f == s) v = 0;
            else if (r.sankoff) v = 100 * r.costs[f][s];
            else if (r.additive) v = 100 * (f > s ? f - s : s - f);
            k.cost[f * k.n + s] = v;
        }
    // Take two sister tips with states 0 and 1, unordered, counting 0 to 1. With '-' that change
    // costs 101 against 100 for the reverse, so the root gets 1 and the count is 0. Otherwise it
    // costs 99, the root gets 0 and the count is 1.
    int d = mode == '-' ? 1 : -1;
    for (int f = 0; f < k.n; ++f)
        for (int s = 0; s < k.n; ++s) {
            if (f == s) continue;
            // With the same single state on both sides, every change into or out of that state is
            // repriced, since no change could lead from it to itself.
            bool counted = same ? (from >> f & 1) || (from >> s & 1) : (from >> f & 1) && (to >> s & 1);
            if (counted) k.cost[f * k.n + s] += d;
        }
    tree_order T(tree);
    int top = trandownpass(T, k, root_states_of(c));
    std::vector<int> state(static_cast<size_t>(nodz), 0);
    tranuppass(tree, T, k, top, state);
    // Every chosen state must be among the node's most parsimonious states.
    // An additive character with two states present is optimized as a
    // two-state one, whose sets leave out the states between the two; they
    // can be most parsimonious too (at a node of two or four branches).
    for (int v : T.order) {
        if (v < nt) continue;
        // For an inner node this is the set left by the up pass, an independent result to hold the
        // Sankoff choice against.
        uint32_t final = cellof(v, c);
        int s = state[static_cast<size_t>(v)];
        if (final >> s & 1) continue;
        if (r.additive && !r.sankoff && final && s > lowest_state(final) && s < highest_state(final)) continue;
        char text[120];
        snprintf(text, sizeof text, "bak %x x %x", final, 1u << s);
        spewem(text);
        snprintf(text, sizeof text, "Error counting transformations, node %i char. %i", v, c);
        errmsg(text);
    }
    // Counts branches, not steps: an additive change from 1 to 3 adds one when 1 is in from and 3
    // is in to. The root is left out, having no ancestor.
    int count = 0;
    for (size_t i = 1; i < T.order.size(); ++i) {
        int v = T.order[i];
        if ((from >> state[static_cast<size_t>(tree[v])] & 1) && (to >> state[static_cast<size_t>(v)] & 1)) ++count;
    }
    loset(mark);
    return count;
}

namespace {

// One list of states into sets (one per character); 1 for "any". A name
// keeps only the characters that have a state so named. What was read is
// added to echo (when given).
int read_fromto(scope_flags_rec* chars, uint32_t* sets, std::string* echo)
{
    // Cleared first because every symbol group or name is added with an or.
    for (int c = 0; c < nc; ++c) sets[c] = 0;
    bool names = statenames != nullptr;
    auto say = [echo](const std::string& text) {
        if (echo) *echo += text;
    };
    // Switches off the characters lacking the name in chars itself, which both lists share. So two
    // names in brackets, or one in each list, leave only the characters that have both.
    auto by_name = [&](const char* word) {
        if (!statenames) errmsg("Character states undefined");
        bool any = false;
        for (int c = 0; c < nc; ++c) {
            if (chars[c] < 1) continue;
            bool found = false;
            for (int s = 0; s < maxstate && statenames[c]; ++s)
                if (statenames[c][s] && !namediff(statenames[c][s], word)) {
                    sets[c] |= 1u << s;
                    found = true;
                }
            if (!found) chars[c] = 0;
            else any = true;
        }
        if (!any) errmsg(word, "doesn't match any state name");
        say(std::string(word) + " ");
    };
    // Reads symbols up to a blank, ';' or ']' and gives the same states to every character. The
    // closing character is put back so that the caller still sees the end of its list.
    auto by_symbols = [&]() {
        uint32_t v = 0;
        std::string text;
        for (int ch = gtch(); ch != EOF && !isspace(ch) && ch != ';' && ch != ']'; ch = gtch()) {
            if (!tmpmask[static_cast<unsigned char>(ch)]) errmsg("Illegal state symbol:", std::string(1, static_cast<char>(ch)).c_str());
            v |= tmpmask[static_cast<unsigned char>(ch)];
            text += static_cast<char>(ch);
            text += ' ';
        }
        ungtch();
        for (int c = 0; c < nc; ++c) sets[c] |= v;
        say(text);
    };
    int c = gtnb();
    if (c == ';' || c == EOF) errmsg("Must give from/to");
    if (c == '?') {
        say("any ");
        return 1;
    }
    if (c == '[') {
        say("[ ");
        for (;;) {
            int p = gtnb();
            if (p == ']') break;
            if (p == ';' || p == EOF) errmsg("Must give from/to");
            // A '?' overrides whatever the brackets held before it. The rest is skipped up to ']',
            // but a ';' is put back because it ends the command.
            if (p == '?') {
                while ((p = gtch()) != ']' && p != ';' && p != EOF) {}
                if (p == ';') ungtch();
                say("any ] ");
                return 1;
            }
            ungtch();
            // A word starting with a digit is taken as symbols even when state names are defined.
            if (isdigit(p) || !names) by_symbols();
            else {
                rdcmd();
                by_name(cmdname);
            }
        }
        say("] ");
        return 0;
    }
    ungtch();
    if (isdigit(c) || !names) by_symbols();
    else {
        rdcmd();
        by_name(cmdname);
    }
    return 0;
}

// "Any": the states of each character outside the other list.
void complete_any(uint32_t* sets, const uint32_t* other)
{
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        uint32_t all = r.present;
        if (r.sankoff) {
            int top = highest_state_or_none(r.present);
            // A Sankoff character may have inner nodes in states no terminal shows, so all states
            // up to the highest present are taken. A highest state of 2 gives binary 111; 31 would
            // shift the only bit out, hence the separate case.
            all = top >= 31 ? 0xffffffffu : (2u << top) - 1;
        }
        int M = static_cast<int>(r.contmax);
        if (user_maxstate && M > 0) all = M >= 32 ? 0xffffffffu : (1u << M) - 1;
        // Removing the other list keeps the two sets apart, as countrans demands. States 1011
        // without 0010 leave 1001.
        sets[c] = all & ~other[c];
    }
}

// False when a set names a state beyond those of the character. An empty set passes, its highest
// state being -1.
bool possible(int c, uint32_t from, uint32_t to)
{
    int n = charcodes[c].nstates;
    return highest_state_or_none(from) < n && highest_state_or_none(to) < n;
}

} // namespace

// Without print, mode selects the bound and the sum over all chosen trees and characters is
// returned. With print, mode is not used: each report works out both bounds itself, and 0 is
// returned.
int dotrans(int print, int mode, int option)
{
    notreeerror();
    optmem();
    char* mark = losegis();
    scope_flags_rec* trees = read_tree_list();
    if (gtnb() != '/') errmsg("Use change trees / chars. / from to");
    scope_flags_rec* chars = read_char_list(true);
    bool other_kinds = false;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        // Continuous and landmark characters have no discrete states to count, so they are dropped
        // silently; the flag only serves to word the error when nothing else was chosen.
        if (r.cont || r.type == LANDMARK_TYPE) {
            other_kinds = true;
            chars[c] = 0;
        }
    }
    bool anychar = keep_chosen(chars, nc), anytree = keep_chosen(trees, trees_in_mem);
    if (!anytree) errmsg("No trees specified");
    if (!anychar) errmsg(other_kinds ? "No (discrete) character specified" : "No character specified");
    if (gtnb() != '/') errmsg("Use change trees / chars. / from to");
    uint32_t* xfrom = zlo_alloc<uint32_t>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    uint32_t* xto = zlo_alloc<uint32_t>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    // the echo is written once both lists are read, so that an error in
    // them is not printed on the echo's line
    std::string echo = "From ";
    int any_from = read_fromto(chars, xfrom, print ? &echo : nullptr);
    echo += "to ";
    int any_to = read_fromto(chars, xto, print ? &echo : nullptr);
    if (print) {
        tojoin(echo.c_str());
        spewout();
    }
    if (any_from && any_to) errmsg("Can't define both from and to as anything");
    // Has to wait until both lists are read, since each completed set depends on the other one.
    if (any_from) complete_any(xfrom, xto);
    if (any_to) complete_any(xto, xfrom);
    int total = 0;
    if (!print) {
        for (int i = 0; i < trees_in_mem; ++i)
            for (int c = 0; c < nc && trees[i]; ++c)
                if (chars[c]) total += countrans(mode, c, xfrom[c], xto[c], gettre(i));
        loset(mark);
        return total;
    }
    // Sized for the longer of the two uses, one value per character or one per tree.
    int* values = lo_alloc<int>(static_cast<uint32_t>((nc > trees_in_mem ? nc : trees_in_mem) + 1));
    if (option == '[') {
        int step = 1;
        // The table printer decides the next move: 0 stops, any other value is added to i. The
        // test for i >= 0 ends the loop if a step leads back before the first tree.
        for (int i = 0; i >= 0 && i < trees_in_mem; i += step) {
            step = 1;
            if (!trees[i]) continue;
            const short* tree = gettre(i);
            int low = 0, high = 0;
            for (int c = 0; c < nc; ++c) {
                values[c] = -1;
                if (!chars[c] || !possible(c, xfrom[c], xto[c])) continue;
                int a = countrans('-', c, xfrom[c], xto[c], tree), b = countrans('+', c, xfrom[c], xto[c], tree);
                low += a;
                high += b;
                // Least in the low 16 bits and most in the high ones, to be printed as a pair: 2
                // and 5 give 327682. The least count must therefore fit in 16 bits.
                values[c] = a | b << 16;
            }
            snprintf(tabletitle, sizeof tabletitle, "Tree %i, total min/max changes (%i-%i)", i, low, high);
            keep_setting<int> pairs(print_double_table, 1);
            keep_setting<int> by_char(ischartable, 1);
            step = printable(0, nc, values);
            if (!step) break;
        }
    } else if (option == ']') {
        for (int c = 0; c < nc; ++c) {
            if (!chars[c]) continue;
            if (!possible(c, xfrom[c], xto[c])) {
                myp("Char. %i, no such change possible\n", c);
                continue;
            }
            // The title gives the range over the chosen trees, the smallest least count and the
            // largest most count, whereas the report by tree sums over characters.
            int low = 0x7fffffff, high = 0;
            for (int i = 0; i < trees_in_mem; ++i) {
                values[i] = -1;
                if (!trees[i]) continue;
                const short* tree = gettre(i);
                int a = countrans('-', c, xfrom[c], xto[c], tree), b = countrans('+', c, xfrom[c], xto[c], tree);
                if (a < low) low = a;
                if (b > high) high = b;
                values[i] = a | b << 16;
            }
            if (cnamestag && charnames && charnames[c] && *charnames[c])
                snprintf(tabletitle, sizeof tabletitle, "Char %i (%.25s), min/max changes (%i-%i)", c, charnames[c], low, high);
            else snprintf(tabletitle, sizeof tabletitle, "Char %i, min/max changes (%i-%i)", c, low, high);
            keep_setting<int> pairs(print_double_table, 1);
            int step = printable(0, trees_in_mem, values);
            newln();
            if (!step) break;
        }
    } else {
        // First the least counts, then the most, each value being a tree's sum over the chosen
        // characters. Stopping after the first table also skips the second round of counting.
        for (int pass = 0; pass < 2; ++pass) {
            int used = 0;
            for (int i = 0; i < trees_in_mem; ++i) used += trees[i] != 0;
            int done = 0;
            for (int i = 0; i < trees_in_mem; ++i) {
                values[i] = -1;
                if (!trees[i]) continue;
                dildit(done++, used, "Counting");
                const short* tree = gettre(i);
                int sum = 0;
                for (int c = 0; c < nc; ++c)
                    if (chars[c]) sum += countrans(pass ? '+' : '-', c, xfrom[c], xto[c], tree);
                values[i] = sum;
            }
            erdil();
            snprintf(tabletitle, sizeof tabletitle, pass ? "Character change, max." : "Character change, min.");
            int step = printable(0, trees_in_mem, values);
            newln();
            if (!step) break;
        }
    }
    loset(mark);
    return 0;
}

void transcom()
{
    // Only peeked at, so that any other character stays in the input as the start of the tree
    // list.
    int option = peep();
    if (option == '[' || option == ']') gtnb();
    else option = 0;
    dotrans(1, 0, option);
}
