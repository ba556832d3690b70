// Which parts of the matrix take part in analyses: "taxcode" (taxon
// activity), "xinact" (uninformative characters off) and "ancstates" (root
// states fixed from the ancestral row). The data themselves are not changed.
#include "data/activity.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cstring>
#include <vector>

namespace {

// Three command handlers that switch taxa or characters on and off, or fix root states, by
// changing flags in taxact and charcodes. With a list, taxcodecom and ancstatescom read it into a
// scratch array of signs first and change the flags afterwards; without one they print the present
// state. Once a change is made, the memory behind schtag and opttag is wiped, since it was set up
// for the old flags.
void release_activity_buffers()
{
    wipetag(&schtag);
    wipetag(&opttag);
}

void list_taxa(bool active)
{
    int n = 0;
    for (int t = 0; t < nt; ++t) n += (taxact[t] != 0) == active;
    // No heading is printed when no taxon is in the state asked for.
    if (!n) return;
    myp("\n");
    spewem(intvert(n), active ? "terminal taxa are active: " : "terminal taxa are inactive:");
    for (int t = 0; t < nt; ++t) {
        if ((taxact[t] != 0) != active) continue;
        myp("    %i ", t);
        joiname(taxname[t]);
        myp("\n");
    }
}

void taxcode_text()
{
    spewem("taxcode");
    int on_line = 0;
    for (int t = 0; t < nt; ++t) {
        if (!taxact[t]) continue;
        myp("+%-7i", t);
        if (++on_line == 8) {
            myp("\n");
            on_line = 0;
        }
    }
    // Ends a line only if it is partly filled; after exactly 8 or 16 taxa the line feed is already
    // out.
    if (on_line) myp("\n");
    spewem(";");
}

// Writes every character with a sign or, when orvcostmode is set, only the fixed ones. Mode '-'
// leaves out inactive characters and numbers the rest anew: if 0, 2 and 5 are active they appear
// as 0, 1 and 2.
void display_ancstates(int mode)
{
    bool active_only = mode == '-';
    int number = 0, written = 0;
    if (!orvcostmode) {
        spewem("Ancstates");
        for (int c = 0; c < nc; ++c) {
            if (active_only && !charcodes[c].active) continue;
            myp(" %c%-6i", charcodes[c].ancfixed ? '+' : '-', active_only ? number : c);
            ++number;
            if (++written % 10 == 0) myp("\n");
        }
        if (written % 10) myp("\n");
        spewem(";");
        return;
    }
    for (int c = 0; c < nc; ++c) {
        if (active_only && !charcodes[c].active) continue;
        // The number advances before the test for fixed states, so it counts all active characters
        // and not just those printed.
        int shown = active_only ? number++ : c;
        if (!charcodes[c].ancfixed) continue;
        if (!written) spewem(" cost ");
        myp("[%-4i ", shown);
        if (++written % 10 == 0) myp("\n");
    }
    if (!written) return;
    if (written % 10) myp("\n");
    spewem("(");
    spewem(";");
}

}  // namespace

void taxcodecom()
{
    // Looked at before the list is read, because without a list this character chooses what to
    // print.
    int first = peep();
    notinjak();
    // The test for zero is needed: strchr finds the terminating null, so a 0 would otherwise
    // match.
    if (first && strchr("!&()*./<=>@[]{|}", first)) errarg(first);
    needs_data("taxcode");
    std::vector<signed char> flags(static_cast<size_t>(nt), 0);
    int named = read_scope(flags.data(), 0, nt, "taxon", taxname);
    if (!named) {
        if (first == '+') list_taxa(true);
        else if (first == '-') list_taxa(false);
        else taxcode_text();
        return;
    }
    // a refused change leaves the activity as it was before the command
    std::vector<unsigned char> before(taxact, taxact + nt);
    // A positive flag activates, a negative one deactivates, and 0 leaves the taxon as it was.
    for (int t = 0; t < nt; ++t) {
        if (flags[static_cast<size_t>(t)] > 0) taxact[t] = 1;
        else if (flags[static_cast<size_t>(t)] < 0) taxact[t] = 0;
    }
    int active = 0;
    for (int t = 0; t < nt; ++t) active += taxact[t] != 0;
    auto restore = [&] { memcpy(taxact, before.data(), static_cast<size_t>(nt)); };
    if (active < 4) {
        restore();
        errmsg("Cannot have less than 4 active taxa");
    }
    if (!taxact[outgroup]) {
        restore();
        errmsg("Cannot deactivate", taxname[outgroup], "(it is current outgroup)");
    }
    spewem(intvert(active), "active,", intvert(nt - active), "inactive taxa");
    // Naming taxa that already had the state asked for changes nothing, so the landmark code is
    // told only of a real difference.
    if (memcmp(taxact, before.data(), static_cast<size_t>(nt))) landmark_taxa_changed();
    release_activity_buffers();
}

void xinactcom()
{
    // no arguments: a word after the command refuses it before a character changes
    refuse_words_left();
    int count = 0;
    for (int c = nc - 1; c >= 0; --c) {
        charcode_rec& r = charcodes[c];
        // A character whose greatest number of steps does not exceed its least can't favour one
        // tree over another.
        if (static_cast<uint32_t>(r.maxsteps) > static_cast<uint32_t>(r.minsteps)) continue;
        // The buffers are released only if an active character is about to go off, though the
        // count below includes those already inactive.
        if (r.active) release_activity_buffers();
        r.active = 0;
        ++count;
    }
    set_charcodes();
    spewem(intvert(count), "uninformative characters are inactive");
}

void ancstatescom()
{
    // Must be taken before read_scope, as it is the display mode when no list follows.
    int mode = peep();
    notime();
    notinjak();  // also when "dmerge" runs it from a file, past its row
    std::vector<signed char> flags(static_cast<size_t>(nc), 0);
    if (!read_scope(flags.data(), 0, nc, "character", charnames)) {
        display_ancstates(mode);
        return;
    }
    // a word left after the list refuses the command before a character changes
    refuse_words_left();
    for (int c = nc - 1; c >= 0; --c) {
        charcode_rec& r = charcodes[c];
        int f = flags[static_cast<size_t>(c)];
        if (!f) continue;
        uint8_t fixed = f > 0;
        // Only a character whose state really changes is marked for recomputing.
        if (r.ancfixed != fixed) r.recompute = 1;
        r.ancfixed = fixed;
    }
    release_activity_buffers();
    ccodetag = 0;
}
