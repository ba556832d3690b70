// Callbacks into script functions: travtree, iterrecs, combine and swaptree
// drive a loop and call a function of the script, named by the script, at
// each step; its answer steers the loop (0 stops). A function that returns
// nothing answers as the step before it did (1 at the start).
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/safemem.h"
#include "cscript/library_x.h"
#include "cscript/run.h"
#include "data/data.h"
#include "data/data_state.h"
#include "script/iterrecs.h"
#include "script/macro.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/shell_state.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {
// The named function, checked as every callback loop checks it.
script_callable callback(const char* name)
{
    // The null test has to come first, because strlen on the next line reads through the pointer.
    if (!name) script_fail("Name of user function to call can't be NULL");
    if (strlen(name) > 63) script_fail("Name of function too long; please redefine within 64 characters");
    return find_script_function(name);
}

// Leaves the setting alone when domacros is already nonzero. The loops call this after their
// argument checks, so a call refused by a check leaves macros as they were.
void macros_on()
{
    if (!domacros) macroonoff('=');
}

// The answer of one step.
struct step_callback {
    script_callable f;
    // Doubles as the fallback handed to call_script_ints, so one object has to serve a whole loop:
    // a copy taken midway would go on from its own last answer.
    int answer = 1;
    int call(int a)
    {
        answer = call_script_ints(f, 1, &a, answer);
        return answer;
    }
    int call(int a, int b, int c)
    {
        int args[3] = {a, b, c};
        answer = call_script_ints(f, 3, args, answer);
        return answer;
    }
};
}  // namespace

// --- travtree ------------------------------------------------------------------------------------

static int x_travtree(int count, char* travel, char* funcname, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    // The work sits in a lambda so that guarded can catch what the checks throw. The list is
    // started outside it, because va_start must name the last fixed parameter of the variadic
    // function itself.
    return guarded([&] {
        std::vector<int> nodes = optional_numbers(count, ap);
        va_end(ap);
        if (!travel) script_fail("Type of travel can't be NULL");
        step_callback s{callback(funcname)};
        CheckTreeNum(t);
        // The position in this table is the kind tested below: 0 to 2 walk up from a node, 3 and 4
        // go through mklist, 5 is "below", 6 "path" and 7 "des". From 4 on a node must be given,
        // so reordering the names changes both the walk and that rule.
        static const char* const kinds[] = {"up", "up+", "up-", "down", "down+", "below", "path", "des"};
        int kind = -1;
        for (int k = 0; k < 8; ++k)
            if (!strcmp(travel, kinds[k])) kind = k;
        if (kind < 0) script_fail("Unrecognized travel type: %s", travel);
        bool needs_node = kind >= 4;
        // Without a node the walk starts at nt, the root of every tree.
        int pivot = nt, second = -1;
        if (nodes.empty()) {
            if (needs_node) script_fail("must indicate tree node for travel");
        } else {
            CheckTreeNod(t, nodes[0]);
            pivot = nodes[0];
            if (nodes.size() == 1 && kind == 6) script_fail("for traveling \"path\", must indicate two nodes");
            if (nodes.size() >= 2) {
                if (kind != 6) script_fail("too many nodes indicated for travelling \"%s\"", travel);
                CheckTreeNod(t, nodes[1]);
                second = nodes[1];
            }
        }
        macros_on();
        // mksis leaves the first descendant and next sister of each node in the shared arrays lef
        // and sis. These and the tree itself are copied before the first callback, so that
        // whatever the script's function does to trees or to those arrays cannot change the walk
        // halfway.
        const short* tree = mem_tree[t];
        mksis(tree);
        std::vector<short> first(lef, lef + nodz), next(sis, sis + nodz);
        std::vector<short> tree_copy(tree, tree + nodz);
        int visited = 0;
        if (kind <= 2) {
            // The queue grows while it is read, so it is walked by index; push_back may move its
            // storage and would invalidate an iterator. Nodes come out level by level. If root 4
            // has descendants 0 and 5, and 5 has 1 and 2, then "up" with nt 4 calls the function
            // for 4 and 5 and returns 2.
            std::vector<int> queue{pivot};
            for (size_t q = 0; q < queue.size(); ++q) {
                int n = queue[q];
                ++visited;
                // For "up-" the starting node takes the answer 1 without a call, so its
                // descendants are still queued. It is counted in visited all the same.
                int answer = kind == 2 && q == 0 ? 1 : s.call(n);
                if (answer == 0) break;
                // Just the answer 1 goes on to the descendants; another nonzero answer, such as 2,
                // skips them while the rest of the queue continues. Terminals have nothing to
                // queue.
                if (answer != 1 || n < nt) continue;
                for (int d = first[static_cast<size_t>(n)]; d >= 0; d = next[static_cast<size_t>(d)])
                    if (kind == 1 || d >= nt) queue.push_back(d);
            }
            return visited;
        }
        std::vector<int> list;
        if (kind <= 4) {
            // The array from mklist is read backwards, which puts descendants before their
            // ancestors. "down" passes nt as the lower bound and "down+" passes 0, which lets the
            // terminals in.
            std::vector<short> l(static_cast<size_t>(nodz));
            int n = mklist(l.data(), tree_copy.data(), kind == 3 ? nt : 0, pivot);
            for (int i = n; i-- > 0;) list.push_back(l[static_cast<size_t>(i)]);
        } else if (kind == 5) {
            // Follows the ancestors from the given node, itself included, and ends after the root
            // has been added.
            for (int n = pivot;; n = tree_copy[static_cast<size_t>(n)]) {
                list.push_back(n);
                if (n == nt) break;
            }
        } else if (kind == 6) {
            // comnod is given two nodes and no tree, so the tree is put in the shared array anx
            // just before the call.
            for (int i = 0; i < nodz; ++i) anx[i] = tree_copy[static_cast<size_t>(i)];
            int c = comnod(pivot, second);
            for (int n = pivot; n != c; n = tree_copy[static_cast<size_t>(n)]) list.push_back(n);
            list.push_back(c);
            // The second half is collected from the far end and appended in reverse. With 0 under
            // 5, 3 under 6 and 6 under 5, the path from 0 to 3 has common node 5: list holds 0 and
            // 5, down holds 3 and 6, and the visit runs 0, 5, 6, 3.
            std::vector<int> down;
            for (int n = second; n != c; n = tree_copy[static_cast<size_t>(n)]) down.push_back(n);
            list.insert(list.end(), down.rbegin(), down.rend());
        } else {
            for (int d = first[static_cast<size_t>(pivot)]; d >= 0; d = next[static_cast<size_t>(d)]) list.push_back(d);
        }
        // In these forms every nonzero answer means go on; 2 has no special sense. The node whose
        // answer is 0 still counts as visited.
        for (int n : list) {
            ++visited;
            if (!s.call(n)) break;
        }
        return visited;
    });
}

// --- iterrecs ------------------------------------------------------------------------------------

namespace {
// The callback of the iteration, and the script's buffer it writes the
// next reconstruction into.
struct recs_call_state {
    step_callback s;
    double* values;
    size_t bytes;
};
// Points at the record of the x_iterrecs call now running, which lives on that call's stack, or is
// null when there is none. iterrecs_call needs it because the hook's own arguments carry neither
// the last answer nor the size of the buffer.
recs_call_state* recs_call = nullptr;

void iterrecs_call(double value, const char* fname, void*)
{
    // Taken before the function runs, since a nested iterrecs points recs_call at its own record.
    // It is null when the iteration was not begun by x_iterrecs; the fallback answer is then 1 and
    // no buffer is checked.
    recs_call_state* mine = recs_call;
    script_callable f = find_script_function(fname);
    // the function runs one level in, as a command block would: an iterrecs
    // it calls opens a level of its own (or is refused past the limit)
    int answer;
    {
        keep_setting<int> inner(curse_recs_level, curse_recs_level + 1);
        answer = call_script_real(f, value, mine ? mine->s.answer : 1);
    }
    recs_call = mine;
    if (mine) mine->s.answer = answer;
    // the function may have freed the buffer the next reconstruction goes into
    if (mine && answer) need_room("iterrecs", mine->values, mine->bytes);
    // The hook returns nothing, so clearing this flag is how an answer of 0 reaches the running
    // iteration.
    if (!answer) gkeep_reconstructing = 0;
}
}  // namespace

// Installs the hook through which an iteration reaches script functions; it has to run before the
// first iterrecs.
void callbacks_startup() { effect_iterrecs_C_call = iterrecs_call; }

static void x_iterrecs(int count, double* values, char* funcname, int t, int c, ...)
{
    va_list ap;
    va_start(ap, c);
    guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        if (!values) script_fail("Buffer for values can't be NULL");
        step_callback s{callback(funcname)};
        CheckTreeNum(t);
        CheckCharNum(c);
        // The options word decides what the later numbers mean, so it is read first; without it no
        // option is on.
        int options = a.size() > 0 ? a[0] : 0;
        int flags = 0, n = 0, d = 0;
        if (options & 1) flags |= RECS_FORCE;
        if ((options & 2) && (options & 4)) script_fail("Indicate a single type of random sample");
        if (options & 6) {
            if (a.size() < 2) script_fail("For a sample of reconstructions, you\nneed to specify sample size after options");
            if (a[1] < 1) script_fail("Sample size must be 1 or more");
            flags |= options & 2 ? RECS_SAMPLE : RECS_RANDOM;
            n = a[1];
        }
        if (options & 8) {
            // The increment follows the sample size when there is one. Options 10, 50, 5 give n 50
            // and d 5; options 8, 5 leave no sample, so the increment itself goes in n and d stays
            // 0.
            size_t at = options & 6 ? 2 : 1;
            if (a.size() <= at)
                script_fail(options & 6 ? "For incremental increases, you\nneed to specify increase after sample size"
                                        : "For incremental increases, you\nneed to specify increase after options");
            if (charcodes[c].type == LANDMARK_TYPE) script_fail("Character %i is a landmark configuration; can't reconstruct", c);
            if (charcodes[c].type != CONTINUOUS_TYPE)
                script_fail("Character %i is not continuous; can't reconstruct with increments", c);
            flags |= RECS_STEP;
            if (options & 6) d = a[at];
            else n = a[at];
        }
        // Landmark characters are refused whatever the options. The same test inside the branch
        // above lets them fail with this message before the test for continuous characters.
        if (charcodes[c].type == LANDMARK_TYPE) script_fail("Character %i is a landmark configuration; can't reconstruct", c);
        if (options & 16) flags |= RECS_DIFFS;
        // The root's slot of a stored tree holds its number of nodes, and the buffer takes one
        // double for each: 19 nodes need 152 bytes.
        const size_t bytes = count_bytes(static_cast<size_t>(mem_tree[t][nt]), sizeof(double));
        need_room("iterrecs", values, bytes);
        macros_on();
        recs_call_state mine{s, values, bytes};
        recs_call_state* outer = recs_call;
        recs_call = &mine;
        // mine dies with this frame, so the outer pointer must be put back on both ways out. On a
        // throw this happens before guarded jumps back to the script.
        try {
            effect_iterrecs(values, funcname, t, c, flags, n, d, nullptr);
        } catch (...) {
            recs_call = outer;
            throw;
        }
        recs_call = outer;
    });
}

// --- combine ------------------------------------------------------------------------------------

static double x_combine(int count, int* list, char* funcname, int num, int min, ...)
{
    va_list ap;
    va_start(ap, min);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        // Without a list no function is looked up and s.f stays unset; call is then false below,
        // so s is never run.
        step_callback s;
        if (list) s.f = callback(funcname);
        if (num < 1) script_fail("Number of elements must be 1 or more");
        // the lists below take a few ints per element: checked before they are made
        if (count_bytes(static_cast<size_t>(num), 3 * sizeof(int)) > SCRIPT_MEMORY_LIMIT)
            script_fail("Too many elements to combine (%i)", num);
        if (list) need_room("combine", list, count_bytes(static_cast<size_t>(num), sizeof(int)));
        // Without a maximum a single size is produced.
        int max = a.empty() ? min : a[0];
        std::vector<int> scratch;
        if (!list) {
            // The loops write through list in either case. num is at least 1 here, so a scratch
            // array that is not empty marks a call that just counts.
            scratch.resize(static_cast<size_t>(num));
            list = scratch.data();
        }
        // the count, exact: an int moved into a double every 1,000,000,000
        double total = 0;
        int produced = 0;
        // a count with no function to call runs on its own: it takes a stop
        // as a library call does, every million
        auto tick = [&] {
            // Keeps the int from overflowing: after 2,500,000,000 steps total is 2,000,000,000 and
            // produced is 500,000,000.
            if (++produced == 1000000000) {
                total += produced;
                produced = 0;
            }
            if (!(produced & 0xFFFFF)) poll_script_stop();
        };
        bool call = !scratch.size();
        // the function may free the list the next combination goes into
        const size_t bytes = count_bytes(static_cast<size_t>(num), sizeof(int));
        auto step = [&](int size) {
            int answer = s.call(size);
            if (answer) need_room("combine", list, bytes);
            return answer;
        };
        if (min < 0) {
            macros_on();
            // poly is a counter in which place i runs from 0 to num - 1 - i, so its settings
            // number num factorial, one for each permutation.
            std::vector<int> poly(static_cast<size_t>(num), 0), perm(static_cast<size_t>(num) + 1, 0);
            for (;;) {
                // Each permutation is built afresh by swapping place i with place i + poly[i], so
                // what the function writes in list does not disturb the order. For num 3 the list
                // runs 0 1 2, 0 2 1, 1 0 2, 1 2 0, 2 1 0, 2 0 1.
                for (int i = 0; i < num; ++i) perm[static_cast<size_t>(i)] = i + 1;
                for (int i = 0; i + 1 < num; ++i)
                    if (poly[static_cast<size_t>(i)] > 0)
                        std::swap(perm[static_cast<size_t>(i)], perm[static_cast<size_t>(i + poly[static_cast<size_t>(i)])]);
                for (int k = 0; k < num; ++k) list[k] = perm[static_cast<size_t>(k)] - 1;
                tick();
                if (call && !step(num)) break;
                // Adds one to the counter from the right: places at their limit go back to 0 and
                // the next one to the left goes up. Running off the left end means all are done.
                int i = num - 2;
                while (i >= 0 && poly[static_cast<size_t>(i)] == num - 1 - i) poly[static_cast<size_t>(i--)] = 0;
                if (i < 0) break;
                ++poly[static_cast<size_t>(i)];
            }
        } else {
            bool stop = false;
            // Sizes below 1 are raised to 1 and those above num are not tried. With min 0 and no
            // max the loop does not run and the result is 0.
            for (int size = min < 1 ? 1 : min; size <= max && size <= num && !stop; ++size) {
                for (int k = 0; k < size; ++k) list[k] = k;
                for (;;) {
                    tick();
                    if (call && !step(size)) {
                        stop = true;
                        break;
                    }
                    // Finds the rightmost element not yet at its highest value, num - size + k,
                    // raises it and lets the rest follow in sequence. For 2 of 4, after 0 3 the
                    // last place is full, so the first becomes 1 and the list 1 2; after 2 3 no
                    // place is left and the next size begins.
                    int k = size - 1;
                    while (k >= 0 && list[k] == num - size + k) --k;
                    if (k < 0) break;
                    ++list[k];
                    for (int j = k + 1; j < size; ++j) list[j] = list[j - 1] + 1;
                }
            }
        }
        return total + produced;
    });
}

// The cast drops the type, so nothing checks a prototype against its function. The prototypes
// leave out the leading count that these functions receive, and the last field is the number of
// fixed arguments the script writes before the optional ones.
static const xfunction_rec callback_rows[] = {
    {reinterpret_cast<const void*>(x_travtree), "int travtree(char*,char*,int,...);",
     "int travtree (char* travel, char* funcname, int T, ...[int N])Calls funcname(node) for the nodes of tree T, in "
     "the order travel:\n\"up\" (internal nodes from the root, or from N), \"up+\" (also\nterminals), \"up-\" (not "
     "N itself), \"down\" and \"down+\" (descendants\nbefore ancestors), \"below\" (N and its ancestors), \"path\" "
     "(from N\nto a second node), \"des\" (the descendants of N). An answer 0\nstops; 2 skips the descendants (\"up\" "
     "forms). Returns the nodes visited",
     xargs::numbers, 3},
    {reinterpret_cast<const void*>(x_iterrecs), "void iterrecs(double *,char*,int,int,...);",
     "void iterrecs (double* values, char* funcname, int T, int C,\n              ... [int options, int sample, int "
     "increment] )For every reconstruction of character C on tree T, writes the\nstate of each node into values and "
     "calls funcname(score).\nOptions (bits): 1 forced states from values, 2 random sample,\n4 random resolutions, 8 "
     "increment (continuous), 16 differences.\nAn answer 0 stops",
     xargs::numbers, 4},
    {reinterpret_cast<const void*>(x_combine), "double combine(int*,char*,int,int,...);",
     "double combine (int* list, char* funcname,\n                 int num, int min, ...[ int max ] )Calls "
     "funcname(size) for every combination of min to max of num\nelements (written in list), or for every "
     "permutation when min is\nnegative. An answer 0 stops. Returns the number produced",
     xargs::numbers, 4},
};

xfamily callback_functions() { return {callback_rows, static_cast<int>(std::size(callback_rows))}; }
