// Text tree diagrams: one terminal per row, the root at the left, node messages
// on the branches; the per-node message store that reports fill before drawing.
#pragma once
#include <cstdint>
#include <string>

// --- diagram settings ------------------------------------------------------------------------
inline unsigned char linux_trees = 1;     // 1 ASCII branch glyphs, 0 code-page-437 boxes; "lintrees"
inline unsigned char nakedtree = 1;       // diagrams without node numbers; "naked"
inline int heavy_first = 0;               // second-largest clade first in polytomies; "tplot ++"
inline int dotruesymtrees = 0;            // every internal node on a row of its own; "tplot +"
inline int new_line_for_tags = 0;         // node messages may span several lines; "ttags"
inline int max_multline_tag_width = 0;    // cut of each line of a multi-line message, 0 none; "ttags"
inline char treetitle[256];               // title line of the next diagram; set by each drawing command

// --- per-node arrays (nodz entries, allocated with the data) -----------------------------------
inline short* shrinkthenod = nullptr;     // per internal node the shrunken group drawn instead, or -1
inline int largest_node = 0;              // one past the highest node of the tree being drawn
inline int imat = 0;                      // next free row while rows are assigned
inline char taxname_out_string[1000];     // output form of the last taxname_out

void allocate_shrinkthenod();
int drawtree(const short* tree, int node);
int alt_drawtree(const short* tree, int node);
void rotabra(const short* tree);
void order_heavy_first(int count);
void calculatelineofs(int node);
void tplotmem();
void reset_nodmsg();
void* safloram(unsigned len);
int numstrilen(const char* flags, int n);
void copynumstri(const char* flags, int n, char* out);
char* taxname_out(int t);
int height_of_msg(const char* text);
void inttostates(uint32_t set, int c);
void lintreescom();
void spew_long(const std::string& text);
