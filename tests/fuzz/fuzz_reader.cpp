// One libFuzzer harness per reader, chosen by the name the program is run
// under: fuzz_NAME, where NAME is a row of the table below (the build makes one
// program and a link fuzz_NAME to it for each row). Each input is written to
// a file in a private work folder and read by one reader, in a fresh program
// state; then two searches run in a row on what was read, since some faults
// show only when a second search meets what the first one left behind.
//
// Readers are called directly on a file record, not through the command loop:
// once a reader is done nothing else of the input is read as commands. The
// "commands" harness is the exception: its input is a command file run by the
// loop, and an input that names a command reaching outside the work folder
// (shell, directories, log and tree files, exports, memory size, waiting for
// keys) is skipped whole; a script it turns on runs under the guard described
// below. The "script" harness runs its input the same way
// with the scripting language on, a data set and three trees read first, in a
// work folder holding a copy of the script cases' data files; a guard on the
// scripting reader ends scripts that run on past their budget.
#include "command_words.h"
#include "data/fasta.h"
#include "trees/newick.h"
#include "data/nexus.h"
#include "data/reader.h"
#include "program/startup.h"
#include "script/reader.h"
#include "script/recslevels.h"
#include "script/treevars.h"
#include "shell/hooks.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/cmdfiles.h"
#include "shell/commands.h"
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "trees/treeread.h"
#include "trees/trees_state.h"
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A data set for the readers of trees and commands: 8 taxa, 10 characters.
constexpr const char* kEightTaxa =
    "xread 10 8\n"
    "t0 0000000000\nt1 1100000000\nt2 1111000000\nt3 1111110000\n"
    "t4 1111111100\nt5 1111111111\nt6 0011001100\nt7 0101010101\n;\n";
// The scripting language on, then the data set and three trees (a comb, a
// tree with a pair of pairs, a bush) for the tree and character commands.
constexpr const char* kScriptStart =
    "macro=;\n"
    "xread 10 8\n"
    "t0 0000000000\nt1 1100000000\nt2 1111000000\nt3 1111110000\n"
    "t4 1111111100\nt5 1111111111\nt6 0011001100\nt7 0101010101\n;\n"
    "tread (0 (1 (2 (3 (4 (5 (6 7)))))))*(0 ((1 2) (3 4)) (5 (6 7)))*(0 1 2 3 4 5 6 7);\n";
constexpr const char* kSearchTwice = "mult = tbr hold 10 replications 2; bbreak = spr;";
constexpr const char* kSwapTwice = "bbreak = tbr; mult = replications 1 hold 5;";

void read_matrix_file() { xreadcom(); }
void read_tree_file() { treadcom(); }
void read_fasta() { read_fasta_file(0); }

// The NEXUS reader starts behind the "#NEXUS" line that "procedure" looked at.
void read_nexus()
{
    for (int i = 0; i < 7; ++i) gtch();
    importcom();
}

struct harness {
    const char* name;
    const char* file;                     // the input is written here
    const char* prefix;                   // written before the input when it does not start with it
    const char* before;                   // commands run first (a data set), or null
    void (*read)();                       // the reader, on the file as the current record; null: see run
    const char* run;                      // commands that read the file, when read is null
    const char* after;                    // the two searches
};

const harness kHarnesses[] = {
    {"xread", "in.xread", nullptr, nullptr, read_matrix_file, nullptr, kSearchTwice},
    {"nexus", "in.nex", "#NEXUS\n", nullptr, read_nexus, nullptr, kSearchTwice},
    {"fasta", "in.fas", nullptr, nullptr, read_fasta, nullptr, kSearchTwice},
    {"newick", "in.tre", nullptr, kEightTaxa, nullptr, "procedure [in.tre;", kSwapTwice},
    {"tread", "in.tre", nullptr, kEightTaxa, read_tree_file, nullptr, kSwapTwice},
    {"compact", "in_compact.tre", nullptr, kEightTaxa, nullptr, "shortread in_compact.tre;", kSwapTwice},
    {"commands", "in.vuk", nullptr, kEightTaxa, nullptr, "procedure in.vuk;", kSearchTwice},
    {"script", "in.vuk", nullptr, kScriptStart, nullptr, "procedure in.vuk;", kSwapTwice},
};

bool runs_commands(const harness& h) { return !strcmp(h.name, "commands") || !strcmp(h.name, "script"); }
bool is_script(const harness& h) { return !strcmp(h.name, "script"); }

const harness* chosen = nullptr;

// Commands a fuzzed command file may not name: they run the shell, leave the
// work folder, write files, resize memory, wait for keys, change the seed or
// start processes on a virtual machine.
constexpr const char* kRefused[] = {"system", "cdir", "log", "svtxt", "tsave", "export", "rdir", "mxram",
                                    "bground", "slaveproc", "txtsize", "pause", "view", "warn", "cls",
                                    "goto", "rseed", "timeout", "break", "mxproc", "dido"};

// With the scripting language on, "goto" stays (its files are in the work
// folder like any other); "chkbreak" waits for a key, "curwd" gives the path
// of the work folder.
constexpr const char* kRefusedInScripts[] = {"chkbreak", "curwd"};

bool refused_row(int row)
{
    for (const char* name : kRefused)
        if (!strcmp(cmdtable[row].name, name)) return !is_script(*chosen) || strcmp(name, "goto");
    return false;
}

// A '/' that may start a path out of the work folder: a name, a pattern or a
// substitution after it ("forfiles /*", "hifile open /x", "proc /$x"). A
// comment opens with "/*" and a blank; division and "last tree" are followed
// by digits, quotes, brackets, blanks or ';'.
bool path_from_root(const std::string& text, size_t at)
{
    char next = at + 1 < text.size() ? text[at + 1] : ' ';
    if (next == '*') {
        char after = at + 2 < text.size() ? text[at + 2] : ' ';
        return !isspace(static_cast<unsigned char>(after));
    }
    return isalpha(static_cast<unsigned char>(next)) || strchr("._~?[-$%#&\\", next) != nullptr;
}

// Every word of letters is looked up as a command would be; paths that leave
// the work folder are refused too.
bool safe_commands(const std::string& text)
{
    for (const char* bad : {"..", "~", "/dev", "/proc", "/sys"})
        if (text.find(bad) != std::string::npos) return false;
    if (is_script(*chosen))
        for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
            if (path_from_root(text, at)) return false;
    return !names_refused_word(text, sizeof cmdname, [](const std::string& word, int row) {
        if (row >= 0 && refused_row(row)) return true;
        if (is_script(*chosen))
            for (const char* name : kRefusedInScripts)
                if (word == name) return true;
        return false;
    });
}

// The guard of the script harness: a script may loop for ever, which is no
// fault. Every character goes through the scripting reader, so the reader is
// wrapped: past a budget of characters or seconds it reports an error, as a
// reader error would, in the nested input only (the base input, which ran
// the file, is left to end). The wrapper is put back at each loop turn and
// each closed input record, since "macro-" and "macro=" reinstall the reader.
constexpr long kCharBudget = 400000;
constexpr double kSecondBudget = 5;
long chars_read = 0;
time_t started = 0;
bool over_budget = false;
void (*plain_loop_turn)() = nullptr;
void (*plain_close_file_loops)(int) = nullptr;

int guarded_gtch()
{
    if (!over_budget && (++chars_read & 1023) == 0)
        over_budget = chars_read > kCharBudget || difftime(time(nullptr), started) > kSecondBudget;
    if (over_budget && giveme_curproc_level() > 0) {
        goto_error_level = -1;
        pending_goto = 0;
        errmsg("Script budget of the fuzz harness used up");
    }
    return macro_gtch();
}

void guard_reader()
{
    if (gtch == macro_gtch) gtch = guarded_gtch;
}

void guarded_loop_turn()
{
    guard_reader();
    plain_loop_turn();
}

void guarded_close_file_loops(int base)
{
    guard_reader();
    plain_close_file_loops(base);
}

void start_guard()
{
    chars_read = 0;
    over_budget = false;
    started = time(nullptr);
    if (reader_loop_turn != guarded_loop_turn) {
        plain_loop_turn = reader_loop_turn;
        reader_loop_turn = guarded_loop_turn;
    }
    if (close_file_loops != guarded_close_file_loops) {
        plain_close_file_loops = close_file_loops;
        close_file_loops = guarded_close_file_loops;
    }
    guard_reader();
}

// What a script must leave behind, whatever it did: the arena whole, no
// iteration level or block loop still open, and proper trees in the buffer.
[[noreturn]] void lost(const char* what, long detail)
{
    fprintf(stderr, "script harness: %s (%ld)\n", what, detail);
    abort();
}

void check_leftovers()
{
    const char* arena = ram_check();
    if (*arena) {
        fprintf(stderr, "script harness: arena: %s\n", arena);
        abort();
    }
    if (curse_recs_level != 0) lost("iteration level left open", curse_recs_level);
    if (macroswapping) lost("block loop left running", macroswapping);
    if (domacros && atloop >= 0) lost("loop left open", atloop);
    if (domacros && (macro_loseg < macro_rambase || macro_loseg > macro_ramend))
        lost("scripting memory top outside the block", macro_loseg - macro_rambase);
    for (int i = 0; i < trees_in_mem; ++i)
        if (check_tree_array(mem_tree[i], nt, nodz).kind != tree_fault::none) lost("tree broken", i);
}

// The work folder of the script harness: the script cases' data files, copied
// afresh for each input, so that what one input wrote is not read by the next.
void fresh_work_folder()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(".", ec)) fs::remove_all(entry.path(), ec);
    fs::copy(VUK_FUZZ_SCRIPT_DATA, ".", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
}

// The settings every input starts from: no screen, no keys polled, nothing
// shown, a search time limit so that a large fuzzed data set ends, and the
// memory block kept at its size (as "mxram" is refused): a few bytes that
// declare millions of characters would otherwise grow it to gigabytes, past
// the fuzzer's memory limit, before the reader finds the rows missing.
void fresh_program()
{
    reset_program_state();
    start_subsystems();
    vukpivot_init();
    initialize_winbufsiz(200);
    screen_width = 100000;
    breakable = 0;
    silent = 7;
    mytimeout = 5;
    autoset_ram = 0;
}

// "quit" (or its other name "zzz") in an input ends the program there, with
// whatever loops and blocks were open: nothing after it would run, so the
// searches after the input and the checks of what a script leaves are skipped.
bool program_quit = false;

void run_commands(const char* text)
{
    if (!text) return;
    try {
        vukpivot(text);
    } catch (vuk_exit&) {
        program_quit = true;
    }
}

void open_file() { newproc(); }

// The reader on the file, as the loop would run a command: then nested input
// is closed, the command's memory released and the search state ended.
void run_reader(const harness& h)
{
    init_input_stack("");
    snprintf(cmdname, sizeof cmdname, "%s", h.file);
    current_command = h.name;
    try {
        if (safecall(open_file)) safecall(h.read);
    } catch (vuk_exit&) {
        program_quit = true;
    }
    inpurge();
    ram_refresh();
    end_of_search();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    std::string name = *argc > 0 ? std::filesystem::path((*argv)[0]).filename().string() : "";
    for (const harness& h : kHarnesses)
        if (name == std::string("fuzz_") + h.name) chosen = &h;
    if (!chosen) {
        fprintf(stderr, "%s: run as fuzz_NAME, where NAME is one of:", name.c_str());
        for (const harness& h : kHarnesses) fprintf(stderr, " %s", h.name);
        fprintf(stderr, "\n");
        abort();
    }
    std::string dir = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    dir += "/vuk_fuzz_XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str())) abort();
    set_dabinname("vuk");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const harness& h = *chosen;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (h.prefix && text.compare(0, strlen(h.prefix) - 1, h.prefix, strlen(h.prefix) - 1)) text = h.prefix + text;
    if (runs_commands(h) && !safe_commands(text)) return -1;
    if (is_script(h)) fresh_work_folder();
    FILE* f = fopen(h.file, "wb");
    if (!f) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    fresh_program();
    program_quit = false;
    // continuous characters are read only with 32 states set before the matrix
    if (!strcmp(h.name, "xread") && text.find("cont") != std::string::npos) run_commands("nstates 32;");
    run_commands(h.before);
    // a command file may turn the scripting language on too: the same guard
    if (runs_commands(h)) start_guard();
    if (h.read) run_reader(h);
    else run_commands(h.run);
    if (program_quit) return 0;
    if (is_script(h)) check_leftovers();
    run_commands(h.after);
    if (is_script(h)) check_leftovers();
    return 0;
}
