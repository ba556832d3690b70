// Trees and tree tags exchanged with user variables: "tvault !" copies a tree
// of the buffer into a one-dimensional array and an array (checked to be a
// proper tree) into the buffer; "ttags" copies arrays into the tags of the
// tag tree and back, and "ttags &... xysave" stores the SVG positions of the
// nodes into a two-dimensional array. The tree and tag commands reach these
// through the hooks of trees/tags.h, trees/svg.h and shell/hooks.h.
#pragma once

void treevars_startup();

// The "!" form of "tvault", after the "!" (the shell's hook treetovar).
void tree_variable_exchange();

// What is wrong with an ancestor array that is to become a tree; kind none
// when it is a proper tree: entry `taxa` (the root) holds one past the highest
// node used, r, with taxa < r <= nodes; every terminal hangs from an internal
// node or from nothing (0); every internal node below r hangs from an
// internal node, has at least two descendants and leads to the root.
struct tree_fault {
    enum kind_t { none, root_entry, terminal, internal, descendants, detached } kind = none;
    int node = 0;                         // the node at fault
    int low = 0, high = 0;                // the range its ancestor must lie in
    int count = 0;                        // descendants found
};
tree_fault check_tree_array(const short* anc, int taxa, int nodes);

// The cell of a variable named or numbered in the input, checked to exist.
int user_variable_cell();
// A variable of at least n cells for branch lengths or tag values: its cell.
int user_variable_for_brlens(int n);
void copy_array_to_tags(int cell, int count, int symbols, int internal);
void copy_tags_to_array(int cell, int count, int symbols);
void getvar_for_svg();
void store_tag_coordinates(const int* xs, const int* ys);
