// "xperm": the cells of chosen characters shuffled at random among chosen
// taxa, and the undo of the last shuffle. The undo keeps no copy of the data:
// it draws the same permutations again from the seed the shuffle used and
// applies their inverses, so only one shuffle is ever in force.
#include "data/permute.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <vector>

#define PERMUTE_FILE_STATE(X, A) \
    X(data, int, laspermseed, 0)                             /* seed of the shuffle in force */
VUK_FILE_STATE(PERMUTE_FILE_STATE)
#undef PERMUTE_FILE_STATE

// The selected taxa in taxon order, and their number.
static int selected_taxa(short* taxa)
{
    int m = 0;
    for (int t = 0; t < nt; ++t)
        if (taxisperm[t] > 0) taxa[m++] = static_cast<short>(t);
    return m;
}

// Shuffles (undo false) or unshuffles the permuted characters, drawing one
// list per character from the last to the first, with the seed held at -1 so
// that the lists draw on from the seeding done here.
static void apply_permutations(bool undo, const unsigned char* chosen)
{
    char* mark = losegis();
    short* taxa = lo_alloc<short>(static_cast<uint32_t>(nt));
    int m = selected_taxa(taxa);
    short* order = lo_alloc<short>(static_cast<uint32_t>(m));
    uint32_t* cells = lo_alloc<uint32_t>(static_cast<uint32_t>(m));
    int saved_seed = ranseed;
    ranseed = laspermseed;
    randinit();
    ranseed = -1;
    for (int c = nc - 1; c >= 0; --c) {
        charcode_rec& r = charcodes[c];
        if (!undo) r.permuted = chosen[c];
        if (!r.permuted) continue;
        randomlist(m, order, -1, nullptr);
        for (int k = 0; k < m; ++k) cells[k] = cellof(taxa[k], c);
        for (int k = 0; k < m; ++k) {
            if (undo) setcell(taxa[k], c, cells[order[k]]);
            else setcell(taxa[order[k]], c, cells[k]);
        }
    }
    ranseed = saved_seed;
    loset(mark);
}

static void doperm(const unsigned char* chosen)
{
    int m = 0;
    for (int t = 0; t < nt; ++t) m += taxisperm[t] > 0;
    if (m < 2) return;
    laspermseed = ranseed;
    if (!ranseed) {
        // a seed from the clock: the undo needs it, so one is drawn and kept
        randinit();
        laspermseed = riduda_rand();
    }
    apply_permutations(false, chosen);
    datisperm = 1;
}

void deperm()
{
    if (!datisperm || !datatag) return;
    spewem("Undoing last permutation...");
    apply_permutations(true, nullptr);
    datisperm = 0;
}

void xpermcom()
{
    if (nc >= 32768) errmsg("Cannot permute states for more than 32767 chars.  Sorry.");
    // all of the command is read and checked before the permutation in
    // force is undone or a new one made
    bool undo_only = peep() == '-';
    // the choices are held outside the arena, which the wiping of the
    // search memory below may give back
    std::vector<scope_flags_rec> chars(static_cast<size_t>(nc) + 1, 1), taxa(static_cast<size_t>(nt) + 1, 1);
    if (undo_only) gtnb();
    else {
        if (!read_scope(chars.data(), 0, nc, "character", charnames)) std::fill(chars.begin(), chars.end(), 1);
        if (peep() == '/') gtnb();
        if (!read_scope(taxa.data(), 0, nt, "taxon", taxname)) std::fill(taxa.begin(), taxa.end(), 1);
    }
    refuse_words_left();
    wipetag(&schtag);
    wipetag(&opttag);
    deperm();
    if (undo_only) return;
    unsigned char* chosen = lo_alloc<unsigned char>(static_cast<uint32_t>(nc));
    for (int c = 0; c < nc; ++c) chosen[c] = chars[static_cast<size_t>(c)] > 0;
    for (int t = 0; t < nt; ++t) taxisperm[t] = taxa[static_cast<size_t>(t)] > 0;
    doperm(chosen);
    spewem("Random permutation of states completed");
}
