// Data blocks ("blocks": dividing the characters into runs, listing them,
// saving them as a command, and restricting the analysis to some of them)
// and the taxon lookup "taxlabels". Block names belong to cnames.cpp.
#include "data/blocks.h"
#include "data/data.h"
#include "data/longline.h"
#include "shell/typo.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "data/scopes.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

// Handles the division of the characters into consecutive runs, held as a block number in each
// charcodes record, with the number of blocks in nblocks and optional names in blockname.
// blockscom looks at the first character of the command and goes on to list, save, redefine or
// activate blocks. Redefining rewrites the block numbers; activation reads them to work out which
// characters and taxa stay active. Scratch arrays are taken between losegis and loset, and
// taxnamescom is a separate lookup of taxon names and numbers.
void chars_of_block(int b, int* first, int* end)
{
    if (!b) {
        *first = 0;
        *end = nc;
        return;
    }
    // A block that no character has gives first = end = nc, an empty run.
    int f = 0;
    while (f < nc && charcodes[f].block != b) ++f;
    int e = f;
    while (e < nc && charcodes[e].block == b) ++e;
    *first = f;
    *end = e;
}

void chk_large_block(int b)
{
    // Block 0 passes, since it stands for all characters.
    if (b > nblocks) errmsg("No block", intvert(b), "(only blocks 0 -", intvert(nblocks), "exist)");
}

void showblocks()
{
    nodaterror("having blocks");
    if (!nblocks) {
        spewem("Data (chars. 0 -", intvert(nc - 1), ") read in a single block");
        return;
    }
    spewem("Data blocks:");
    char text[200];
    int c = 0;
    while (c < nc) {
        int b = charcodes[c].block, first = c;
        while (c < nc && charcodes[c].block == b) ++c;
        // The number is checked against the range before it is used as an index into the names.
        const char* name = blockname && b >= 0 && b <= nblocks && blockname[b] ? blockname[b] : "unnamed";
        // The name is cut at 100 characters so that the whole line fits in text.
        snprintf(text, sizeof text, "Block %i (%.100s): chars. %i-%i", b, name, first, c - 1);
        joinem("     ", text);
        newln();
    }
}

namespace {

// "*": the division as a command that reads back.
void save_blocks()
{
    // Reads the '*' that blockscom only looked at.
    gtnb();
    if (!nblocks) {
        spewem("blocks 0;");
        return;
    }
    long_line line;
    line.add("blocks 0 ");
    int running = nc ? charcodes[0].block : 0;
    for (int c = 1; c < nc; ++c)
        if (charcodes[c].block != running) {
            // Relies on block numbers that rise by one from run to run, as divide assigns them.
            // Blocks that start at 0, 10 and 25 are saved as "blocks 0 10 25 ;".
            ++running;
            line.add(std::to_string(c) + " ");
        }
    line.add(";");
    line.end();
}

// A new division by the first characters of the blocks.
void divide()
{
    char* mark = losegis();
    unsigned char* starts = zlo_alloc<unsigned char>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    // Character 0 starts a block whether it is typed or not, so it never adds to fresh.
    starts[0] = 1;
    int fresh = 0;
    while (isdigit(peep())) {
        int c = gtnu();
        isachar(c);
        // A start typed twice counts once: "0 10 10 25" gives fresh = 2 and so three blocks.
        if (!starts[c]) ++fresh;
        starts[c] = 1;
        int next = peep();
        if (!isdigit(next) && next != ';') errmsg("Block definition must end with a semicolon");
    }
    if (blockname) {
        warnem("Re-defining blocks will discard current block names");
        blockname = nullptr;
        blocknames_from_matrix = 0;
    }
    // No start besides character 0 means an undivided matrix, which is recorded as nblocks = 0
    // with every character in block 1.
    if (!fresh) {
        nblocks = 0;
        for (int c = 0; c < nc; ++c) charcodes[c].block = 1;
        loset(mark);
        return;
    }
    nblocks = fresh + 1;
    int block = 0;
    // A running sum of the start marks: with starts at 0, 10 and 25, characters 0-9 get 1, 10-24
    // get 2 and the rest get 3.
    for (int c = 0; c < nc; ++c) {
        block += starts[c];
        charcodes[c].block = static_cast<int16_t>(block);
    }
    loset(mark);
    if (nblocks > 1) spewem(intvert(nblocks), "data blocks defined");
    else spewem("No data blocks defined");
}

// True when the next character (blanks not skipped) is ch, which is then read.
bool gotc_raw(int ch)
{
    if (gtch() == ch) return true;
    ungtch();
    return false;
}

// A block number typed in an activation list, read without skipping blanks.
int block_number()
{
    // Once n reaches a million, further digits are read but not added, so a long number can't
    // overflow. The result is still checked against nblocks by the caller.
    int n = 0, c;
    while (isdigit(c = gtch()))
        if (n < 1000000) n = n * 10 + (c - '0');
    ungtch();
    return n;
}

bool has_data(int t, int c)
{
    uint32_t cell = cellof(t, c);
    // Continuous and discrete characters mark a missing cell in different ways.
    if (charcodes[c].cont) return !cont_missing(cell);
    return cell != MISSING;
}

// Reads the items of an activation up to ';'; marks the blocks chosen.
void read_block_items(unsigned char* chosen)
{
    for (int c = peep(); c != ';'; c = peep()) {
        if (isdigit(c) || c == '.') {
            // ".4" means 1 to 4, "3." means 3 to the last block and "3.5" means 3 to 5. The dot
            // must touch its numbers: "2. 5" is an open range from 2, followed by block 5.
            int first = c == '.' ? 1 : block_number();
            int last = first;
            if (gotc_raw('.')) {
                int d = gtch();
                ungtch();
                if (isdigit(d)) last = block_number();
                else if (d == ';' || d <= ' ') last = nblocks;
                else errmsg("Block scopes can be used only with numbers");
            }
            // Both ends are checked before any mark is set, because chosen has just nblocks + 1
            // cells.
            chk_large_block(first);
            chk_large_block(last);
            if (first > last) std::swap(first, last);
            for (int b = first; b <= last; ++b) chosen[b] = 1;
            continue;
        }
        if (!blockname) errmsg("Block names undefined");
        if (!rdfilename()) break;
        std::string word = cmdname;
        bool any = false;
        // Does not stop at the first match, so one word may choose several blocks.
        for (int b = 0; b <= nblocks; ++b)
            if (blockname[b] && !namediff(word.c_str(), blockname[b])) chosen[b] = any = true;
        // Near matches are tried only when no name fits the word itself.
        if (!any && admit_typos && time_for_needwun())
            for (int b = 0; b <= nblocks; ++b)
                if (blockname[b] && needwunsch_typo(word.c_str(), blockname[b], "block")) chosen[b] = any = true;
        if (!any) errmsg("No block named", word);
    }
}

} // namespace

// The activity the "=" form sets is worked out aside and checked before any
// character or taxon changes: a refused activation leaves them as they were.
void set_active_blocks()
{
    if (!nblocks) errmsg("No blocks defined!");
    wipetag(&schtag);
    wipetag(&opttag);
    // Reads the '=' that led here.
    gtnb();
    bool shared = gotc('&');
    char* mark = losegis();
    unsigned char* chosen = zlo_alloc<unsigned char>(static_cast<uint32_t>(nblocks + 1));
    read_block_items(chosen);
    unsigned char* active = lo_alloc<unsigned char>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    for (int c = 0; c < nc; ++c) {
        int b = charcodes[c].block;
        // Choosing block 0 keeps every character. Otherwise a character stays only if its block
        // was chosen.
        bool dropped = !chosen[0] && (b < 0 || b > nblocks || !chosen[b]);
        // Characters already inactive stay so, even in a chosen block; this step only narrows the
        // activity.
        active[c] = dropped ? 0 : charcodes[c].active;
    }
    unsigned char* taxa = lo_alloc<unsigned char>(static_cast<uint32_t>(nt > 0 ? nt : 1));
    for (int t = 0; t < nt; ++t) {
        bool data = false;
        // A taxon stays when at least one of the remaining active characters has data for it.
        for (int c = 0; c < nc && !data; ++c) data = active[c] && has_data(t, c);
        taxa[t] = data;
    }
    bool any = false;
    for (int b = 0; b <= nblocks; ++b) any |= chosen[b] != 0;
    // With '&' a taxon needs data in each chosen block, not just in one of them. Here any
    // character of the block counts, active or not.
    if (shared) {
        // Block 0 is spelled out as all the blocks, so that the test below covers each of them.
        if (chosen[0])
            for (int b = 1; b <= nblocks; ++b) chosen[b] = 1;
        for (int b = 1; b <= nblocks; ++b) {
            if (!chosen[b]) continue;
            for (int t = 0; t < nt; ++t) {
                bool data = false;
                for (int c = 0; c < nc && !data; ++c) data = charcodes[c].block == b && has_data(t, c);
                if (!data) taxa[t] = 0;
            }
        }
    }
    if (!any) errmsg("No blocks specified!");
    int count = 0;
    for (int t = 0; t < nt; ++t) count += taxa[t] != 0;
    if (count < 4) errmsg("Specified blocks share less than four taxa");
    // The checks are over, and from here on the global state is changed.
    for (int c = 0; c < nc; ++c) charcodes[c].active = active[c];
    for (int t = 0; t < nt; ++t) taxact[t] = taxa[t];
    myp("Active blocks: \n");
    std::string list = "    ";
    for (int b = 0; b <= nblocks; ++b)
        if (chosen[b]) list += std::to_string(b) + " ";
    myp("%s\n", list.c_str());
    // The outgroup has to be active. If it was dropped, the first active taxon takes its place;
    // one exists because at least four were counted.
    if (!taxact[outgroup])
        for (int t = 0; t < nt; ++t)
            if (taxact[t]) {
                outgroup = t;
                break;
            }
    for (int c = 0; c < nc; ++c) charcodes[c].recompute = 1;
    ccodetag = 0;
    set_charcodes();
    spewem("Active blocks set - outgroup is", taxname[outgroup]);
    loset(mark);
}

void blockscom()
{
    notime();
    int c = peep();
    if (c == '*') save_blocks();
    else if (c == '=') set_active_blocks();
    else if (c == ';') showblocks();
    else if (isdigit(c)) divide();
    else {
        if (nblocks > 1) spewem(intvert(nblocks), "data blocks defined");
        else spewem("No data blocks defined");
        gott(';');                        // what follows is no command of its own
    }
}

void taxnamescom()
{
    notime();
    while (peep() != ';') {
        if (isdigit(peep())) {
            int t = gtnu();
            isatax(t);
            spewem(taxname[t]);
            continue;
        }
        if (!rdfilename()) break;
        std::string word = cmdname;
        bool any = false;
        // Goes through all taxa, so every name that matches the word is reported.
        for (int t = 0; t < nt; ++t)
            if (!namediff(word.c_str(), taxname[t])) {
                spewem(taxname[t], "is taxon nr.", intvert(t));
                any = true;
            }
        if (!any) errmsg("No taxon names matches", word);
    }
}
