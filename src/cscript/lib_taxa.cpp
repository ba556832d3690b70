// Taxa for C scripts (the first of the family): matchtax, the possible
// synonyms of a taxon between two trees, by exhaustive or heuristic matching.
#include "consensus/matchtax.h"
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "data/data_state.h"
#include "script/script_state.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include <cstring>
#include <string>

static int x_matchtax(int* save, int n, int heuristic, char* options)
{
    return guarded([&] {
        CheckTaxNum(n);
        if (!save) script_fail("Array for the list can't be NULL");
        if (!options) script_fail("Options can't be NULL (they must give the two trees)");
        if (strlen(options) > COMMAND_STRING_MAX_LEN)
            script_fail("Sorry, instructions are too long (%i bytes; max. is %i)", static_cast<int>(strlen(options)),
                        COMMAND_STRING_MAX_LEN);
        unsigned char silent_was = silent;
        // the heuristic form reads its "!" first, as the command does
        std::string text = std::string(heuristic ? "!" : "") + options + " ;";
        tmp_input(text.c_str(), nullptr);
        int found;
        try {
            low_mark mark;
            short* list = lo_alloc<short>(static_cast<uint32_t>(nt + 2));
            found = heuristic ? heur_label_match(n, list) : enumsyntax(n, list);
            listsize = found;
            for (int i = 0; i < found; ++i) save[i] = list[i];
        } catch (...) {
            closetmpproc();
            silent = silent_was;
            throw;
        }
        closetmpproc();
        silent = silent_was;
        initVukPicoEnv();
        return found > 0 ? save[0] : -1;
    });
}

static const xfunction_rec taxa_rows[] = {
    {reinterpret_cast<const void*>(x_matchtax), "int matchtax(int*,int,int,char*);",
     "int matchtax (int* save, int N, int use_heuristic, char* options)Save list of possible synonymies of taxon N to "
     "array pointed\nto by arg1 (a one-dim array must be provided).  Arg3 is 1 to\nindicate heuristic matching, 0 for "
     "exhaustive enumeration.\nArg4 (a string) indicates options, as for \"matchtax\" command\nof VUK (this must "
     "include the two tree numbers).  Returns\nfirst match.  Variable \"listsize\" contains number of values\nwritten "
     "to array; a -1 entry indicates that a possibility is\nno synonyms",
     xargs::fixed, 0},
};

xfamily taxa_functions() { return {taxa_rows, static_cast<int>(std::size(taxa_rows))}; }
