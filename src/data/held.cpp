// The data in memory held aside while other data files are read, and the
// scan of a data file's command words (data/held.h).
#include "data/held.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define HELD_FILE_STATE(X, A) \
    X(state, int, held_data_tag, 0)                          /* lock above the data held aside in the same arena */
VUK_FILE_STATE(HELD_FILE_STATE)
#undef HELD_FILE_STATE

// The shell's rows that a data set sets: the alignment matrix kept with the
// tree buffer while typos are tolerated, and the clean-up reserve.
static const char* const set_with_data[] = {"cellcost", "cellcost_side", "cleanup_reserve"};
// The arena itself, when it is set aside whole.
static const char* const arena_rows[] = {"memseg", "Minram", "topram", "loseg",     "minseg",
                                         "hiseg",  "maxeg",  "ram_locks", "num_locks", "admit_typos"};
static const char* const shell_blocks[] = {"shell",              "cscript",           "parallel",
                                           "PROGRESS_FILE_STATE", "SETTINGS_FILE_STATE", "SCREEN_FILE_STATE",
                                           "ARENA_FILE_STATE",   "OUTPUT_FILE_STATE", "HISTORY_FILE_STATE",
                                           "LOOP_FILE_STATE",    "TYPO_FILE_STATE",   "ERRORS_FILE_STATE",
                                           "DISPBUF_FILE_STATE", "CMDFILES_FILE_STATE", "HELD_FILE_STATE",
                                           "BODIES_FILE_STATE"};

bool held_data::keeps(const char* block, const char* name, int life) const
{
    for (const std::string& b : own)
        if (b == block) return false;
    if (!strcmp(block, "HELD_FILE_STATE")) return false;
    for (const char* n : set_with_data)
        if (!strcmp(name, n)) return true;
    if (new_arena && !strcmp(block, "shell"))
        for (const char* n : arena_rows)
            if (!strcmp(name, n)) return true;
    if (life == static_cast<int>(vuk_life::data)) return true;
    for (const char* b : shell_blocks)
        if (!strcmp(block, b)) return false;
    return true;
}

void held_data::copy_rows()
{
    bytes.clear();
    walk_all_state([](const state_row& r, void* self) {
        auto* h = static_cast<held_data*>(self);
        if (!h->keeps(r.block, r.name, static_cast<int>(r.life))) return;
        const unsigned char* p = static_cast<const unsigned char*>(r.at);
        h->bytes.insert(h->bytes.end(), p, p + r.size);
    }, this);
}

void held_data::hold()
{
    new_arena = false;
    copy_rows();
    lockram(&held_data_tag);
    // growing the arena would move the data held in it
    saved_autoset = autoset_ram;
    autoset_ram = 0;
    reset_data_set_state();
    held = true;
}

void held_data::hold_in_new_arena(uint64_t size)
{
    new_arena = true;
    kill_all_threads();
    copy_rows();
    saved_autoset = autoset_ram;
    // the block stays where it is, out of the arena's reach, until release
    memseg = nullptr;
    num_locks = 0;
    reset_data_set_state();
    held = true;
    ram_autoreset(size);
}

void held_data::hold_in_new_arena() { hold_in_new_arena(vailram() <= 419430399ull ? 400000016ull : Minram); }

void held_data::release() noexcept
{
    if (!held) return;
    held = false;
    if (new_arena) {
        ram_free_block();
    } else if (held_data_tag) {
        freelock(&held_data_tag);
    }
    restore_rows();
}

char* held_data::release_keeping_arena(uint64_t& size) noexcept
{
    size = 0;
    if (!held || !new_arena) {
        release();
        return nullptr;
    }
    held = false;
    char* block = ram_take_block(size);
    restore_rows();
    return block;
}

void held_data::restore_rows() noexcept
{
    struct cursor {
        const held_data* self;
        const unsigned char* at;
    } from{this, bytes.data()};
    walk_all_state([](const state_row& r, void* ctx) {
        auto* c = static_cast<cursor*>(ctx);
        if (!c->self->keeps(r.block, r.name, static_cast<int>(r.life))) return;
        memcpy(r.at, c->at, r.size);
        c->at += r.size;
    }, &from);
    autoset_ram = saved_autoset;
}

// --- scanning a data file -------------------------------------------------------------------

static scan_word word_kind(const char* word)
{
    static const char* const words[] = {"xread", "tread", "blocks", "ccode", "costs", "ancstates", "cnames", "procedure"};
    for (int i = 0; i < 8; ++i)
        if (!brevcomp(word, words[i])) return static_cast<scan_word>(i);
    int row = find_command(word);
    if (row >= 0 && !strcmp(cmdtable[row].name, "nstates")) return W_NSTATES;
    return W_OTHER;
}

void drop_file_data()
{
    if (!datonlytag) return;
    erase_landmarks();
    wipetag(&opttag);
    wipetag(&schtag);
    wipetag(&datonlytag);
    clear_data_pointers();
}

void skip_to_semicolon()
{
    for (int c = gtch(); c != ';' && !end_of_file(); c = gtch()) {}
}

// The file scanned at level is used up: closed already, or its end mark read
// (a matrix saved without its ';' ends at the end of its file, and the reader
// takes the end mark for it). One more character would come from the input
// below the file, the text after the command that scans it.
static bool used_up(int level) { return giveme_curproc_level() != level || (curproc->at_end && !*input_at); }

int scan_file(const std::string& name, const std::function<bool(scan_word)>& act, bool need_end, bool act_on_tread)
{
    snprintf(cmdname, sizeof cmdname, "%s", name.c_str());
    newproc();
    int level = giveme_curproc_level();
    int words = 0;
    for (;;) {
        bool ended = used_up(level);
        if (!ended) {
            int c = gtch();
            while (!isalpha(c) && !end_of_file()) c = gtch();
            ended = end_of_file() || giveme_curproc_level() != level;
        }
        if (ended) {
            if (need_end && words) errmsg("Unexpected EOF reading", name, "(missing \"proc/;\" at the end?)");
            break;
        }
        ungtch();
        rdcmd();
        ++words;
        scan_word w = word_kind(cmdname);
        if (w == W_PROCEDURE) {
            if (peep() == '/') break;
            skip_to_semicolon();
            continue;
        }
        if (w == W_XREAD) drop_file_data();
        if ((w == W_TREAD && !act_on_tread) || !act(w)) skip_to_semicolon();
        if (giveme_curproc_level() != level) break;
    }
    if (giveme_curproc_level() == level) closeproc();
    return words;
}

bool run_file_command(const char* name)
{
    int row = command_index(name);
    if (row < 0 || !cmdtable[row].handler) return false;
    cmdtable[row].handler();
    return true;
}
