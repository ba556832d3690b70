// Simulated data: "xread /" fills a new matrix with random states. The forms
// that generate characters on a tree ('+', '>', '<', '&') belong to the tree
// store, which sets simulate_on_tree; without it they are refused.
#include "data/simulate.h"
#include "data/data.h"
#include "data/reader.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cstdio>
#include <string>

void (*simulate_on_tree)(int form) = [](int) { errmsg("Simulated data on trees are not available in this version"); };

// "xread / ['title'] nchar ntax [states]": a matrix of random single states
// (or random continuous values under the continuous data type).
static void random_matrix()
{
    // the whole command is read and checked before the old data set goes
    std::string title = read_matrix_title();
    int chars = gtnu();
    if (chars < 0) errmsg("Must specify number of characters");
    int taxa = gtnu();
    if (taxa < 4) errmsg("Must specify number of taxa (4 or more)");
    int states = gtnu();
    if (states < 0) states = 2;
    if (chars > 0 && states > 8 * celldim)
        errmsg("With current settings, can have", intvert(8 * celldim), "states at the most");
    refuse_words_left();
    replace_data_set();
    if (!title.empty()) spewem(title);
    try {
        user_maxstate = 0;
        landnc = num_continuous_chars = 0;
        if ((data_type == CONTINUOUS_TYPE || data_type == PROTEIN_TYPE) && celldim != 4) data_type = NUMERIC_TYPE;
        initialize_mask();
        nc = chars;
        nt = taxa;
        char* high_mark = start_data_set(data_type);
        types_read = static_cast<uint32_t>(data_type);
        randinit();
        bool continuous = data_type == CONTINUOUS_TYPE;
        if (continuous) cont_scale_back = zlo_alloc<cont_scale_rec>(static_cast<uint32_t>(nc));
        for (int c = 0; c < nc; ++c) {
            charcodes[c].type = static_cast<uint8_t>(data_type);
            if (continuous) {
                charcodes[c].cont = charcodes[c].additive = 1;
                cont_scale_back[c] = {1, 0, 0, 0};
            }
        }
        for (int t = 0; t < nt; ++t) {
            snprintf(taxname[t], static_cast<size_t>(Namesize), "TAX%i", t);
            for (int c = 0; c < nc; ++c) {
                if (continuous) {
                    uint32_t v = static_cast<uint32_t>(riduda_below(10000));
                    matrix4[t][c] = v | (v << 16);
                } else {
                    setcell(t, c, states ? 1u << riduda_below(states) : MISSING);
                }
            }
        }
        hiset(high_mark);
        set_state_mask();
        nblocks = 0;
        reset_landmarks();
        snprintf(dataname, sizeof dataname, "Random Data (%i states)", states);
        finish_data_set();
    } catch (...) {
        drop_partial_data();
        throw;
    }
}

void simulate_data(int form)
{
    if (form == '/') random_matrix();
    else simulate_on_tree(form);
}
