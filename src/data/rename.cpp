// Taxon renaming, the '/' option of "taxname": one given name, random names,
// upper or lower case, or a blank, for a scope of taxa. Only the names of the
// data set change; trees and groups refer to taxa by number.
#include "data/rename.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstring>
#include <string>

// A random name: an upper-case letter, then lower-case letters and digits; at
// most 12 characters, fewer when the names are shorter.
static void random_name(char* name)
{
    int len = Namesize - 1 < 12 ? Namesize - 1 : 12;
    for (int i = 0; i < len; ++i) {
        int r = riduda_rand();
        if (!i) name[i] = static_cast<char>('A' + r % 26);
        else {
            r %= 36;
            name[i] = static_cast<char>(r < 26 ? 'a' + r : '0' + r - 26);
        }
    }
    name[len] = 0;
}

static bool name_taken_below(const char* name, int t)
{
    for (int u = 0; u < t; ++u)
        if (!strcmp(taxname[u], name)) return true;
    return false;
}

void rename_taxa()
{
    gtnb();
    nodaterror("renaming taxa");
    warnem("Taxa will be renamed");
    int form = peep();
    std::string given;
    if (form == '-' || form == '*' || form == '>' || form == '<') {
        gtnb();
        if (form == '-') warnem("Selected taxon names will be made a blank space");
    } else {
        form = 0;
        if (peep() == ';') errmsg("Must give a new name (or -, *, >, <) for the taxa");
        rdstring();
        given = cmdname;
        // the name and its terminating byte must fit a taxon name
        if (static_cast<int>(given.size()) >= Namesize) errmsg("New name too long");
    }
    scope_flags_rec* flags = lo_alloc<scope_flags_rec>(static_cast<uint32_t>(nt));
    read_scope(flags, 0, nt, "taxon", taxname);
    int selected = 0;
    for (int t = 0; t < nt; ++t) selected += flags[t] > 0;
    if (!selected) return;
    switch (form) {
    case 0:
        if (selected > 1) warnem("You will rename", intvert(selected), "taxa as", given);
        for (int t = 0; t < nt; ++t)
            if (flags[t] > 0) strcpy(taxname[t], given.c_str());
        break;
    case '*': {
        randinit();
        char name[16];
        for (int t = 0; t < nt; ++t) {
            if (flags[t] <= 0) continue;
            // names too short to hold enough combinations may have to repeat
            for (int tries = 0;; ++tries) {
                random_name(name);
                if (!t || tries >= 100000 || !name_taken_below(name, t)) break;
            }
            if (report_status) spewem("taxn /", taxname[t], name, ";");
            strcpy(taxname[t], name);
        }
        break;
    }
    case '>':
    case '<':
        for (int t = 0; t < nt; ++t)
            if (flags[t] > 0)
                for (char* p = taxname[t]; *p; ++p)
                    *p = static_cast<char>(form == '>' ? toupper(static_cast<unsigned char>(*p))
                                                       : tolower(static_cast<unsigned char>(*p)));
        break;
    case '-':
        for (int t = 0; t < nt; ++t)
            if (flags[t] > 0) strcpy(taxname[t], " ");
        break;
    }
}
