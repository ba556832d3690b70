// Character, state and block names ("cnames"): defining, renaming, listing
// and saving them. All names lie in one stretch of the arena, from the
// charnames array to hicname, locked under cnamestag; the tree buffer below
// moves it as a whole (treebuf.cpp). Block names read with the matrix live
// with the data instead (blocknames_from_matrix).
#include "data/cnames.h"
#include "data/blocks.h"
#include "data/data.h"
#include "data/longline.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/bodies.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Swaps the two arguments for namediff. Zero means a match, so callers test it with a leading "!".
int namdiff(const char* name, const char* text) { return namediff(text, name); }

// Stands in until a landmark subsystem puts its own function here; with 0 points, state_name_slots
// comes down to maxstate.
int (*landmark_points)(int c) = [](int) { return 0; };
// With maxstate 8 and 20 landmark points this gives 20. The arrays in statenames are laid out with
// this length and later walked up to it, so the value must not grow while names are held.
int state_name_slots(int c) { return std::max(maxstate, landmark_points(c)); }

// Both hooks start as functions that do nothing, so they can be called without a null test.
void (*keep_above_names)() = [] {};
void (*restore_above_names)() = [] {};

namespace {


// The copy takes the terminator too ("all" needs 4 bytes) and lies in the arena, where it is given
// back only with the whole names block. Call it after names_move_out and before lock_names.
char* copy_text(const char* s)
{
    size_t n = strlen(s) + 1;
    char* p = lo_alloc<char>(static_cast<uint32_t>(n));
    memcpy(p, s, n);
    return p;
}

// Either mark is enough to make a character continuous. State names are then refused in a
// definition and left out of listings and saved text.
bool continuous_char(int c) { return charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE; }

// Releases what is built on the names and the names block itself. The
// constraints, which lie above the names, are kept aside by the caller
// (keep_above_names) and laid out again after the new names.
void release_names()
{
    wipetag(&schtag);
    wipetag(&opttag);
    wipetag(&cnamestag);
    // These pointers led into the block just released; null is what the other routines test for
    // "no names". Block names read with the matrix lie elsewhere, so blockname then stays.
    charnames = nullptr;
    statenames = nullptr;
    if (!blocknames_from_matrix) blockname = nullptr;
}

// The names block is laid out again: what lies above it is kept aside and
// the block released. Refused inside a body whose memory lies above the
// names (the block of a resampling): the body's end, or the new names over
// its memory, would leave one of them pointing into memory given back.
void names_move_out()
{
    // The refusal comes first, while nothing has been set aside or released. Once this routine has
    // returned, the caller must reach restore_above_names on every path, failure included.
    refuse_in_body(body_gives_back_arena, "character names");
    keep_above_names();
    release_names();
}

// An abandoned definition leaves no names.
void forget_names()
{
    charnames = nullptr;
    statenames = nullptr;
    if (!blocknames_from_matrix) blockname = nullptr;
    // The tag is simply zeroed: it is called before lock_names has put the unfinished block under
    // it.
    cnamestag = 0;
}

// Closes the block at the arena's present position. All names must be copied before this, and
// restore_above_names must come after it, so that the constraints land above hicname.
void lock_names()
{
    hicname = losegis();
    lockram(&cnamestag);
}

// The first allocation of a new block, since the block is taken to start at charnames. At least
// one entry is asked for, so nc of 0 still gives non-null arrays.
void new_name_arrays()
{
    charnames = zlo_alloc<char*>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    statenames = zlo_alloc<char**>(static_cast<uint32_t>(nc > 0 ? nc : 1));
}

// --- renaming -------------------------------------------------------------------------------

// Every name as it stands, kept aside while the names block is laid out again.
struct names_aside {
    // states and state_named run in parallel and must have equal length; the flag tells an unnamed
    // state from one whose name is empty.
    struct one {
        bool named = false, has_states = false;
        std::string name;
        std::vector<std::string> states;  // empty text: no name
        std::vector<bool> state_named;
    };
    std::vector<one> chars;
    // Empty when there are no block names to lay out, or when those of the matrix stay in place;
    // otherwise nblocks + 1 entries, with block 0 first.
    std::vector<std::string> blocks;
    std::vector<bool> block_named;

    // Copies the text itself, because the arena strings are gone after names_move_out. charnames
    // must not be null here.
    void take()
    {
        chars.resize(static_cast<size_t>(nc));
        for (int c = 0; c < nc; ++c) {
            one& o = chars[static_cast<size_t>(c)];
            if (charnames[c]) {
                o.named = true;
                o.name = charnames[c];
            }
            if (!statenames || !statenames[c]) continue;
            o.has_states = true;
            for (int s = 0; s < state_name_slots(c); ++s) {
                const char* n = statenames[c][s];
                o.states.emplace_back(n ? n : "");
                o.state_named.push_back(n != nullptr);
            }
        }
        if (!blockname || blocknames_from_matrix) return;
        // The bound is inclusive because entry 0 stands for all characters: 3 blocks give 4
        // entries.
        for (int b = 0; b <= nblocks; ++b) {
            blocks.emplace_back(blockname[b] ? blockname[b] : "");
            block_named.push_back(blockname[b] != nullptr);
        }
    }

    // Builds the block from the copies. It expects names_move_out to have run and chars to hold nc
    // entries, and leaves locking to the caller.
    void give() const
    {
        new_name_arrays();
        for (int c = 0; c < nc; ++c) {
            const one& o = chars[static_cast<size_t>(c)];
            if (o.named) charnames[c] = copy_text(o.name.c_str());
            if (!o.has_states) continue;
            // Entries not filled below must read as null, meaning unnamed. The states kept aside
            // must number no more than these slots; the routines that fill them cut the surplus.
            statenames[c] = zlo_alloc<char*>(static_cast<uint32_t>(state_name_slots(c)));
            for (size_t s = 0; s < o.states.size(); ++s)
                if (o.state_named[s]) statenames[c][s] = copy_text(o.states[s].c_str());
        }
        // blockname is left as it stands, which keeps block names read with the matrix.
        if (blocks.empty()) return;
        blockname = zlo_alloc<char*>(static_cast<uint32_t>(nblocks + 1));
        for (size_t b = 0; b < blocks.size(); ++b)
            if (block_named[b]) blockname[b] = copy_text(blocks[b].c_str());
    }
};

// --- the definition list --------------------------------------------------------------------

// Reads a whole definition list into new names, set aside: the names held
// change only once every item has been read and checked.
struct definition_reader {
    names_aside names;
    bool matrix_blocks = blocknames_from_matrix != 0;  // the block names read with the matrix stay
    // Character numbers in the list count from first, not from the start of the matrix. Before any
    // "@" the selection is block 0 with all nc characters.
    int block = 0, first = 0, count = 0;  // the selected block and its characters
    // What "+" stands for in place of a number: one past the last character or block named.
    int next_char = 0, next_block = 1;

    // The block names as the list leaves them so far, for "@" and a name.
    std::vector<char*> block_names() const
    {
        // The pointers borrow from blockname or from the strings in names.blocks, so the vector is
        // good only until those change. It is empty when no block has a name.
        std::vector<char*> v;
        if (matrix_blocks) {
            if (blockname) v.assign(blockname, blockname + nblocks + 1);
        } else if (!names.blocks.empty()) {
            for (size_t b = 0; b < names.blocks.size(); ++b)
                v.push_back(names.block_named[b] ? const_cast<char*>(names.blocks[b].c_str()) : nullptr);
        }
        return v;
    }

    void block_item()
    {
        // One block item is enough to give up all the block names of the matrix; they are not
        // merged with the new ones.
        matrix_blocks = false;
        if (!nblocks) errmsg("Can't name blocks; a single block read");
        int b;
        if (gotc('+')) b = next_block;
        else if ((b = gtnu()) < 0) errmsg("Must specify block number");
        if (names.blocks.empty()) {
            // Done at the first block item only. Entry 0 is filled here because the list itself
            // may not name block 0.
            names.blocks.assign(static_cast<size_t>(nblocks) + 1, "");
            names.block_named.assign(static_cast<size_t>(nblocks) + 1, false);
            names.blocks[0] = "all";
            names.block_named[0] = true;
        }
        // Also catches "+" after the last block: with 3 blocks, next_block is 4 once block 3 is
        // named.
        if (b > nblocks) errmsg("Can't name block", intvert(b), "- only", intvert(nblocks), "blocks read!");
        if (!b) errmsg("Can't rename block 0 (\"ALL\")");
        if (!rdfilename()) errmsg("Must give name for block", intvert(b));
        std::string name = cmdname;
        int c = gtnb();
        if (c != ';') {
            // The name is cut to 300 characters so that the advice after it still fits in the
            // buffer.
            char text[400];
            snprintf(text, sizeof text, "Found \"%c\" after name (\"%.300s\") for block %i (block name must end with \";\")", c,
                     name.c_str(), b);
            errmsg(text);
        }
        names.blocks[static_cast<size_t>(b)] = name;
        names.block_named[static_cast<size_t>(b)] = true;
        next_block = b + 1;
    }

    void selector()
    {
        int b;
        if (gotc('+')) b = block + 1;
        else {
            std::vector<char*> v = block_names();
            b = read_block_number(v.empty() ? nullptr : v.data());
        }
        if (b > nblocks) errmsg("Only valid blocks are 0 -", intvert(nblocks));
        block = b;
        // Numbering for "+" starts afresh in each selected block.
        next_char = 0;
        int end;
        // end is one past the last character: first 10 and end 25 give a count of 15, so item 0
        // means character 10 and item 14 means character 24.
        chars_of_block(b, &first, &end);
        count = end - first;
    }

    void char_item()
    {
        int n;
        if (gotc('+')) n = next_char;
        else if ((n = gtnu()) < 0) errmsg("Must specify character number");
        if (n >= count) {
            if (block) errmsg("No character number", intvert(n), "in block", intvert(block));
            errmsg("No character number", intvert(n));
        }
        if (!rdfilename()) {
            if (block) errmsg("Must give name for character", intvert(n), "of block", intvert(block));
            errmsg("Must give name for character", intvert(n));
        }
        int c = first + n;
        names_aside::one& o = names.chars[static_cast<size_t>(c)];
        // A second item for the same character replaces the first whole, state names included.
        o = names_aside::one{};
        o.named = o.has_states = true;
        o.name = cmdname;
        next_char = n + 1;
        int s = 0;
        while (peep() != ';') {
            if (continuous_char(c)) errmsg("Cannot name states for continuous characters");
            if (!rdfilename()) errmsg("Must give name for char.", intvert(c), "state", intvert(s));
            // Names beyond the last slot are read but dropped, which keeps give() within the array
            // it allocates.
            if (s < state_name_slots(c)) {
                o.states.emplace_back(cmdname);
                o.state_named.push_back(true);
            }
            ++s;
        }
        gtnb();
    }
};

// The list replaces the names held rather than adding to them: a character it doesn't mention ends
// up unnamed. The first character that opens no item ends the list and is left unread.
void define_names()
{
    definition_reader r;
    r.names.chars.resize(static_cast<size_t>(nc));
    r.count = nc;
    if (peep() == '[') r.matrix_blocks = false;
    for (;;) {
        int c = peep();
        if (c == '[') {
            gtnb();
            r.block_item();
        } else if (c == '@') {
            gtnb();
            r.selector();
        } else if (c == '{') {
            gtnb();
            r.char_item();
        } else {
            break;
        }
    }
    names_move_out();
    // Must precede give(), which sets blockname again if the list named any blocks; if not, it
    // stays null.
    if (!r.matrix_blocks) {
        blockname = nullptr;
        blocknames_from_matrix = 0;
    }
    try {
        r.names.give();
    } catch (...) {
        // The old names are already released, so a failure leaves none. The unfinished block is
        // forgotten before the constraints are put back, and the exception goes on to the caller.
        forget_names();
        restore_above_names();
        throw;
    }
    lock_names();
    restore_above_names();
}

// "&": every character named n0, n1, ...
void default_names()
{
    names_move_out();
    try {
        new_name_arrays();
        blockname = nullptr;
        blocknames_from_matrix = 0;
        char name[32];
        for (int c = 0; c < nc; ++c) {
            snprintf(name, sizeof name, "n%i", c);
            charnames[c] = copy_text(name);
            // Each character gets its array of slots though no state is named, so all entries stay
            // null.
            statenames[c] = zlo_alloc<char*>(static_cast<uint32_t>(state_name_slots(c)));
        }
    } catch (...) {
        forget_names();
        restore_above_names();
        throw;
    }
    lock_names();
    restore_above_names();
}

} // namespace

// The names set aside, laid out anew in place of the names held.
static void lay_out(const names_aside& aside)
{
    // aside must own its text, as the names it was taken from are released here.
    names_move_out();
    try {
        aside.give();
    } catch (...) {
        forget_names();
        restore_above_names();
        throw;
    }
    lock_names();
    restore_above_names();
}

void install_charnames(const std::vector<charname_rec>& names)
{
    // blocks stays empty, so after this only block names read with the matrix remain.
    names_aside aside;
    aside.chars.resize(static_cast<size_t>(nc));
    // Surplus records are ignored, and characters without a record become unnamed.
    for (int c = 0; c < nc && c < static_cast<int>(names.size()); ++c) {
        const charname_rec& from = names[static_cast<size_t>(c)];
        names_aside::one& o = aside.chars[static_cast<size_t>(c)];
        o.named = from.named;
        o.name = from.name;
        o.has_states = !from.states.empty();
        o.states = from.states;
        o.state_named = from.state_named;
        // Cut to the slots give() will allocate; the flags are then brought to the same length,
        // with any missing ones false.
        o.states.resize(std::min(o.states.size(), static_cast<size_t>(state_name_slots(c))));
        o.state_named.resize(o.states.size());
    }
    lay_out(aside);
}

// Character n takes the first word of the text as its name and the others as
// the names of its states 0, 1, 2, ...
void rename_character(int n, const std::string& text)
{
    names_aside aside;
    aside.take();
    // Each word's terminator takes the place of the blank after it, so the words need the text's
    // length plus 1. A text of 20 bytes with 8 slots of 8 bytes needs 21 + 64 = 85. Checked before
    // anything is released.
    uint64_t need = text.size() + 1 + sizeof(char*) * static_cast<uint64_t>(state_name_slots(n));
    if (vailram() < need) errmsg("Not enough RAM to rename character", intvert(n));
    names_aside::one& o = aside.chars[static_cast<size_t>(n)];
    o = names_aside::one{};
    o.named = o.has_states = true;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        // "wing absent present" gives the name "wing" and the states 0 "absent" and 1 "present".
        // Words must be parted by single blanks, since a second blank would count as an empty
        // word.
        size_t end = at;
        while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
        std::string word = text.substr(at, end - at);
        if (first) o.name = word;
        else if (static_cast<int>(o.states.size()) < state_name_slots(n)) {
            o.states.push_back(word);
            o.state_named.push_back(true);
        }
        first = false;
        at = end + 1;
    }
    lay_out(aside);
}

namespace {

// --- listing --------------------------------------------------------------------------------

void list_names()
{
    if (!cnamestag) {
        spewem("Character names undefined");
        return;
    }
    if (peep() == ';') {
        for (int c = 0; c < nc; ++c)
            if (charnames && charnames[c]) showcharnames(c);
        return;
    }
    // Numbers and names may be mixed. The search by name doesn't stop at the first match, so one
    // word can list several characters.
    while (peep() != ';') {
        if (isdigit(peep())) {
            showcharnames(gtnu());
            continue;
        }
        if (!rdfilename()) break;
        std::string text = cmdname;
        bool any = false;
        for (int c = 0; c < nc; ++c)
            if (charnames[c] && !namdiff(charnames[c], text.c_str())) {
                showcharnames(c);
                any = true;
            }
        if (!any) errmsg("No character named", text);
    }
}

} // namespace

void redefine_charname()
{
    if (!cnamestag || !charnames) errmsg("Must name characters before renaming");
    gtnb();
    int n = gtnu();
    isachar(n);
    std::string text;
    int c;
    // Skips leading blanks; the character that ends this loop is the first one the next loop
    // stores.
    while ((c = gtch()) > 0 && static_cast<unsigned char>(c) <= ' ') {
    }
    bool was_blank = false;
    for (; c > 0 && c != ';'; c = gtch()) {
        // Tabs, line ends and other control characters count as blanks, and a run of them becomes
        // one space, the form rename_character needs.
        bool blank = static_cast<unsigned char>(c) <= ' ';
        if (blank && was_blank) continue;
        was_blank = blank;
        if (text.size() >= 998) errmsg("New name(s) too long");
        text.push_back(blank ? ' ' : static_cast<char>(c));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) errmsg("Must specify new character/state name(s)");
    rename_character(n, text);
}

void showcharnames(int k)
{
    // Callers may pass a number as read, since both ends of the range are checked here.
    if (k < 0 || k >= nc) errmsg("No character number", intvert(k));
    if (!charnames || !charnames[k]) {
        spewem("Char.", intvert(k), "(states unnamed)");
        return;
    }
    spewem("Char.", intvert(k), "=", charnames[k]);
    if (continuous_char(k) || !statenames || !statenames[k]) return;
    char** names = statenames[k];
    int n = charcodes[k].nstates;
    // When maxstate exceeds the character's own states, names may go past nstates: with 2 states
    // but names for 0 to 3, K becomes 4. The listing still ends at the first unnamed state.
    int K = n;
    if (maxstate > n) {
        int highest = -1;
        for (int s = 0; s < state_name_slots(k); ++s)
            if (names[s]) highest = s;
        if (highest >= 0) K = highest + 1;
    }
    for (int s = 0; s < K && s < state_name_slots(k) && names[s]; ++s) {
        if (s < 10) spewem("   ", intvert(s), "=", names[s]);
        else myp("  %c:%i = %s\n", state_symbol(k, s), s, names[s]);
    }
}

// Writes character k under the number n, for example "{4 wing absent present;", the form char_item
// reads back.
void savecharnames(int k, int n)
{
    if (!charnames || !charnames[k]) return;
    long_line line;
    line.add("{");
    line.add(std::to_string(n));
    line.add(" ");
    line.add(charnames[k]);
    char** names = statenames ? statenames[k] : nullptr;
    // State names carry no numbers in the text, so writing stops at the first gap; a later name
    // would otherwise be read back for the wrong state.
    if (names && !continuous_char(k) && names[0])
        for (int s = 0; s < state_name_slots(k) && names[s]; ++s) {
            line.add(" ");
            line.add(names[s]);
        }
    line.add(";");
    line.end();
}

void write_all_charnames(int opt)
{
    if (!charnames) errmsg("No names to save");
    spewem("cnames");
    if (opt != '!' && blockname)
        for (int b = 1; b <= nblocks; ++b)
            if (blockname[b]) {
                long_line line;
                line.add("[");
                line.add(std::to_string(b));
                line.add(" ");
                line.add(blockname[b]);
                line.add(";");
                line.end();
            }
    // Counts active characters, named or not: if 0, 2 and 5 are active they are written as 0, 1
    // and 2, even when one is skipped for having no name.
    int written = 0;
    for (int c = 0; c < nc; ++c) {
        if (opt == '!') {
            if (!charcodes[c].active) continue;
            savecharnames(c, written++);
        } else {
            savecharnames(c, c);
        }
    }
    spewem(";");
}

void save_all_charnames(int opt)
{
    gtnb();
    write_all_charnames(opt);
}

void cnamescom()
{
    // Only peeked at, so each branch must consume the option character itself or leave it to the
    // routine it calls.
    int c = peep();
    if (c == '=' || c == '-' || c == '/') {
        onoff_whole(&use_charnames, "Char. names");
        return;
    }
    // Comes after the on/off switch, which therefore works without data.
    needs_data("cnames");
    switch (c) {
    case '*':
    case '!': save_all_charnames(c); break;
    case '&':
        gtnb();
        // Leftover words are refused before default_names discards the names held.
        refuse_words_left();
        default_names();
        break;
    case '+': redefine_charname(); break;
    case '{':
    case '[':
    case '@': define_names(); break;
    default: list_names();
    }
}
