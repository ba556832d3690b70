// C scripts as the shell sees them: running state and clean-up after errors.
#pragma once

// --- C-script state ----------------------------------------------------------------------
inline int running_pico = 0;              // a C script runs
inline int doing_pico_progress = 0;       // inside a script's progress callback
inline int save_tablevals_to_picoc = 0;   // printed tables go to a script array
inline void* ParseStateWas = nullptr;     // the interpreter's state when it sent commands
inline int use_taxlist_from_pico = 0;     // a script's taxon selection replaces scopes
inline int use_charlist_from_pico = 0;    // the same for characters
inline int use_treelist_from_pico = 0;    // the same for trees
inline signed char* taxlist_from_pico = nullptr;  // one byte per taxon
inline signed char* charlist_from_pico = nullptr; // one byte per character
inline signed char* treelist_from_pico = nullptr; // one byte per tree

void pipes_to_zero();
void cscript_error_cleanup();
