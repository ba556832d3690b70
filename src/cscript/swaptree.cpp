// swaptree: offers a script every SPR or TBR rearrangement of a tree, with
// the rearranged tree in place as tree T of the buffer, and adopts a
// rearrangement the script answers 2 to as the new starting point. One
// swapping at a time: the state is single.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "cscript/run.h"
#include "cscript/stdlibs.h"
#include "data/data_state.h"
#include "script/macro.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {
using tree_t = std::vector<short>;

std::vector<std::vector<int>> children_of(const tree_t& w)
{
    std::vector<std::vector<int>> ch(static_cast<size_t>(nodz));
    for (int i = 0; i < w[static_cast<size_t>(nt)]; ++i)
        if (i != nt && w[static_cast<size_t>(i)]) ch[static_cast<size_t>(w[static_cast<size_t>(i)])].push_back(i);
    return ch;
}

std::vector<int> breadth_first(const std::vector<std::vector<int>>& ch, int from, int skip)
{
    std::vector<int> list{from};
    for (size_t q = 0; q < list.size(); ++q)
        for (int d : ch[static_cast<size_t>(list[q])])
            if (d != skip) list.push_back(d);
    return list;
}

[[noreturn]] void unexpected() { errmsg("Unexpected error rearranging tree"); }

// The tree with the subtree of c, rerooted at r, moved to the branch above d
// (numbered as w; new nodes one past the highest). False when the move
// cannot be made (the clip would leave the root a single taxon) or gives
// the tree back.
bool build_move(const tree_t& w, int c, int r, int d, tree_t& out)
{
    out = w;
    int top = w[static_cast<size_t>(nt)];
    auto ch = children_of(w);
    auto par = [&](int n) { return static_cast<int>(out[static_cast<size_t>(n)]); };
    auto set = [&](int n, int a) { out[static_cast<size_t>(n)] = static_cast<short>(a); };
    auto fresh = [&] {
        if (top >= nodz) unexpected();
        return top++;
    };
    int p = w[static_cast<size_t>(c)];
    if (!p && c != nt) unexpected();
    // detach c: the joining node is p when p had two descendants
    int join;
    const std::vector<int>& sibs = ch[static_cast<size_t>(p)];
    if (sibs.size() == 2) {
        int s = sibs[0] == c ? sibs[1] : sibs[0];
        if (p != nt) {
            set(s, par(p));
            join = p;
        } else {
            // (the subtree back above s would be the tree itself)
            if (s < nt || d == s) return false;
            for (int g : ch[static_cast<size_t>(s)]) set(g, nt);
            join = s;
        }
    } else {
        join = fresh();
    }
    // reroot the clipped subtree at r: c's number becomes the node between r
    // and its former parent
    int sub = c;
    if (r != c) {
        std::vector<int> path{r};
        while (path.back() != c) {
            int a = w[static_cast<size_t>(path.back())];
            if (!a || path.back() == nt) unexpected();
            path.push_back(a);
        }
        size_t k = path.size() - 1;   // path[k] == c
        int below = path[k - 1];      // the child of c on the path
        std::vector<int> others;
        for (int g : ch[static_cast<size_t>(c)])
            if (g != below) others.push_back(g);
        if (k == 1) {
            // r is a child of c (a polytomy): a new node takes the others
            int y = fresh();
            for (int g : others) set(g, y);
            set(y, c);
            set(r, c);
        } else {
            set(r, c);
            set(path[1], c);
            for (size_t i = 2; i < k; ++i) set(path[i], path[i - 1]);
            if (others.size() == 1) {
                set(others[0], below);
            } else {
                int y = fresh();
                for (int g : others) set(g, y);
                set(y, below);
            }
        }
    }
    // the joining node takes d's place and holds d and the subtree
    set(join, par(d));
    set(d, join);
    set(sub, join);
    set(nt, top);
    return true;
}

tree_t canonical(tree_t t)
{
    reset_nodz(t.data(), nullptr);
    return t;
}

}  // namespace

static int x_swaptree(int count, char* funcname, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        int swaptype = a.empty() ? 0 : a[0];
        if (!funcname) script_fail("Name of user function to call can't be NULL");
        if (strlen(funcname) > 63) script_fail("Name of function too long; please redefine within 64 characters");
        CheckTreeNum(t);
        if (swaptype < 0 || swaptype > 2)
            script_fail("wrong argument\n\n   Swap type (=%i) must be 0-2:\n\n         0 (spr)\n         1 (spr "
                        "swapping outgroup)\n         2 (tbr)\n",
                        swaptype);
        if (doing_c_swap) script_fail("Sorry, cannot recurse swapping function");
        script_callable f = find_script_function(funcname);
        if (!domacros) macroonoff('=');
        doing_c_swap = 1;
        dP_percswap = 0;
        // The callback may run any command: what swapping holds (the tree's
        // size, the slot of tree t, which moves when the buffer is resized)
        // is checked and taken again after each call, never kept across it.
        const int data_sets_was = data_sets_laid_out, nt_was = nt, nodz_was = nodz;
        auto data_kept = [&] { return data_sets_laid_out == data_sets_was && nt == nt_was && nodz == nodz_was; };
        auto slot = [&] { return mem_tree[t]; };
        auto check_after_callback = [&] {
            if (!data_kept()) script_fail("Data changed while swapping tree %i (swapping ended)", t);
            if (t >= trees_in_mem) script_fail("Tree %i no longer in memory while swapping (swapping ended)", t);
        };
        tree_t w(slot(), slot() + nodz), base = canonical(w);
        int answer = 1, offered = 0;
        int pos = -1, counter = 0, largest = 0;
        auto put_back = [&] {
            tree_t final_tree = canonical(w);
            memcpy(slot(), final_tree.data(), sizeof(short) * static_cast<size_t>(nodz));
        };
        auto finish = [&] {
            put_back();
            wipetag(&opttag);
            wipetag(&schtag);
            doing_c_swap = 0;
        };
        try {
            while (counter < w[static_cast<size_t>(nt)]) {
                int top = w[static_cast<size_t>(nt)];
                pos = (pos + 1) % top;
                if (counter > largest) largest = counter;
                bool used = pos != nt && (pos > nt || w[static_cast<size_t>(pos)] != 0) &&
                            !(swaptype == 0 && pos == outgroup);
                if (!used) {
                    ++counter;
                    continue;
                }
                int c = pos;
                auto ch = children_of(w);
                std::vector<int> roots{c};
                if (swaptype == 2 && c > nt) {
                    std::vector<int> sub = breadth_first(ch, c, -1);
                    bool two = ch[static_cast<size_t>(c)].size() == 2;
                    for (size_t i = 1; i < sub.size(); ++i)
                        if (!(two && w[static_cast<size_t>(sub[i])] == c)) roots.push_back(sub[i]);
                }
                std::vector<int> dests = breadth_first(ch, nt, c);
                int kept_r = -1, kept_d = -1;
                bool stop = false;
                for (int r : roots) {
                    for (int d : dests) {
                        if (d == nt || d == w[static_cast<size_t>(c)]) continue;
                        if (swaptype == 0 && d == outgroup) continue;
                        tree_t moved;
                        if (!build_move(w, c, r, d, moved)) continue;
                        tree_t shown = canonical(moved);
                        if (shown == base) continue;
                        memcpy(slot(), shown.data(), sizeof(short) * static_cast<size_t>(nodz));
                        ++offered;
                        int args[3] = {c, r, d};
                        answer = call_script_ints(f, 3, args, answer);
                        check_after_callback();
                        if (answer == 0) {
                            counter = w[static_cast<size_t>(nt)];
                            stop = true;
                            break;
                        }
                        if (answer == 2) {
                            kept_r = r;
                            kept_d = d;
                            counter = -1;
                        }
                    }
                    if (stop) break;
                }
                dP_percswap = largest * 100.0 / w[static_cast<size_t>(nt)];
                push_platform_values();
                if (kept_r >= 0) {
                    tree_t moved;
                    build_move(w, c, kept_r, kept_d, moved);
                    w = moved;
                    base = canonical(w);
                }
                ++counter;
            }
        } catch (...) {
            // an error or interrupt in the callback: tree t goes back to the
            // tree reached so far, unless it is gone with its data
            doing_c_swap = 0;
            if (data_kept() && t < trees_in_mem) put_back();
            throw;
        }
        finish();
        return offered;
    });
}

static const xfunction_rec swap_rows[] = {
    {reinterpret_cast<const void*>(x_swaptree), "int swaptree(char*,int,...);",
     "int swaptree (char* funcname, int T, ... [ int swaptype ] )Offers every rearrangement of tree T (swaptype 0 SPR, "
     "1 SPR also\nmoving the outgroup, 2 TBR): tree T holds the rearranged tree\nwhile funcname(clip, root, "
     "destination) runs. An answer 2\nadopts the rearrangement, 0 stops. Returns the number offered",
     xargs::numbers, 2},
};

xfamily swap_functions() { return {swap_rows, static_cast<int>(std::size(swap_rows))}; }
