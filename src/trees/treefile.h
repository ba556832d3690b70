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
// "tsave /": the closing text, the file replaces the old one of its name, and
// an error when it could not be written.
void close_treefile();
// The same while a data set is replaced: a failure is reported as lost output
// (shell/errors.h), for the data set is already going.
void close_treefile_for_new_data();
// At the end of the program: the closing text, and the file replaces the old
// one of its name; nothing is printed unless it could not be written (lost
// output: the run ends with an error status).
void quit_treefile();
void restart_tree_list();
void put_taxon(std::string& out, int t);
void save_trees(const signed char* flags, bool reduced);
