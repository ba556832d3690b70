// The file loop of the scripting language: "forfiles" runs a copied block of
// commands once for every directory entry whose name matches a pattern, and
// "killfiles" stops it after the present entry. The block reads the entry's
// name as "$curfile" and its kind as "curisdir".
#pragma once
#include "script/script_state.h"

constexpr int CURFILE_SIZE = 160;         // bytes of the pattern, directory and current-name buffers

#define FORFILES_STATE(X, A) \
    A(state, char, curfileis, [CURFILE_SIZE], {})            /* the current entry as the block sees it ("$curfile") */ \
    X(state, int, curfileisdir, 0)                           /* 4 when the current entry is a directory ("curisdir") */ \
    X(state, int, killfiles, 0)                              /* "killfiles": the loop ends after the present run */
VUK_STATE_BLOCK(FORFILES_STATE, forfiles)

void forfilescom();
void killfilescom();

// Whether an entry name can be handed to the block as command text: no
// character the scripting reader gives a meaning to (quotes, '#', '$', '%',
// ';', '@') and no control character.
bool forfiles_name_ok(const char* name);
