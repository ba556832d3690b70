// "dido begin": the job's name, its task count and hosts, the spawn options,
// the instructions the tasks run, the spawn itself and the division of the
// trees in memory among the tasks. Everything that can fail is checked before
// the first task starts; a failure after it kills the tasks already started,
// so that no job is left that the job table cannot reach.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "data/data.h"
#include "data/scopes.h"
#include "script/control_state.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/reader.h"
#include "shell/arena.h"
#include "shell/keep.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "search/pack/pack_state.h"
#include "search/strategy/sectors.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

// --- tree selections -------------------------------------------------------------------------

static void get_src_tree_list()
{
    // One flag per tree, and a positive value means selected. With no trees in memory nothing is
    // read, so count stays 0 and the call ends in the error below.
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (trees_in_mem) read_scope(flags, 0, trees_in_mem, "tree", nullptr);
    int count = 0;
    for (int t = 0; t < trees_in_mem; ++t) {
        if (flags[t] <= 0) continue;
        // Each selection owns one bit of srctrees, so selections may overlap. A tree named in the
        // first and the third selection ends with 1 | 4 = 5. distribute_trees tests these bits,
        // and the unsigned char limits a job to 8 selections.
        srctrees[t] |= static_cast<unsigned char>(1 << numtreesels);
        // Each new selection overwrites this, so it holds the lowest tree of the latest one. The
        // sector code cuts from it.
        if (!count++) first_tree_read = t;
    }
    if (!count) errmsg("P-VUK: no set of source trees specified for selection");
    // Only the size of the first selection is kept here, which is what single_sector_tree tests.
    if (!numtreesels) treepoolzero = count;
    ++numtreesels;
}


// The single tree that exclusive, single-node and diameter sectors are cut from.
static void single_sector_tree()
{
    // Call this only after get_src_tree_list, which sets treepoolzero. The test of the first
    // selection is enough because get_sector_options refuses these sector kinds once "trees" has
    // selected anything.
    if (treepoolzero != 1) errmsg("P-VUK: exclusive, single, and diameter sectors are cut\n       from a single tree: select one");
}

// "sectors": random sectors "S T", exclusive sectors "* N [list] T" (or with
// "-" for looser sizes), the sector of one node "! > X < Y N T", a diameter
// sector "d N X".
static void get_sector_options()
{
    if (actlandnc) errmsg("P-VUK: sorry, cannot do parallel sectorial searches for landmark data");
    if (do_pswap) errmsg("P-VUK: can't use \"swap\" and \"sector\" together");
    int c = peep();
    if (c != 'd' && numtreesels > 0) errmsg("P-VUK: can't do \"sectors\" (\"trees\" selected already)");
    if (!trees_in_mem) errmsg("P-VUK: \"sectors\" needs a tree to cut, but the tree-buffer is empty");
    // The diameter form reads no tree list of its own. Its trees come from "trees" options given
    // before or after it, which is why it is exempt from the test above and from the one in
    // get_spawn_options. Without such options distribute_trees falls back to all trees in memory.
    if (c == 'd') {
        gtnb();
        dido_dss_center = gtnu();
        dido_dss_diameter = gtnu();
        if (dido_dss_center < 0 || dido_dss_diameter < 1) errmsg("P-VUK: must specify centre node and diameter of the sector");
        if (numjobs != 1)
            warnem(pfmt("P-VUK: %i tasks specified, but only one sector selection\n       requested; will reset number of tasks to 1", numjobs));
        numjobs = 1;
        sector_value = 1;
        select_sectors = ss_diameter;
        return;
    }
    if (c == '!') {
        gtnb();
        // The two bounds may come in either order or be left out. A repeated one replaces the
        // earlier value.
        for (;;) {
            int d = peep();
            if (d == '>') {
                gtnb();
                addtopsectmin = gtnu();
            } else if (d == '<') {
                gtnb();
                addtopsectmax = gtnu();
            } else break;
        }
        // The node comes before the tree list in the input, and get_parcss needs first_tree_read,
        // so the node, the list and the single-tree test must stay in this order.
        int node = gtnu();
        get_src_tree_list();
        single_sector_tree();
        get_parcss(mem_tree[first_tree_read], node);
        warnem(pfmt("P-VUK: %i tasks specified, but a single sector selection\n       requested; will reset number of tasks to 1", numjobs));
        numjobs = 1;
        sector_value = node;
        select_sectors = ss_constrained;
        return;
    }
    if (c == '*' || c == '-') {
        xss_use_even_sizes = 1;
        // Any run of the two signs is accepted, and a single "-" anywhere in it turns even sizes
        // off.
        while (peep() == '*' || peep() == '-')
            if (gtnb() == '-') xss_use_even_sizes = 0;
        int n = gtnu();
        if (n < 2 || n > 64) errmsg("P-VUK: must specify number of sectors to create (2-64)");
        sector_value = n;
        select_sectors = ss_exclusive;
        sectorlist_given = 0;
        // With a list, only the flagged sectors are launched. For N = 6 with sectors 0, 2 and 5
        // flagged, sectorlist becomes 1,0,1,0,0,1, numjobs becomes 3, and original_numjobs keeps
        // the 6 sectors of the whole cut.
        if (peep() == '[') {
            gtnb();
            signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(n + 1));
            read_scope(flags, 0, n, "sector", nullptr, ']');
            if (gtnb() != ']') errmsg("P-VUK: missing closing bracket after sector list");
            int listed = 0;
            for (int k = 0; k < n; ++k) {
                sectorlist[k] = flags[k] > 0 ? 1 : 0;
                listed += sectorlist[k];
            }
            sectorlist_given = 1;
            original_numjobs = n;
            numjobs = listed;
        } else if (!xss_addroot) {
            // A negative numjobs means that no task count was typed, so it is replaced without a
            // warning. Under xss_addroot the typed count is kept instead, and get_spawn_options
            // compares it with the real number of sectors at the "=".
            if (numjobs >= 0 && numjobs != n)
                warnem(pfmt("P-VUK: %i tasks specified, but %i sector selections\n       requested; will reset number of tasks to %i", numjobs, n, n));
            numjobs = n;
        }
        get_src_tree_list();
        single_sector_tree();
        return;
    }
    // The task count is left alone here, as any number of tasks can draw random sectors. With nt =
    // 100 the accepted sizes run from 6 to 50.
    int size = gtnu();
    if (size <= 5 || size > nt / 2) myerr("P-VUK: must specify size of random sector (5 < S <= %i)", nt / 2);
    sector_value = size;
    select_sectors = ss_random;
    get_src_tree_list();
}

static void get_spawn_options(int again)
{
    // Reads options until "=", the only normal way out of the loop. A nonzero again means the
    // tasks are already running: "ram", "sectors" and "dskdata" are then refused, while "deltrees"
    // is accepted only in that case.
    const char* job = tmpjobname;
    for (;;) {
        int c = peep();
        if (c == '=') {
            gtnb();
            // This waits for the "=" because it needs the final sector settings and the tree in
            // first_tree_read. With xss_addroot set, the number of sectors made can differ from
            // the number asked for, and the task count must match what is made.
            if (select_sectors == ss_exclusive && !sectorlist_given && xss_addroot) {
                int count = calculate_sectors_to_launch(first_tree_read, sector_value, 1);
                if (count != numjobs)
                    myerr("P-VUK: current settings will create %i sectors (not %i),\n       but %i tasks will be spawned.  Use \"treeparts\" to\n       know how many tasks to spawn (or set \"sec:nochkroot\")",
                          count, sector_value, numjobs);
            }
            return;
        }
        if (c == '/') {
            gtnb();
            continue;
        }
        if (!rdcmd()) {
            char sym[2] = {static_cast<char>(c > 0 ? c : '?'), 0};
            myerr("P-VUK: unrecognized keyword for spawn options of job %s: %s", job, sym);
        }
        // brevcomp gives 0 for a match, hence the negation.
        auto is = [](const char* w) { return !brevcomp(cmdname, w); };
        if (is("ram") && !again) {
            // "x F" scales the present value of ramneeded, so chk_ramneeded has to run before the
            // options are read. Writing the test as !(f > 0) rejects a NaN as well as zero and
            // negative factors.
            if (peep() == 'x') {
                gtnb();
                double f = gtdouble();
                if (!(f > 0)) errmsg("Must give proportion of default RAM to use in slaves");
                ramneeded = static_cast<uint64_t>(static_cast<double>(ramneeded) * f);
                user_ram = ram_scaled;
            } else {
                int mb = gtnu();
                if (mb < 0) errmsg("P-VUK: must give RAM (in MBytes) for each slave");
                // Megabytes to bytes: 512 becomes 536870912. The widening to 64 bits comes before
                // the shift, so 4096 and above do not overflow an int.
                ramneeded = static_cast<uint64_t>(mb) << 20;
                user_ram = ram_given;
            }
        } else if (is("sectors") && !again) {
            get_sector_options();
        } else if (is("swap")) {
            if (select_sectors) errmsg("P-VUK: can't use \"swap\" and \"sector\" together");
            // do_pswap doubles as the mode: 1 for "-", 2 with no sign, 3 for "+". Zero is kept for
            // no swapping. Whether the tree number exists is tested later, in check_division and
            // distribute_trees.
            int mode = 2;
            if (peep() == '-' || peep() == '+') mode = gtnb() == '-' ? 1 : 3;
            int n = gtnu();
            if (n < 0) errmsg("P-VUK: must specify the tree to swap");
            do_pswap = mode;
            tree_to_pswap = n;
            wipeslavetrees = 1;
        } else if (is("trees")) {
            if (select_sectors && select_sectors != ss_diameter) errmsg("P-VUK: can't select \"trees\" (already selected \"sector\")");
            // "trees *" leaves numtreesels at 0, so its own flag has to be tested to refuse a
            // second "trees" after it. The opposite order is caught below by numtreesels > 0.
            if (distribute_tree_groups) errmsg("P-VUK: the option \"trees *\" must be used alone");
            if (peep() == '*') {
                gtnb();
                if (numtreesels > 0) errmsg("P-VUK: the option \"trees *\" must be used alone");
                distribute_tree_groups = 1;
                continue;
            }
            if (numtreesels >= MAXTREESELS) errmsg("P-VUK: cannot define more than 8 different tree selections");
            // An earlier "notrees" left -1 here. Counting has to start again from 0 because the
            // value is used as an array index and as a shift.
            if (numtreesels < 0) numtreesels = 0;
            if (peep() == '.') {
                gtnb();
                // -1 stands for no fixed number; distribute_trees turns it into an even share of
                // the selection.
                numtreesinsel[numtreesels] = -1;
            } else {
                int n = gtnu();
                if (n < 1) errmsg("P-VUK: the number of trees to send to slaves must be greater than 0");
                numtreesinsel[numtreesels] = n;
            }
            // This must follow the storing of the number, since get_src_tree_list advances
            // numtreesels to the next selection.
            get_src_tree_list();
        } else if (is("tgroups")) {
            slaves_get_treegroups = 1;
        } else if (is("notrees")) {
            // -1 differs from 0: when a job begins, 0 makes distribute_trees send all trees in
            // memory, while -1 makes it send none.
            numtreesels = -1;
            distribute_tree_groups = 0;
        } else if (is("dskdata") && !again) {
            use_disk_data = 1;
        } else if (is("deltrees") && again) {
            wipeslavetrees = 1;
        } else {
            myerr("P-VUK: unrecognized keyword for spawn options of job %s: %s", job, cmdname);
        }
    }
}

// --- the instructions ------------------------------------------------------------------------

static bool ends_with(const std::string& s, const char* w)
{
    size_t n = strlen(w);
    // The length is tested first because s.size() - n is unsigned and would wrap for a text
    // shorter than the word.
    return s.size() >= n && !s.compare(s.size() - n, n, w);
}

// A "runc !" block, copied as it stands up to the "!" that stands alone on
// its line (blanks before it dropped).
static void get_C_chunk(std::string& text)
{
    // The block must end in the same input that opened it. If the procedure level falls below this
    // value, that input ran out before the closing "!".
    int start_level = giveme_curproc_level();
    gtnb();
    text += "!";
    for (;;) {
        if (giveme_curproc_level() < start_level || end_of_input())
            errmsg("a \"runc !\" block must end with \"!\"");
        int c = truly_clean_gtch();
        if (c <= 0) errmsg("a \"runc !\" block must end with \"!\"");
        if (c == '!') {
            // Looks back over blanks already copied to see whether the "!" is the first visible
            // character of its line. In "if (a != b)" the character before it is not a line end,
            // so the "!" is copied as plain text and reading goes on.
            size_t k = text.size();
            while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
            if (k > 0 && (text[k - 1] == '\n' || text[k - 1] == '\r')) {
                text.resize(k);
                text += "!";
                return;
            }
        }
        text += static_cast<char>(c);
    }
}

int instruction_char(const char* at_end, bool& quoted)
{
    int c = clean_gtch();
    if (c <= 0 && end_of_input()) errmsg(at_end);
    quoted = false;
    // A quote is pushed back and read again with gtch instead of clean_gtch. The quoted mark tells
    // get_parallel_insts not to take the result for a blank or for the end of a keyword.
    if (c == '\'') {
        ungtch();
        c = gtch();
        quoted = true;
    }
    return c;
}

char* get_parallel_insts()
{
    ask("parallel");
    std::string text;
    // The job's own "begin" has been read already, so the count starts at 1. Nested "begin" and
    // "again" raise it and "return" lowers it, which lets the instructions of a task start jobs of
    // their own.
    int depth = 1;
    int prev = ' ';
    bool repetition = false;
    keep_setting<int> reading(reading_parallel_insts, 1);
    size_t last_return = 0;
    for (;;) {
        bool quoted;
        int c = instruction_char("P-VUK: found end of input before \"return\" in instructions", quoted);
        // A keyword is complete only when a character other than a lowercase letter follows it.
        // That character is not yet in text, so text still ends with the word.
        if (!quoted && depth > 0 && !islower(c)) {
            if (ends_with(text, "runc") && peep() == '!') {
                text += static_cast<char>(c);
                get_C_chunk(text);
                prev = '!';
                continue;
            }
            if (ends_with(text, "return")) {
                --depth;
                // Index of the first letter of the latest "return". For "mult; return" the size is
                // 12, so it is 6. The swap case below blanks everything before it.
                last_return = text.size() - 6;
            }
            else if (ends_with(text, "begin") || ends_with(text, "again")) ++depth;
        }
        // "..." counts only as the very first thing in the instructions. Under "again" it means
        // the same instructions once more, and reading stops at the next ";". In a new job it is
        // replaced by the text this task got from its own master, so a process that is not a slave
        // cannot use it.
        if (text == "..." && (c == ' ' || c == ';')) {
            repetition = true;
            if (!againing) {
                if (!iamslave) errmsg("P-VUK: cannot repeat instructions for master!");
                text = input_from_master ? input_from_master : "";
                repetition = false;
            }
        }
        bool blank = !quoted && static_cast<unsigned char>(c) <= ' ';
        // A run of blanks shrinks to one character, and a newline in the run wins over a space:
        // "a", two spaces, newline, space, "b" is stored as "a", newline, "b". As prev starts out
        // as a space, leading blanks vanish. A quoted character sets prev to 'x', so a blank after
        // it is kept.
        if (blank && static_cast<unsigned char>(prev) <= ' ') {
            if (c == '\n' && !text.empty()) text.back() = '\n';
        } else {
            text += static_cast<char>(c);
        }
        prev = quoted ? 'x' : c;
        // The ";" is already in text when the loop ends, so the last "return" keeps its
        // terminator.
        if ((depth <= 0 || repetition) && c == ';') break;
    }
    if (!repetition) text += ";;";
    // One byte is needed beyond the text for the closing zero. The separate test for less than 1
    // is needed because the unsigned subtraction wraps when macvailram() is 0.
    if (static_cast<size_t>(macvailram()) - 1 <= text.size() || macvailram() < 1)
        errmsg("P-VUK: not enough memory to send instructions\n       to slaves! (increase memory for macros)");
    // parallel swapping: the tasks only swap the tree and return
    if (do_pswap)
        for (size_t i = 0; i < last_return && i < text.size(); ++i) text[i] = ' ';
    char* copy = macloram(static_cast<long>(text.size()) + 1);
    memcpy(copy, text.c_str(), text.size() + 1);
    // Only the first copy sets this mark; later copies leave an existing one alone.
    if (!macrambackto) macrambackto = copy;
    // An empty text is how repetition is passed on: restart_slave then sends length 0 and no
    // instructions.
    if (againing && repetition) copy[0] = 0;
    // Cleared here on success only. When reading fails, the handler in restart_slave clears it.
    againing = 0;
    parallel_insts = copy;
    return copy;
}

// --- the division of the trees ---------------------------------------------------------------

static void fill_treelist(int* list)
{
    for (int t = 0; t < trees_in_mem; ++t) list[t] = t;
    for (int j = 0; j < trees_in_mem; ++j) {
        // Only swaps are made after the list is filled with 0, 1, 2 and so on, so each tree stays
        // in it exactly once whatever numbers are drawn.
        int r = riduda_rand() % trees_in_mem;
        int x = list[j];
        list[j] = list[r];
        list[r] = x;
    }
}

// The errors of the division, checked before any task is started.
static void check_division(int ntasks)
{
    if (do_pswap && tree_to_pswap >= trees_in_mem)
        myerr("P-VUK: cannot swap tree %i (only %i trees in memory)", tree_to_pswap, trees_in_mem);
    if (numtreesels < 0 || !trees_in_mem) return;
    // "trees *" gives task i the group i, so each task needs a group number below num_treegroups.
    if (distribute_tree_groups && num_treegroups < ntasks) errmsg("P-VUK: \"trees *\" : more tasks than tree groups!");
}

void distribute_trees(int ntasks)
{
    // Both arrays are set up before any early return, so that a job without trees has counts of 0
    // for its tasks. The counts must start at zero because they also serve as the next free
    // position in treesintask.
    numtreesintask = zlo_alloc<int>(static_cast<uint32_t>(ntasks + 1));
    treesintask = zlo_alloc<int*>(static_cast<uint32_t>(ntasks + 1));
    if (numtreesels < 0 && !do_pswap) return;
    // Swapping overrides all tree selections: each task gets the same single tree.
    if (do_pswap) {
        if (tree_to_pswap >= trees_in_mem)
            myerr("P-VUK: cannot swap tree %i (only %i trees in memory)", tree_to_pswap, trees_in_mem);
        for (int i = 0; i < ntasks; ++i) {
            treesintask[i] = lo_alloc<int>(1);
            treesintask[i][0] = tree_to_pswap;
            numtreesintask[i] = 1;
        }
        myp("Sending tree %i to all tasks, for parallel TBR\n", tree_to_pswap);
        return;
    }
    if (!trees_in_mem) {
        if (numtreesels > 0 || distribute_tree_groups) spewem("       No trees sent to tasks (no trees in memory)");
        return;
    }
    check_division(ntasks);
    // The groups of a tree are a bit set in 32-bit words. Task 37 looks at word 1, bit 5. A tree
    // in several groups goes to several tasks, so a task's list may need room for all trees.
    if (distribute_tree_groups) {
        bool empty = false;
        for (int i = 0; i < ntasks; ++i) {
            treesintask[i] = lo_alloc<int>(static_cast<uint32_t>(trees_in_mem + 1));
            for (int t = 0; t < trees_in_mem; ++t)
                if ((treegroup_of(t)[i / 32] >> (i % 32)) & 1) treesintask[i][numtreesintask[i]++] = t;
            if (!numtreesintask[i]) empty = true;
        }
        if (empty) warnem("P-VUK: \"trees*\": some tasks receive no trees");
        spewem("       Sending each slave task a group of trees");
        return;
    }
    // Nothing was selected, so all trees form selection 0, shared evenly among the tasks.
    if (!numtreesels) {
        for (int t = 0; t < trees_in_mem; ++t) srctrees[t] |= 1;
        numtreesinsel[0] = -1;
        numtreesels = 1;
    }
    int quota[MAXTREESELS] = {}, capacity = 0, members = 0;
    for (int s = 0; s < numtreesels; ++s) {
        int in = 0;
        for (int t = 0; t < trees_in_mem; ++t)
            if ((srctrees[t] >> s) & 1) ++in;
        // The even share is rounded up so that no tree need be left out: 10 trees for 4 tasks give
        // (10 + 3) / 4 = 3 each. A number given by the user is taken as it is.
        quota[s] = numtreesinsel[s] < 0 ? (in + ntasks - 1) / ntasks : numtreesinsel[s];
        capacity += quota[s];
    }
    for (int t = 0; t < trees_in_mem; ++t)
        if (srctrees[t]) ++members;
    // A task never holds the same tree twice, so it cannot hold more than the distinct trees
    // selected. Overlapping selections would otherwise ask for more than exist.
    if (capacity > members) capacity = members;
    int* counts = zlo_alloc<int>(static_cast<uint32_t>(ntasks * MAXTREESELS + 1));
    for (int i = 0; i < ntasks; ++i) treesintask[i] = lo_alloc<int>(static_cast<uint32_t>(capacity + 1));
    int* order = lo_alloc<int>(static_cast<uint32_t>(trees_in_mem + 1));
    randinit();
    int full = 0;
    // In one pass a tree goes to the first task that can take it, and later passes deal trees
    // again to tasks still short. With 3 trees and 2 tasks the share is 2: order 2,0,1 gives task
    // 0 trees 2 and 0 and task 1 tree 1. The next pass gives task 1 a second tree, and both are
    // full.
    while (full < ntasks) {
        fill_treelist(order);
        bool placed = false;
        for (int j = 0; j < trees_in_mem && full < ntasks; ++j) {
            int t = order[j];
            if (!srctrees[t]) continue;
            for (int i = 0; i < ntasks; ++i) {
                if (numtreesintask[i] >= capacity) continue;
                bool holds = false;
                for (int k = 0; k < numtreesintask[i]; ++k)
                    if (treesintask[i][k] == t) holds = true;
                if (holds) continue;
                // One selection below its quota is enough to accept the tree. It is then counted
                // in each selection it belongs to, so a tree shared by two selections uses up both
                // quotas.
                bool room = false;
                for (int s = 0; s < numtreesels; ++s)
                    if (((srctrees[t] >> s) & 1) && counts[i * MAXTREESELS + s] < quota[s]) room = true;
                if (!room) continue;
                treesintask[i][numtreesintask[i]++] = t;
                for (int s = 0; s < numtreesels; ++s)
                    if ((srctrees[t] >> s) & 1) ++counts[i * MAXTREESELS + s];
                if (numtreesintask[i] >= capacity) ++full;
                placed = true;
                break;
            }
        }
        // a pass over a whole random order that places nothing ends the division
        if (!placed) break;
    }
    if (select_sectors == ss_random) myp("       Sending each slave task sectors from a pool of %i trees\n", capacity);
    else myp("       Sending %i trees to each slave task\n", capacity);
}

// --- spawning --------------------------------------------------------------------------------

void report_spawn_errors(int spawned, int wanted, const char* host, const int* tids)
{
    if (spawned >= wanted) return;
    if (!host) {
        warnem(pfmt("spawned only %i of %i tasks", spawned, wanted));
        return;
    }
    // PVM puts an error code in the id array for each task it could not start, after the ids of
    // those started. The entry at index spawned is therefore the first failure.
    int code = tids[spawned > 0 ? spawned : 0];
    const char* why;
    if (code == pvm_no_file) why = "VUK is not found on host \"%s\"";
    else if (code == pvm_sys_err) why = "PVM daemon not responding in host \"%s\"";
    else why = "host \"%s\" may be out of memory or resources";
    std::string reason = pfmt(why, host);
    warnem(pfmt("spawned only %i of %i tasks: %s", spawned, wanted, reason.c_str()));
}

// Starts count tasks as flag and where say, their ids from tids on; returns
// the number started (a failure of the whole call starts none).
int spawn_tasks_as(const char* word, int flag, const char* where, int count, int* tids, const char* host)
{
    if (count <= 0) return 0;
    // The argument list needs writable characters, so the word is copied into a string that lives
    // until the call is over.
    std::string arg = word;
    char* argv[] = {arg.data(), nullptr};
    int r = pvm_transport->spawn(dabinname, argv, flag, where, count, tids);
    if (r < 0) {
        // The code of a failed call is passed as a one-element array with 0 spawned, so
        // report_spawn_errors finds it at index 0. The caller sees 0 and can simply add up the
        // results.
        int code = r;
        report_spawn_errors(0, count, host, &code);
        return 0;
    }
    if (r > count) r = count;
    report_spawn_errors(r, count, host, tids);
    return r;
}

static int spawn_tasks(int flag, const char* where, int count, int* tids, const char* host)
{
    return spawn_tasks_as("slaveproc", flag, where, count, tids, host);
}

static void read_job_name()
{
    int c = gtnb();
    if (isdigit(c)) errmsg("P-VUK: cannot name parallel jobs starting with a digit");
    size_t n = 0;
    // Characters beyond JOBNAMESIZE - 1 are read but dropped, so a long name is cut short and its
    // tail is not taken for the task count. The character that ends the name is pushed back for
    // the caller to examine.
    while (c > ' ' && c != '/' && c != '=' && c != ';') {
        if (n < JOBNAMESIZE - 1) tmpjobname[n++] = static_cast<char>(c);
        c = gtch();
    }
    ungtch();
    tmpjobname[n] = 0;
    if (!n) myerr("Expected a job name (found symbol \"%c\" instead)", c > 0 ? c : ' ');
}

static void too_many_tasks() { errmsg("P-VUK: sorry, cannot spawn more than", intvert(MAXTASKS), "together"); }

void begin_parallel_job()
{
    wipetag(&schtag);
    wipetag(&opttag);
    // Sets the default that "ram x F" multiplies, so it has to come before get_spawn_options.
    chk_ramneeded();
    slaves_get_treegroups = use_disk_data = do_pswap = 0;
    user_ram = ram_estimated;
    read_job_name();
    parallel_job_rec* job = nullptr;
    // The slot is only chosen here. It is marked active after tasks have started, so an error in
    // the options or instructions leaves it free.
    for (int j = 0; j < MAXJOBS && !job; ++j)
        if (!joblist[j].active) job = &joblist[j];
    if (!job) myerr("P-VUK: cannot run more than %i jobs at the same time!", MAXJOBS);
    select_sectors = numtreesels = distribute_tree_groups = againing = sectorlist_given = 0;
    first_tree_read = treepoolzero = 0;
    for (int& n : numtreesinsel) n = -1;
    srctrees = zlo_alloc<unsigned char>(static_cast<uint32_t>(trees_in_mem + 1));
    signed char* hosts = nullptr;
    int* load = nullptr;
    int use_load = 0;
    // Three forms are accepted after the name: "=" or "/" at once, a task count followed by
    // either, or a task count and a host list followed by either.
    int c = peep();
    if (c == '=' || c == '/') {
        // -1 marks a missing count, which the sector options may fill in. If they do not, the
        // default is one task for each host but one: 4 for 5 hosts, and 1 for a single host.
        numjobs = -1;
        gtnb();
        if (c == '/') get_spawn_options(0);
        if (numjobs < 0) numjobs = numhosts > 1 ? numhosts - 1 : 1;
    } else {
        numjobs = imacnu();
        if (numjobs > MAXTASKS) too_many_tasks();
        if (numjobs < 0) errmsg("P-VUK: expected a number of tasks, a host list, '=' or '/' for job", tmpjobname);
        c = peep();
        if (c == '=' || c == '/') {
            gtnb();
            if (c == '/') get_spawn_options(0);
        } else {
            hosts = zlo_alloc<signed char>(static_cast<uint32_t>(numhosts + 1));
            load = zlo_alloc<int>(static_cast<uint32_t>(numhosts + 1));
            int chosen = read_host_scope(hosts, load, &use_load);
            c = gtnb();
            if (c != '=' && c != '/') myerr("P-VUK: expected '=' or '/' after list of hosts for job %s", tmpjobname);
            if (c == '/') get_spawn_options(0);
            if (!chosen) myerr("P-VUK: no hosts in list for job %s", tmpjobname);
        }
    }
    get_parallel_insts();
    // the share of each host
    int* share = nullptr;
    if (hosts) {
        share = zlo_alloc<int>(static_cast<uint32_t>(numhosts + 1));
        int selected = 0;
        for (int h = 0; h < numhosts; ++h)
            if (hosts[h] > 0) ++selected;
        // When the host list carries loads, their sum decides the number of tasks, even over a
        // count typed or set by the sector options. A listed host with load 0 counts as 1.
        if (use_load) {
            long sum = 0;
            for (int h = 0; h < numhosts; ++h)
                if (hosts[h] > 0) sum += share[h] = load[h] ? load[h] : 1;
            if (sum > MAXTASKS) too_many_tasks();
            if (sum != numjobs) {
                warnem(pfmt("Total number of jobs doesn't equal sum of jobs in slaves\nNumber of jobs will be reset to the sum (%li)", sum));
                numjobs = static_cast<int>(sum);
            }
        } else {
            int k = 0;
            for (int h = 0; h < numhosts; ++h) {
                if (hosts[h] <= 0) continue;
                // The remainder goes to the first listed hosts: 7 tasks on 3 hosts are split 3, 2,
                // 2. A count of 0 with a host list means one task per listed host.
                share[h] = numjobs / selected + (k++ < numjobs % selected ? 1 : 0);
                if (!numjobs) share[h] = 1;
            }
            if (!numjobs) numjobs = selected;
        }
    }
    if (numjobs > MAXTASKS) too_many_tasks();
    check_division(numjobs);
    // the spawn
    memset(job, 0, sizeof *job);
    int started = 0;
    if (hosts) {
        for (int h = 0; h < numhosts; ++h)
            if (share[h] > 0)
                started += spawn_tasks(spawn_on_host, hostsinfo[h].name, share[h], job->tids + started, hostsinfo[h].name);
    } else if (numhosts < 2) {
        started = spawn_tasks(spawn_on_host, ".", numjobs, job->tids, hostsinfo[myhostnum].name);
    } else {
        started = spawn_tasks(spawn_elsewhere, iamslave ? mastername : ".", numjobs, job->tids, nullptr);
    }
    if (!started) myerr("P-VUK: couldn't spawn any jobs!\nMake sure that \"%s\" is copied onto the right directories", dabinname);
    // A partial start is not an error: the job goes on with the tasks it has, and only the exit
    // status shows the shortfall.
    last_exstatus = started == numjobs ? 1.0 : 0.0;
    job->active = 1;
    job->taxa = nt;
    strcpy(job->name, tmpjobname);
    // The number started, not the number wanted: code that walks job->tids relies on it to stay on
    // valid ids.
    job->tasks = started;
    job->hosts = numhosts;
    job->number = jobsdone++;
    job->start = static_cast<int64_t>(time(nullptr));
    job->kind = select_sectors;
    job->sectorlist = static_cast<unsigned char>(sectorlist_given);
    curjob = job;
    myp("P-VUK: Spawned job %s (%i tasks)%s\n", job->name, started,
        use_disk_data ? "\nNote: data will be read from disk, not transferred." : "");
    // The tasks are running from here on, so any failure has to kill them and free the slot before
    // the error is passed on. The trees are divided by the number started, and before the data is
    // sent.
    try {
        distribute_trees(started);
        send_data_to_slaves();
    } catch (...) {
        kill_job_tasks(*job);
        job->active = 0;
        throw;
    }
    if (select_sectors) {
        wipetag(&schtag);
        wipetag(&opttag);
    }
}

// --- "again": new instructions and trees for running tasks ---------------------------------

// The replacement-trees message (tag 7) of the k-th addressed task.
static void pack_replacement_trees(int k)
{
    // The order is fixed, as the receiver has to unpack the same sequence: swap mode, clustersize
    // only when swapping, tree count, group flag, wipe flag, then nodz shorts per tree, each
    // followed by its group words if the flag is 1.
    pk_int(do_pswap);
    if (do_pswap) pk_int(clustersize);
    int n = numtreesels < 0 || !numtreesintask ? 0 : numtreesintask[k];
    pk_int(n);
    bool groups = n && slaves_get_treegroups;
    pk_int(groups ? 1 : 0);
    pk_int(wipeslavetrees);
    for (int i = 0; i < n; ++i) {
        int t = treesintask[k][i];
        pk_shorts(mem_tree[t], nodz);
        if (groups) pk_uints(treegroup_of(t), treegroupcells);
    }
}

void restart_slave()
{
    parallel_job_rec& job = joblist[get_a_job_num()];
    // Here numtreesels = 0 means that no new trees are sent, unlike in begin_parallel_job, where
    // it stands for all trees in memory.
    numtreesels = distribute_tree_groups = use_disk_data = wipeslavetrees = do_pswap = select_sectors = 0;
    for (int& n : numtreesinsel) n = -1;
    srctrees = zlo_alloc<unsigned char>(static_cast<uint32_t>(trees_in_mem + 1));
    strcpy(tmpjobname, job.name);
    int* tids = lo_alloc<int>(static_cast<uint32_t>(job.tasks + 1));
    int count = 0;
    bool scope = false;
    int c = peep();
    // Without a list of tasks, all tasks of the job are addressed. tids is packed without gaps, so
    // index k below counts addressed tasks and not positions in job.tids.
    if (c != '=' && c != '/') {
        signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(job.tasks + 1));
        read_scope(flags, 0, job.tasks, "task", nullptr);
        for (int k = 0; k < job.tasks; ++k)
            if (flags[k] > 0) tids[count++] = job.tids[k];
        scope = true;
    } else {
        for (int k = 0; k < job.tasks; ++k) tids[count++] = job.tids[k];
    }
    // Must be set before get_parallel_insts, which otherwise treats "..." as the start of a new
    // job's instructions.
    againing = 1;
    c = gtnb();
    try {
        if (c == '/') {
            get_spawn_options(1);
            // A swap must address the job as a whole. Any task list is refused, even one that
            // names all the tasks.
            if (scope && do_pswap) errmsg("P-VUK: can't re-start a selection of slaves with \"swap\"");
        } else if (c != '=') {
            errmsg("P-VUK: \"again\": expected '=' or '/'");
        }
        get_parallel_insts();
    } catch (...) {
        againing = 0;
        throw;
    }
    bool selected = numtreesels > 0 || distribute_tree_groups;
    // A job with sectors or with another number of taxa cannot take the trees now in memory, but
    // its instructions can still be run again, so this warns and drops only the trees.
    if (selected && job.kind) {
        warnem(pfmt("P-VUK: cannot re-send trees to jobs with sectors\nJob %s will be restarted without sending trees", job.name));
        selected = false;
    } else if (selected && job.taxa != nt) {
        warnem(pfmt("P-VUK: cannot re-send trees to a job for different number of taxa\nJob %s (for %i taxa) will be restarted without sending trees",
                    job.name, job.taxa));
        selected = false;
    }
    if (!selected) numtreesels = distribute_tree_groups = 0;
    int length = static_cast<int>(strlen(parallel_insts));
    // The control message holds the rewind code, the length and the text without its closing zero.
    // After "..." the length is 0 and no text follows.
    pvm_transport->initsend(EncodType);
    pk_int(cw_rewind);
    pk_int(length);
    if (length > 0) pk_bytes(parallel_insts, length);
    pvm_transport->mcast(tids, count, tag_control);
    spewem(pfmt("P-VUK: starting again job %s", job.name));
    if (!selected && !do_pswap) {
        pvm_transport->initsend(EncodType);
        // The four zeros stand for the header that pack_replacement_trees writes when there is no
        // swap and no trees. As it is the same for all tasks, one multicast does.
        for (int i = 0; i < 4; ++i) pk_int(0);
        pvm_transport->mcast(tids, count, tag_start);
    } else {
        distribute_trees(count);
        for (int k = 0; k < count; ++k) {
            // Each task has its own trees, so the send buffer is cleared and packed afresh for
            // each of them.
            pvm_transport->initsend(EncodType);
            pack_replacement_trees(k);
            pvm_transport->send(tids[k], tag_start);
        }
    }
    if (do_pswap) {
        myp("NOTE: P-VUK: to re-start job %s in swapping mode, time will be reset\n", job.name);
        job.start = static_cast<int64_t>(time(nullptr));
    }
}
