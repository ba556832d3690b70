// Tree files: the open tree file ("tsave"), trees and tags written into it
// ("save") as parenthetical text or compact records, and automatic saving.
#pragma once
#include "trees/trees_state.h"
#include <cstdio>
#include <string>

void tsavecom();
void savecom();
void tree_text(const short* tree, std::string& out, const short* numbers, int start);
// The tree as text, added to the open tree file (taxa numbered among the
// active ones for red_savetree).
void savetree(const short* tree);
void red_savetree(const short* tree);
void save_ttag_as_parents();
// Adds one tree (its text, or its compact record) to the open tree file,
// written whole at once, with what must come before it; an error when it
// could not be written, and the file ends with the tree before it.
void add_tree_to_file(const std::string& body);
// A text tree file begins a new tree list for new data (a failure is lost
// output).
void treefile_new_list();
// "tsave /": the closing text, the file closed, and an error when it could not
// be written or is no longer at its name.
void close_treefile();
// The same while a data set is replaced: a failure is reported as lost output
// (shell/errors.h), for the data set is already going.
void close_treefile_for_new_data();
// At the end of the program: the closing text and the file closed; nothing is
// printed unless it could not be written (lost output: the run ends with an
// error status).
void quit_treefile();
void restart_tree_list();
void put_taxon(std::string& out, int t);
void save_trees(const signed char* flags, bool reduced);
