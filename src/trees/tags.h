// The tag store: one tree (the tag tree) with a text per node, filled by tree
// reading, by diagrams drawn while storing is on, and by "ttags".
#pragma once
#include "trees/trees_state.h"
#include <cstdio>
#include <string>
#include <vector>

void initmultvaltree();
void resetmultvaltree();                  // no tags, every text emptied
// Appends a separator ("\\" with multi-line tags, else the concatenation
// separator or "/") and text to the tag of node.
void addtreemsg(int node, const char* text);
// With storing on: the tree and its node texts become the tag tree, or its texts
// are appended to the tags; returns 1 (nothing to print) or 0 when storing is off.
int multvaltree(const short* tree);
void svtxtr(int node);                    // the clade of node of the tag tree as "(0 1 (2 3 ))"
// A tag as tree text writes it: as it is, or between single quotes (a quote
// in it doubled) when a character of it (stops, a character of special_chars,
// or one of lead_chars at its start) would end or change it on reading.
std::string tag_text(const char* tag, const char* special_chars, const char* lead_chars);
// The rest of a quoted tag, its opening quote read: up to the closing quote
// ('' for a quote), at most room characters kept (the rest passed over).
std::string read_quoted_tag(int room);
// The tag store as it was (the tag tree, its texts and title, storing on or
// off), copied aside: what a command refused after it changed tags puts back.
struct saved_tags {
    bool held = false;
    int had = 0, storing = 0;
    std::vector<short> tree, sizes, lowest;
    std::vector<char> texts;
    std::string title;
    void save();
    void restore() const;
};
void showmultvaltree();                   // "ttags"
// At the end of the program: an open tag file is finished; one that cannot be
// written is lost output (shell/errors.h).
void close_tags_as_svg();

// The scripting language lends "ttags" its variables: the first reads a
// variable reference and returns its first cell, checked to hold count
// values; the others copy the values into the tags of nodes 0 to count-1 and
// the tags back (symbols: the codes -1 to -5 stand for "-", "Y", "N", " ",
// "X"; internal: the "[" forms). Null until the language sets them.
extern int (*tags_variable)(int count);
extern void (*tags_from_array)(int cell, int count, int symbols, int internal);
extern void (*tags_to_array)(int cell, int count, int symbols);
