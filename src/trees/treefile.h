// Tree files: the open tree file ("tsave"), trees and tags written into it
// ("save") as parenthetical text or compact records, and automatic saving.
#pragma once
#include "trees/trees_state.h"
#include <cstdio>
#include <string>

void tsavecom();
void savecom();
void tree_text(const short* tree, std::string& out, const short* numbers, int start);
void savetree(const short* tree, FILE* f);
void red_savetree(const short* tree, FILE* f);
void save_ttag_as_parents();
void close_treefile();
// At the end of the program: the closing text, and the file replaces the old
// one of its name; nothing is printed.
void quit_treefile();
void restart_tree_list();
void put_taxon(std::string& out, int t);
void save_trees(const signed char* flags, bool reduced);
