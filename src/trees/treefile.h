// Tree files: the open tree file ("tsave"), trees and tags written into it
// ("save") as parenthetical text or compact records, and automatic saving.
#pragma once
#include <cstdio>
#include <string>

// --- tree file state ---------------------------------------------------------------------------
inline FILE* treefile = nullptr;          // the open tree file; "tsave"
inline char treefilename[2048];           // its name as typed
inline int tsavemode = 0;                 // 0 compact binary, '*' parenthetical text
inline int saved_trees = 0;               // trees written to the open file since it was opened
inline int trees_in_list = 0;             // trees in the text file's open tree list (appended files included)
inline int autosave_results = 0;          // seconds between automatic saves of results; 0 off
inline char autosave_filename[2048];      // base name of the automatic saves

void tsavecom();
void savecom();
void tree_text(const short* tree, std::string& out, const short* numbers, int start);
void savetree(const short* tree, FILE* f);
void red_savetree(const short* tree, FILE* f);
void save_ttag_as_parents();
void close_treefile();
void restart_tree_list();
void put_taxon(std::string& out, int t);
void save_trees(const signed char* flags, bool reduced);
