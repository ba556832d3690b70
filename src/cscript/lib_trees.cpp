// Trees, lists and names for C scripts: gettree, settree (every node of a
// stored tree must reach the root), taxlist, treelist, charlist, collectable
// and name.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "cscript/safemem.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/data_state.h"
#include "parallel/parallel.h"
#include "parallel/parallel_state.h"
#include "landmarks/land_state.h"
#include "shell/blocks.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <vector>

// Moves data between script memory and the program: ancestor arrays into and out of the tree
// buffer, selections of taxa, trees and characters, table values, node tags and names. settree()
// writes to the buffer only after tree_sanity_check has passed the array. The selections and
// collectable() keep the script's own pointer, so that memory must stay in place until the script
// passes NULL or another array. collectable() also records the room of its array, which
// check_collected compares when a table arrives. tagtree() has to set up a tag tree before
// tagset() can write to its nodes.
static void check_data() { if (!datatag) script_fail("must read data before setting trees!"); }


// Picks the source tree by number: none for the last tree, -1 for the constraint tree, -2 for the
// tag tree. All nodz slots are copied, not just the nodes in use, so the script's array must have
// nodz ints whatever the size of the tree.
static int x_gettree(int count, int* save, ...)
{
    va_list ap;
    va_start(ap, save);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        const short* tree = nullptr;
        if (a.empty()) {
            if (!datatag || trees_in_mem <= 0) script_fail("no trees in memory");
            tree = mem_tree[trees_in_mem - 1];
        } else {
            int t = a[0];
            if (t < -2) script_fail("wrong tree number: %i", t);
            // Handled ahead of the test for trees in memory, because the tag tree is held apart
            // from the buffer and can be fetched when that is empty.
            if (t == -2) {
                if (!txtdatin || !txtr) script_fail("no tag-tree");
                tree = txtr;
            } else {
                if (!datatag || trees_in_mem <= 0) script_fail("no trees in memory");
                if (t >= trees_in_mem) script_fail("no tree number %i", t);
                if (t == -1) {
                    if (!consttag || !constree) script_fail("no constraint tree");
                    tree = constree;
                } else {
                    tree = mem_tree[t];
                }
            }
        }
        if (!save) script_fail("Buffer for tree can't be NULL");
        need_room("gettree", save, count_bytes(static_cast<size_t>(nodz), sizeof(int)));
        for (int i = 0; i < nodz; ++i) save[i] = tree[i];
        return 1;
    });
}

// The checks of a tree from a script; a tree in which some node does not
// reach the root (a cycle) is refused too.
static void tree_sanity_check(const int* source)
{
    check_data();
    if (!source) script_fail("Tree can't be NULL");
    // The checks below look only at the slots in use, but settree() copies nodz of them, so all
    // must be readable.
    need_to_read("settree", source, count_bytes(static_cast<size_t>(nodz), sizeof(int)));
    // Slot nt holds the number of nodes. With nt = 4, the array 4, 5, 6, 6, 7, 4, 5 has 7 nodes:
    // root 4 holds 0 and 5, node 5 holds 1 and 6, node 6 holds 2 and 3. The value bounds all loops
    // that follow, so its range is tested first.
    int r = source[nt];
    if (r <= nt || r > nodz) script_fail("wrong tree --ancestor of Ntax (=%i) must be %i-%i", nt, nt + 1, nodz - 1);
    std::vector<int> count(static_cast<size_t>(nodz), 0);
    for (int i = 0; i < r; ++i) {
        if (i == nt) continue;
        int a = source[i];
        if (i < nt) {
            // Ancestor 0 leaves a terminal out of the tree, so it adds to no node's count.
            // Internal nodes have no such way out: each number from nt + 1 to r - 1 must have an
            // ancestor.
            if (a == 0) continue;
            if (a < nt || a >= r)
                script_fail("wrong tree --ancestor of terminal %i\n     (=%s) must be %i-%i (0 to exclude from tree)", i,
                            taxname && taxname[i] ? taxname[i] : "", nt, r - 1);
        } else if (a < nt || a >= r) {
            script_fail("wrong tree --ancestor of node %i must be %i-%i", i, nt, r - 1);
        }
        // The ancestor is known to lie between nt and r - 1 by now, which makes it a valid index
        // here and in the climb at the end.
        ++count[static_cast<size_t>(a)];
    }
    for (int n = nt; n < r; ++n)
        if (count[static_cast<size_t>(n)] < 2)
            script_fail("wrong tree --node %i has %i descendants (minimum is 2)", n, count[static_cast<size_t>(n)]);
    // Counts and ranges alone let a loop through. With nt = 4, let taxa 0 and 1 go to 4, taxon 2
    // and node 6 to 5, and taxon 3 and node 5 to 6: all three nodes have two descendants, yet 5
    // and 6 only lead to each other. A climb that has not met the root after about r steps must be
    // going round, as there are fewer internal nodes than that. Terminals need no climb, since
    // their ancestors are covered.
    for (int i = nt + 1; i < r; ++i) {
        int steps = 0, at = i;
        while (at != nt && steps++ <= r) at = source[at];
        if (at != nt) script_fail("wrong tree --node %i does not lead to the root (cycle)", i);
    }
}

static int x_settree(int count, int* source, ...)
{
    va_list ap;
    va_start(ap, source);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        // Runs before anything is written, so a refused array leaves the buffer as it was.
        tree_sanity_check(source);
        int t;
        if (a.empty()) {
            if (trees_in_mem >= maxtrees) script_fail("can't add trees to tree-buffer");
            t = trees_in_mem;
        } else {
            t = a[0];
            if (t < 0) script_fail("invalid tree number: %i", t);
            // A given number can only replace an existing tree. Adding one is done by leaving the
            // number out, which keeps the buffer free of gaps.
            if (t >= trees_in_mem) script_fail("no tree number %i", t);
        }
        short* tree = mem_tree[t];
        for (int i = 0; i < nodz; ++i) tree[i] = static_cast<short>(source[i]);
        reset_nodz(tree, nullptr);
        // A new tree is counted only after its slots are filled. Replacing a tree leaves the count
        // alone.
        if (a.empty()) ++trees_in_mem;
        initVukPicoEnv();
        return 1;
    });
}

// Makes list the selection (null: off); the count of selected entries.
static int select_list(const char* fn, signed char* list, signed char*& target, int& use, int entries)
{
    // Readability is tested before the pointer is stored, so a refused list leaves the previous
    // selection in force.
    if (list && entries > 0) need_to_read(fn, list, static_cast<size_t>(entries));
    // The pointer is kept and the bytes are not copied, so later changes the script makes to its
    // array alter the selection without another call. The reference parameters let the three list
    // functions share this code for their own pointer and flag.
    target = list;
    use = list != nullptr;
    int n = 0;
    if (list)
        for (int i = 0; i < entries; ++i) n += list[i] != 0;
    return n;
}

static int x_taxlist(int count, char* list, ...)
{
    va_list ap;
    va_start(ap, list);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        // With a nonzero second argument the list has a byte for each of the nodz node slots;
        // otherwise it has one per taxon.
        int entries = !a.empty() && a[0] ? nodz : nt;
        return select_list("taxlist", reinterpret_cast<signed char*>(list), taxlist_from_pico, use_taxlist_from_pico, entries);
    });
}

static int x_treelist(char* list)
{
    return guarded([&] {
        // The list is checked and counted for the number of trees in memory at the time of the
        // call.
        return select_list("treelist", reinterpret_cast<signed char*>(list), treelist_from_pico, use_treelist_from_pico,
                           trees_in_mem);
    });
}

static int x_charlist(char* list)
{
    return guarded([&] {
        return select_list("charlist", reinterpret_cast<signed char*>(list), charlist_from_pico, use_charlist_from_pico, nc);
    });
}

// The room of the array collectable() was given, as the call saw it (with
// the size of an array it named): a table must fit both in that and in what
// is there when the table comes (the block may be freed since, the function
// that gave a local array may have returned).
static size_t collected_room = 0;

static void check_collected(int end)
{
    // end is the number of doubles the table needs from the start of the array; a negative one is
    // taken as none. Ten values need 80 bytes, so an array recorded with 64 is refused even if
    // more memory lies readable behind it.
    size_t bytes = count_bytes(static_cast<size_t>(end > 0 ? end : 0), sizeof(double));
    need_room("collectable", picoc_collectable, bytes);
    if (bytes > collected_room) script_fail("collectable: %zu bytes go past the end of the array", bytes);
}

// Installs the check as a hook, so that the code that fills tables can call it without depending
// on this library. It has to run before the first table is collected.
void collectable_startup() { check_collected_room = check_collected; }

static int x_collectable(double* save)
{
    return guarded([&] {
        picoc_collectable = save;
        save_tablevals_to_picoc = save != nullptr;
        // Measured now, while the script's array is certain to be the one meant; check_collected
        // compares against this later. With NULL the room is 0 and collecting is off.
        collected_room = save ? room_at(save).bytes : 0;
        return save_tablevals_to_picoc;
    });
}

static int x_tagtree(int t)
{
    return guarded([&] {
        // Comes before silent is changed, so a bad tree number leaves nothing to restore.
        CheckTreeNum(t);
        unsigned char silent_was = silent;
        silent = 7;
        // Builds the text of two ttag commands; for tree 3 it reads "ttag-;ttag*3;" followed by
        // the BLOCK_END character. The tag tree is thus set through the command interpreter and
        // not by writing to its arrays here.
        snprintf(xstring, XSTRING_SIZE, "ttag-;ttag*%i;%c", t, BLOCK_END);
        try {
            fake_cmd_loop_for_picoc(xstring);
        } catch (...) {
            // The old value is put back on failure as well as on success, or the program would
            // stay silent after a failed command. The exception then travels on to guarded().
            silent = silent_was;
            throw;
        }
        silent = silent_was;
        if (txtrmsg && txtr)
            for (int i = 0; i < txtr[nt]; ++i) txtrmsg[i][0] = 0;
        return 1;
    });
}

static int x_tagset(int n, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    return guarded([&] {
        size_t len = 0;
        // Makes the text empty for a NULL format, which leaves len at 0; the copy below then
        // writes just the terminating zero and so erases the tag.
        xstring[0] = 0;
        if (format) len = format_xstring(0, 0, format, ap);
        va_end(ap);
        if (!txtdatin || !txtr || !txtrmsg) script_fail("tag-tree not set; use \"tagtree()\"");
        if (n < 0 || n >= txtr[nt]) script_fail("no such node in tag-tree");
        // The tag and its terminating zero must fit in maxtxtsz bytes, so the longest text allowed
        // is maxtxtsz - 1 characters. Longer text is refused, not cut.
        if (len >= static_cast<size_t>(maxtxtsz)) script_fail("tag is too long");
        memcpy(txtrmsg[n], xstring, len + 1);
        return static_cast<int>(len);
    });
}

// Holds the result of name() after the call returns. There is one buffer for all calls, so a
// script must copy a name before asking for the next; two name() calls in one printf would both
// show the same text.
static char name_text[10000];

static char* x_name(int count, char* option, ...)
{
    va_list ap;
    va_start(ap, option);
    return guarded([&]() -> char* {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        if (!option) script_fail("unrecognized option for \"name()\"");
        std::string o = option;
        // Fetches the number for options that take exactly one, failing on none or several. It is
        // called at the start of those branches, so a wrong argument count is reported before
        // other problems.
        auto one = [&] {
            if (a.empty()) script_fail("too few arguments");
            if (a.size() > 1) script_fail("too many arguments");
            return a[0];
        };
        std::string out;
        // Bit n of defined tells whether group n exists. With defined = 5, groups 0 and 2 exist
        // and group 1 gives "undefined", as does a group without a name. n must be 0 to 31, since
        // a wider shift has no defined result; the callers see to that.
        auto group = [&](int n, uint32_t defined, const char* text) {
            return (defined >> n & 1) && text ? std::string(text) : std::string("undefined");
        };
        if (o == "dataset") {
            if (!a.empty()) script_fail("too many arguments");
            out = datatag ? dataname : "NULL";
        } else if (o == "state") {
            if (a.size() < 2) script_fail("too few arguments");
            if (a.size() > 2) script_fail("too many arguments");
            int c = a[0], st = a[1];
            CheckCharNum(c);
            bool land = is_configuration(c);
            // For a landmark character the "states" are its landmarks, so the upper limit is its
            // number of points and not nstates. If gnumrecs is not set the limit is 0 and any
            // number is refused.
            if (land) {
                int points = gnumrecs ? gnumrecs[goestoland[c]] : 0;
                if (st < 0 || st >= points) script_fail("no such landmark in character");
            } else if (st < 0 || st >= charcodes[c].nstates) {
                script_fail("no such state in character");
            }
            // Having passed the range test, st may still lie beyond the slots kept for names, so
            // that is tested before the read. A missing or empty name falls back to the number, as
            // in "State 2" or "Land. 2".
            const char* named = statenames && statenames[c] && st < state_name_slots(c) ? statenames[c][st] : nullptr;
            out = named && *named ? std::string(named) : (land ? "Land. " : "State ") + std::to_string(st);
        } else if (o == "taxon") {
            int n = one();
            if (!datatag || n < 0 || n >= nt) script_fail("wrong taxon number");
            out = taxname[n];
            if (max_namesize_on_output < 0) {
                // Cuts the name at the first '@' or run of four underscores, whichever comes
                // earlier. A mark that is not found gives npos, the largest value, so min picks
                // the other one. "Abc____Def@x" has them at 3 and 10 and becomes "Abc".
                size_t cut = std::min(out.find('@'), out.find("____"));
                if (cut != std::string::npos) out.resize(cut);
            }
        } else if (o == "character") {
            int n = one();
            if (!datatag || n < 0 || n >= nc) script_fail("wrong character number");
            out = charnames && charnames[n] ? charnames[n] : "Char. " + std::to_string(n);
        } else if (o == "block") {
            int n = one();
            // Block numbers run from 0 up to and including nblocks.
            if (n < 0 || n > nblocks) script_fail("no block %i defined (only %i blocks)", n, nblocks);
            out = blockname && blockname[n] && *blockname[n] ? blockname[n] : "Block " + std::to_string(n);
        } else if (o == "agroup") {
            int n = one();
            if (n < 0 || n > 31) script_fail("Cannot have more than 32 groups of taxa");
            CheckDataLoaded();
            out = group(n, taxgroupdef, taxgroupname ? taxgroupname[n] : nullptr);
        } else if (o == "tgroup") {
            int n = one();
            if (n < 0 || n >= num_treegroups) script_fail("Cannot have that many groups of taxa");
            // The groups are kept 32 to a word: group 37 is bit 5 of word 1. The name is looked up
            // by the full number, and the words are read only if tree groups are available.
            out = treegroup_available() ? group(n % 32, treegroupdef[n / 32], treegroupname_of(n)) : "undefined";
        } else if (o == "xgroup") {
            int n = one();
            if (n < 0 || n > 31) script_fail("Cannot have more than 32 groups of characters");
            out = group(n, chargroupdef, chargroupname ? chargroupname[n] : nullptr);
        } else if (o == "host") {
            const char* h = giveme_a_host_name(one());
            out = h ? h : "";
        } else if (o == "hgroup") {
            // Turning the number unsigned makes a negative one very large, so the single test
            // below refuses both ends. A group that is not defined gives an empty name here, not
            // "undefined".
            unsigned n = static_cast<unsigned>(one());
            if (n > 31) script_fail("Wrong host number (must be 0-31)");
            if ((hostgroupdef >> n & 1) && hostgroupname && hostgroupname[n]) out = hostgroupname[n];
        } else if (o == "bitset") {
            // Lists the set bits as state symbols, lowest first: 0 to 9, then A to V for bits 10
            // to 31. The value 1029 has bits 0, 2 and 10 and gives "02A". Being unsigned, a
            // negative number works as a full 32-bit set, and 0 gives an empty string.
            unsigned n = static_cast<unsigned>(one());
            for (int j = 0; j < 32; ++j)
                if (n & (1u << j)) out += static_cast<char>(j < 10 ? '0' + j : 'A' + j - 10);
        } else if (o == "dnabitset") {
            int n = one();
            if (n < 0 || n > 15) script_fail("A dna bit-set cannot exceed 15!");
            // The empty set is left as an empty string; sets 1 to 15 give one character.
            if (n) out = std::string(1, antidnamask[n]);
        } else if (o == "taxonomy") {
            int n = one();
            if (!allow_taxonomy) script_fail("Taxonomy is not enabled");
            if (!datatag || !have_taxonomy()) script_fail("Cannot refer to taxonomy before reading matrix");
            // The taxonomy is stored like the other trees, so its slot nt is the number of nodes
            // and bounds n. The test for a taxonomy has to come first, since this reads its array.
            if (n < 0 || n >= taxonomy_tree[nt]) script_fail("No such group in taxonomy");
            out = taxonomy_names && taxonomy_names[n] ? taxonomy_names[n] : "";
        } else if (o == "ttag") {
            int n = one();
            // Without a tag tree the result is an empty string and not an error, though exactly
            // one number must still be given.
            if (txtdatin && txtr && txtrmsg) {
                if (n < 0 || n >= txtr[nt]) script_fail("No such node in tagged tree");
                out = txtrmsg[n];
            }
        } else {
            script_fail("unrecognized option for \"name()\"");
        }
        // Copies the result out of a string that ends with this call. Text of 10000 characters or
        // more is cut to fit, with the terminating zero kept.
        snprintf(name_text, sizeof name_text, "%s", out.c_str());
        return name_text;
    });
}

// Laid out like the rows of the topology functions. tagset() is the one marked printf_like: its
// extra arguments follow a format string, so it takes no hidden count, and its 2 covers the node
// and the format. The declarations must match the functions by hand here too.
static const xfunction_rec tree_rows[] = {
    {reinterpret_cast<const void*>(x_gettree), "int gettree(int*,...);",
     "int gettree (int* save, ... [int T] )Copies tree T (the last tree without T; -1 the constraint tree,\n-2 the "
     "tag tree) into save, an array of nnodes ints; returns 1",
     xargs::numbers, 1},
    {reinterpret_cast<const void*>(x_settree), "int settree(int*,...);",
     "int settree (int* source, ... [int T] )Stores the tree in source (an array of ancestors) as tree T,\nor as a "
     "new last tree without T; returns 1",
     xargs::numbers, 1},
    {reinterpret_cast<const void*>(x_tagtree), "int tagtree(int);",
     "int tagtree (int T)Makes tree T the tag tree, with all tags empty; returns 1", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_tagset), "int tagset(int,char*,...);",
     "int tagset (int N, char* format, ...)Sets the tag of node N of the tag tree to the formatted text\n(NULL "
     "erases it); returns the length of the tag",
     xargs::printf_like, 2},
    {reinterpret_cast<const void*>(x_taxlist), "int taxlist(char*, ...);",
     "int taxlist (char* list, ... [int use_htus] )Commands take their taxon lists from list (one byte per taxon,\n"
     "nonzero selected; with use_htus one per node); NULL stops it.\nReturns the number selected",
     xargs::numbers, 1},
    {reinterpret_cast<const void*>(x_treelist), "int treelist(char*);",
     "int treelist (char* list)Commands take their tree lists from list (one byte per tree);\nNULL stops it. Returns "
     "the number selected",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_charlist), "int charlist(char*);",
     "int charlist (char* list)Commands take their character lists from list (one byte per\ncharacter); NULL stops "
     "it. Returns the number selected",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_collectable), "int collectable(double*);",
     "int collectable (double* save)Values of printed tables are copied into save; NULL stops it",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_name), "char* name(char*,...);",
     "char* name (char* option, ... [int number])Name of: \"dataset\", \"state\" C S, \"taxon\" N, \"character\" N,\n"
     "\"block\" N, \"agroup\" N, \"tgroup\" N, \"xgroup\" N, \"host\" N, \"hgroup\" N,\n\"bitset\" N, "
     "\"dnabitset\" N, \"taxonomy\" N or \"ttag\" N",
     xargs::numbers, 1},
};

xfamily tree_functions() { return {tree_rows, static_cast<int>(std::size(tree_rows))}; }
