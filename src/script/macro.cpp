// The scripting memory block and the switch: "macro" lays the block out
// (file records, variable store, loop tables), hands memory out from its top
// and takes it back to marks kept per input file; "macreport". The sizes the
// layout takes are the language's own byte budget (8 bytes per pointer,
// 20 per dimension record, 176 per script input file), not the sizes of C++
// objects, so the reports and the limits do not depend on the platform.
#include "script/macro.h"
#include "script/swaploops.h"
#include "script/vars.h"
#include "data/symbols.h"
#include "script/correl.h"
#include "script/graphs.h"
#include "script/expr.h"
#include "script/hifile.h"
#include "script/maketable.h"
#include "script/recslevels.h"
#include "script/treevars.h"
#include "script/reader.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Carves one malloc'd block into fixed tables followed by a free area, and swaps the plain reader
// for the scripting one while that block exists. macroinit sizes the block with macro_min_ramsize,
// lets lay_out cut the tables, and only then sets domacros; macroonoff undoes this in reverse. The
// other routines share macro_loseg, the top: allocation raises it, while macloset and dename_above
// lower it to an earlier mark, so memory is released in last-in, first-out order. Maxvars,
// Maxloop, macprotmod's zero or nonzero state and macro_ramsize shape the layout, so the commands
// change them only while the language is off.
void (*close_script_files)() = [] {
    // This default closes nothing; it puts the count and the current index back to the values
    // lay_out starts with.
    numhifiles = 0;
    acthifile = -1;
};

constexpr long PTR_BUDGET = 8;            // bytes of the budget per pointer
constexpr long DIMS_BUDGET = 20;          // bytes of one var_dims_rec
constexpr long FREE_RESERVE = 1000;       // free area the smallest block keeps
constexpr long END_RESERVE = 16;          // bytes at the end never handed out

// Rounds up to a multiple of 8: 13 gives 16, while 16 and 0 stay as they are. A negative size must
// be refused before it gets here.
static long mac_round8(long n) { return (n + 7) & ~7L; }

// The block as the system allocator gave it; kept here so that a reset of
// the state rows (which forgets macmemseg) never leaks it.
struct free_deleter {
    // The block comes from malloc, so it has to go back through free and not through delete.
    void operator()(void* p) const { std::free(p); }
};
static std::unique_ptr<char, free_deleter> block_owner;

// Must add up the same pieces as lay_out, each rounded the same way; a table added in one place
// only makes the minimum size wrong. With Maxvars 1000, Maxloop 10, floats on and protection 0,
// the tables after the file records take 4000 + 440 + 8000 + 8000 = 20440 bytes; protection adds
// 1000 + 8000 + 20000.
long macro_layout_size()
{
    long v = Maxvars, l = Maxloop;
    long size = mac_round8(maxhifiles * static_cast<long>(HIFILE_BUDGET));
    if (macprotmod > 0) size += mac_round8(v) + mac_round8(v * PTR_BUDGET) + mac_round8(v * DIMS_BUDGET);
    size += mac_round8(v * 4);
    size += 3 * mac_round8(l * PTR_BUDGET) + 3 * mac_round8(l * 4) + mac_round8(l * PTR_BUDGET);
    size += mac_round8(v * (nofloats ? 4 : 8));
    size += mac_round8(v * PTR_BUDGET);
    return size;
}

long macro_min_ramsize() { return macro_layout_size() + FREE_RESERVE + END_RESERVE; }

// --- the allocator -----------------------------------------------------------------------

long macvailram() { return macro_ramend && macro_loseg ? macro_ramend - macro_loseg : 0; }

// The test uses the size asked for, not the rounded one, so the last odd bytes can still be handed
// out: with 13 bytes left, a request for 13 succeeds, and the top stops at macro_ramend instead of
// moving 16. The bytes are not cleared.
char* macloram(long n)
{
    if (n < 0 || n > macvailram()) errmsg("Not enough RAM allocated for macros");
    char* p = macro_loseg;
    long step = mac_round8(n);
    macro_loseg = step > macvailram() ? macro_ramend : macro_loseg + step;
    return p;
}

// Builds a table of row pointers followed by the rows. The whole need is checked before anything
// is taken, so a failure cannot leave the table without its rows. For 3 rows of 5 items 4 bytes
// wide, the pointers take 24 bytes and each 20-byte row takes 24, so 96 in all.
char** macloray(int rows, int width, int count)
{
    long row_bytes = static_cast<long>(width) * count;
    if (rows < 0 || row_bytes < 0) errmsg("Not enough RAM allocated for macros");
    long need = mac_round8(rows * PTR_BUDGET) + static_cast<long>(rows) * mac_round8(row_bytes);
    if (need > macvailram()) errmsg("Not enough RAM allocated for macros");
    char** table = reinterpret_cast<char**>(macloram(rows * PTR_BUDGET));
    for (int i = 0; i < rows; ++i) table[i] = macloram(row_bytes);
    return table;
}

char* maclomark() { return macro_loseg; }

// Releases everything from the mark up. The mark is first rounded up to 8, so that later pieces
// stay aligned: 1013 becomes 1016. A mark below the block, or one that rounds to above the top, is
// an error, so this call can never raise the top.
void macloset(char* mark)
{
    auto at = reinterpret_cast<uintptr_t>(mark);
    uintptr_t up = (at + 7) & ~uintptr_t{7};
    if (!macro_rambase || at < reinterpret_cast<uintptr_t>(macro_rambase) ||
        up > reinterpret_cast<uintptr_t>(macro_loseg))
        errmsg("Heap deallocation error in memory for Macros");
    macro_loseg = macro_rambase + (up - reinterpret_cast<uintptr_t>(macro_rambase));
}

// Tests against the end of the block, not the top, because callers such as copy_body write into
// the free area first and claim it with macloram once the length is known.
void chkram(const char* p)
{
    if (!macro_ramend || p >= macro_ramend) errmsg("Not enough RAM available to continue macros... ");
}

// While the language is off the caller gets null, which dename_above later treats as no mark at
// all.
char* macro_current_loseg() { return domacros ? macro_loseg : nullptr; }

// --- names -----------------------------------------------------------------------------------

int find_varname(const char* name)
{
    if (!domacros) return -1;
    // Searching backwards means that when two cells carry the same name, the one named last is
    // found.
    for (int i = num_defdvarnames - 1; i >= 0; --i) {
        int cell = defdvarnames[i];
        const char* n = usvarname[cell];
        if (n && !strcmp(n, name)) return cell;
    }
    return -1;
}

// The end address itself counts as inside, since the top may stand there when the block is full.
static bool in_block(const char* p) { return p && p >= macro_rambase && p <= macro_ramend; }

void dename_above(char* mark, int threshold)
{
    if (!domacros) return;
    // A mark from an earlier block, or above the top, is no address of this
    // one: the names to go are then those of the whole free area.
    char* from = in_block(mark) && mark >= macrostart_loseg ? mark : macrostart_loseg;
    // Keeps the final assignment from raising the top over memory that was never claimed.
    if (from > macro_loseg) from = macro_loseg;
    int kept = num_defdvarnames;
    int i = num_defdvarnames - 1;
    // The walk stops at the first cell below the threshold, even if earlier entries are above it.
    // With cells 0, 1, 5, 6 and threshold 5, only 6 and 5 are looked at.
    for (; i >= 0 && defdvarnames[i] >= threshold; --i) {
        int cell = defdvarnames[i];
        // A name stored below the mark outlives this release, so its cell keeps both name and list
        // entry.
        if (usvarname[cell] && usvarname[cell] >= from) {
            usvarname[cell] = nullptr;
            if (macprotmod > 0) varnumdims[cell] = 0;
            // No cell has a negative number, so -1 can mark the entry as dropped until the list is
            // closed up below.
            defdvarnames[i] = -1;
        }
    }
    // Closes the gaps in place, keeping the order that find_varname relies on. If 6 was dropped
    // and 5 kept in the example above, the list becomes 0, 1, 5 and the count 3.
    int out = i + 1;
    for (int j = i + 1; j < kept; ++j)
        if (defdvarnames[j] >= 0) defdvarnames[out++] = defdvarnames[j];
    num_defdvarnames = out;
    macro_loseg = from;
}

static void close_file_names()
{
    // "return" with "=" sets retain_current_variables around closeproc, so both the names and the
    // memory holding them survive the closing file.
    if (!domacros || retain_current_variables) return;
    dename_above(curproc ? curproc->var_mark : nullptr, addatvar);
}

// --- reports -------------------------------------------------------------------------------

void give_macroram()
{
    // Sizes are in units of 1000 bytes with one decimal, cut and not rounded: 12345 bytes print as
    // 12.3.
    long used = macro_loseg - macro_rambase, left = macro_ramend - macro_loseg;
    char line[128];
    snprintf(line, sizeof line, "Macros: %li.%li Kb in use, %li.%li Kb free\n", used / 1000, (used / 100) % 10,
             left / 1000, (left / 100) % 10);
    joinem(line);
}

void showmacram()
{
    // The end reserve is taken off so that the figure matches the one given to "macro [", which
    // block_size stores with those 16 bytes added.
    long s = static_cast<long>(macro_ramsize) - END_RESERVE;
    joinem("RAM for macros is ", intvert(s / 1000), " KBytes");
    if (domacros) {
        long left = macro_ramend - macro_loseg;
        long used = s - left < s ? s - left : s;
        long perc = s > 0 ? used * 100 / s : 0;
        joinem(" (", intvert(perc), "% is in use)");
    }
    joinem("\n");
}

// --- switching -------------------------------------------------------------------------------

// One piece of the layout: `bytes` of the budget from the top.
static char* piece(long bytes)
{
    if (macvailram() < bytes) errmsg("Not enough RAM allocated for macros");
    char* p = macro_loseg;
    macro_loseg += mac_round8(bytes);
    return p;
}

// Frees the block and nulls the pointers into it. macvailram then reports 0, and the routine also
// serves to clean up a layout that failed halfway.
static void release_block()
{
    block_owner.reset();
    macmemseg = nullptr;
    macro_rambase = macro_ramend = macro_loseg = macrostart_loseg = ramnovarnames = nullptr;
    hifiles = nullptr;
    varnumdims = nullptr;
    vardimis = nullptr;
    defdvarnames = nullptr;
    loopname = loopstart = loopreturn = endis = nullptr;
    loopend = loopstep = loopvalue = nullptr;
    usvar = nullptr;
    iusvar = nullptr;
    usvarname = nullptr;
}

// Cuts the tables in a fixed order and clears them, as malloc leaves the bytes undefined. The
// dimension tables exist only with protection above 0, and just one of usvar and iusvar is laid
// out, so other code must test the same settings before using them.
static void lay_out()
{
    long v = Maxvars, l = Maxloop;
    hifiles = piece(maxhifiles * static_cast<long>(HIFILE_BUDGET));
    memset(hifiles, 0, static_cast<size_t>(maxhifiles) * HIFILE_BUDGET);
    numhifiles = 0;
    acthifile = -1;
    if (macprotmod > 0) {
        varnumdims = reinterpret_cast<signed char*>(piece(v));
        vardimis = reinterpret_cast<var_dims_rec**>(piece(v * PTR_BUDGET));
        auto* records = reinterpret_cast<var_dims_rec*>(piece(v * DIMS_BUDGET));
        memset(varnumdims, 0, static_cast<size_t>(v));
        memset(records, 0, static_cast<size_t>(v * DIMS_BUDGET));
        // Each cell is bound to its own record once, so dropping a name only needs to zero
        // varnumdims.
        for (long i = 0; i < v; ++i) vardimis[i] = records + i;
    }
    defdvarnames = reinterpret_cast<int*>(piece(v * 4));
    memset(defdvarnames, 0, static_cast<size_t>(v * 4));
    loopname = reinterpret_cast<char**>(piece(l * PTR_BUDGET));
    loopstart = reinterpret_cast<char**>(piece(l * PTR_BUDGET));
    loopend = reinterpret_cast<int*>(piece(l * 4));
    loopstep = reinterpret_cast<int*>(piece(l * 4));
    loopvalue = reinterpret_cast<int*>(piece(l * 4));
    loopreturn = reinterpret_cast<char**>(piece(l * PTR_BUDGET));
    endis = reinterpret_cast<char**>(piece(l * PTR_BUDGET));
    for (long i = 0; i < l; ++i) {
        loopname[i] = loopstart[i] = loopreturn[i] = endis[i] = nullptr;
        loopend[i] = loopstep[i] = loopvalue[i] = 0;
    }
    if (nofloats) {
        iusvar = reinterpret_cast<int32_t*>(piece(v * 4));
        memset(iusvar, 0, static_cast<size_t>(v * 4));
    } else {
        usvar = reinterpret_cast<double*>(piece(v * 8));
        for (long i = 0; i < v; ++i) usvar[i] = 0;
    }
    usvarname = reinterpret_cast<char**>(piece(v * PTR_BUDGET));
    for (long i = 0; i < v; ++i) usvarname[i] = nullptr;
}

void macroinit()
{
    if (domacros) return;
    long need = macro_min_ramsize();
    // macro_ramsize is an int, so a larger need could not be stored in it.
    if (need > INT_MAX) errmsg("Allocation failure: not enough RAM available");
    // A size set too small by "macro [" is raised here without an error, and it stays raised.
    if (macro_ramsize < need) macro_ramsize = static_cast<int>(need);
    void* mem = std::malloc(static_cast<size_t>(macro_ramsize));
    if (!mem) errmsg("Allocation failure: not enough RAM available");
    // Ownership is taken before the layout, so an error thrown from there cannot lose the block.
    block_owner.reset(static_cast<char*>(mem));
    macmemseg = mem;
    auto at = reinterpret_cast<uintptr_t>(mem);
    // Moves the base up to a multiple of 8, by at most 7 bytes; the 1000 bytes of free area in the
    // minimum size absorb that loss.
    macro_rambase = static_cast<char*>(mem) + (((at + 7) & ~uintptr_t{7}) - at);
    macro_ramend = static_cast<char*>(mem) + macro_ramsize - END_RESERVE;
    macro_loseg = macro_rambase;
    try {
        lay_out();
    } catch (...) {
        release_block();
        throw;
    }
    // Everything below this address is tables; dename_above never takes the top lower than this.
    macrostart_loseg = ramnovarnames = macro_loseg;
    if (curproc) set_lovarnam(macro_loseg);
    // Set only after the layout has succeeded, so a failed switch-on leaves the language off and
    // the plain reader in place.
    domacros = 1;
    atloop = -1;
    num_defdvarnames = 0;
    highest_varname = 0;
    expansion_end = expansion_return = nullptr;
    gtch = macro_gtch;
    ungtch = macro_ungtch;
    spewem("Macro language is ON");
    give_macroram();
}

void macroonoff(int on)
{
    if (on) {
        macroinit();
        return;
    }
    // Open loops read from body copies inside the block, so releasing it now would pull the text
    // from under the reader.
    if (domacros && (atloop >= 0 || curse_recs_level > 0 || macroswapping))
        errmsg("Can't disconnect macros from within a loop!");
    spewem("Macro language is OFF");
    if (!domacros) return;
    // Has to come before release_block, because the file records lie in the block.
    close_script_files();
    // reading goes on from the text the scripting reader was in, never from
    // the substitution buffer, which the plain reader cannot leave
    if (expansion_end && input_at >= str_space && input_at < str_space + STR_SPACE) input_at = expansion_return;
    expansion_end = expansion_return = nullptr;
    release_block();
    domacros = 0;
    gtch = normal_gtch;
    ungtch = normal_ungtch;
}

static void turn_on_quietly()
{
    if (domacros) return;
    unsigned char was = silent;
    // Bit 4 is added to whatever was set, and the old value comes back on both paths, so an error
    // in macroinit does not leave it raised.
    silent = static_cast<unsigned char>(silent | 4);
    try {
        macroinit();
    } catch (...) {
        silent = was;
        throw;
    }
    silent = was;
}

// --- commands ---------------------------------------------------------------------------------

void full_name_check()
{
    // Has to run before anything more is read, since rdcmd and rdfilename put the next word into
    // cmdname too.
    if (strcmp(cmdname, current_command)) errmsg("Unknown command:", cmdname);
}

void script_checks()
{
    full_name_check();
    if (!domacros) errmsg(cmdname, "legal only when macros are enabled");
    notime();
}

// "*" K N: numbers of loop levels and of cells for the next switch-on.
static void loops_and_cells()
{
    if (peep() == ';') {
        spewem(intvert(Maxloop), "loops and", intvert(Maxvars), "user variables");
        return;
    }
    double k = macnu();
    // A missing second number becomes -1, which fails the test below and leaves Maxvars alone. In
    // the same way "0 500" keeps the loops and sets 500 cells.
    double n = peep() == ';' ? -1 : macnu();
    refuse_words_left();
    // The tables were cut for the old numbers, and Maxloop and Maxvars also serve as their bounds,
    // so they must not change while the block exists.
    if (domacros) {
        warnem("Numbers of loops/variables must be changed under \"macro-\"\nRequest to change numbers of "
               "loops/variables will be ignored");
    } else {
        if (k >= 1) Maxloop = to_int32(k);
        if (n >= 1) Maxvars = to_int32(n);
    }
    spewem(intvert(Maxloop), "loops and", intvert(Maxvars), "user variables");
}

// "[" N: the size of the block for the next switch-on, in units of 1000 bytes.
static void block_size()
{
    double n = macnu();
    if (!is_whole(n)) {
        // A fraction is accepted only when didparents is set, and is then cut towards zero: 12.7
        // becomes 12. Infinity and NaN are refused either way.
        if (!didparents || !std::isfinite(n)) errmsg("Expected integral number");
        n = std::trunc(n);
    }
    refuse_words_left();
    // A negative number is a request for the report, and it works with the language on or off.
    if (n < 0) {
        showmacram();
        return;
    }
    if (domacros) {
        warnem("RAM can be reset only with macros OFF (request will be ignored)");
        return;
    }
    // The largest n is 2147483, which gives 2147483016 bytes and still fits an int.
    if (n > (INT_MAX - END_RESERVE) / 1000) errmsg("RAM for macros must be below", intvert(INT_MAX / 1000), "KBytes");
    macro_ramsize = static_cast<int>(n) * 1000 + static_cast<int>(END_RESERVE);
}

static void protection()
{
    // Gives the "p" back so that rdcmd reads the whole word.
    ungtch();
    rdcmd();
    if (strcmp(cmdname, "prot")) errmsg("Found unexpected", cmdname);
    if (peep() != ';') {
        int n = imacnu();
        if (n < 0 || n > 2) errmsg("Protection level is 0-2");
        // Going between 0 and another level would need the dimension tables to appear or vanish in
        // a laid-out block. Moving between 1 and 2 is allowed at any time.
        if (domacros && (n == 0) != (macprotmod == 0)) errmsg("Protection must be set with macros turned off");
        refuse_words_left();
        macprotmod = n;
    }
    spewem("Protection mode for macros is", intvert(macprotmod));
}

void macrocom()
{
    full_name_check();
    notime();
    if (!domacros && (ss_recurse_level || jaking)) errmsg("Command \"macro\" cannot be run recursively");
    int c = gtnb();
    // "/" toggles: it becomes whichever switch reverses the present state.
    if (c == '/') c = domacros ? '-' : '=';
    // the switches take no argument: a word after one refuses the command
    // before the language is switched
    if (strchr("=-+!", c) && c) refuse_words_left();
    switch (c) {
    case '=':
        macroonoff(1);
        if (domacros) fill_antidnamask();
        break;
    case '-':
        macroonoff(0);
        if (!domacros) write_tables_to_arrays = 0;
        break;
    case '+':
        read_taxcharnames = 1;
        spewem("Reading taxon/character names as numbers in macros");
        break;
    case '!':
        read_taxcharnames = 0;
        spewem("Not reading taxon/character names in macros");
        break;
    case '*':
        loops_and_cells();
        break;
    case '[':
        block_size();
        break;
    case 'p':
        protection();
        break;
    case ';':
        // Leaves the ";" to be read again as the end of the command.
        ungtch();
        if (report_status) spewem(domacros ? "Macro language is ON" : "Macro language is OFF");
        if (domacros) give_macroram();
        break;
    default:
        break;
    }
}

void macroreportcom() { onoff_whole(&macroreport, "Macro reports"); }

// --- start-up -----------------------------------------------------------------------------------

static void error_display(int nested)
{
    // The error line goes first, while the loops are still open and the reading position is
    // unchanged; stop_loops then resets both.
    macro_errline(nested);
    stop_loops();
}

// Hooks take no argument, so this wrapper supplies level 0.
static void error_cleanup() { ramreset_after_curse_recs(0); }

// Only installs services and hooks; no block is allocated until macroinit runs. Breaks get
// stop_loops directly, while errors reach it through error_display.
void script_startup()
{
    vars_startup();
    turn_macros_on = turn_on_quietly;
    current_ram_loseg = macro_current_loseg;
    close_file_varnames = close_file_names;
    set_script_error_display(error_display);
    add_hook(on_error, error_cleanup);
    add_hook(on_break, stop_loops);
    set_macfloat_format(-1);
    hifile_startup();
    correl_startup();
    graphs_startup();
    maketable_startup();
    recslevels_startup();
    treevars_startup();
    swaploops_startup();
}
