// Character services of the search packing that optimization also uses: the
// recoding of a character-state tree into binary variables, the derived
// settings counted over active taxa, and the steps left out of packed cells.
#include "search/pack/search_state.h"
#include "data/data.h"
#include "shell/errors.h"
#include "shell/loop.h"

int basic_steps() { return 0; }

void set_all_charcodes()
{
    unsigned char saved_breakable = breakable;
    int saved_only_active = check_only_active_taxa;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) charcodes[c].recompute = 1;
    ccodetag = 0;
    breakable = 0;
    check_only_active_taxa = 1;
    try {
        set_charcodes();
    } catch (...) {
        breakable = saved_breakable;
        check_only_active_taxa = saved_only_active;
        throw;
    }
    breakable = saved_breakable;
    check_only_active_taxa = saved_only_active;
}

// Breadth first from the lowest state present over cost-1 links, each state
// reached gets its parent's code plus the next unused bit.
const uint32_t* recode_cstree(const charcode_rec* rec)
{
    static uint32_t codes[32];
    for (uint32_t& v : codes) v = 0;
    uint32_t present = rec->present;
    if (!present) return codes;
    int lo = __builtin_ctz(present), hi = 31 - __builtin_clz(present);
    int queue[32], n = 0, nextbit = 0;
    uint32_t reached = 1u << lo;
    queue[n++] = lo;
    for (int i = 0; i < n; ++i) {
        int from = queue[i];
        for (int to = lo; to <= hi; ++to) {
            if (reached >> to & 1) continue;
            if (rec->costs[from][to] != 1) continue;
            reached |= 1u << to;
            codes[to] = codes[from] | (nextbit < 32 ? 1u << nextbit : 0);
            ++nextbit;
            queue[n++] = to;
        }
    }
    return codes;
}
