// The tag store: one tree (the tag tree) with a text per node, filled by tree
// reading and by diagrams drawn while storing is on.
#pragma once
#include <cstdio>

// --- tag store state (allocated with the data by initmultvaltree) ----------------------------
inline short* txtr = nullptr;             // the tag tree's ancestors
inline short* txtrsz = nullptr;           // taxa below each tag-tree node
inline char** txtrmsg = nullptr;          // per node its tag, maxtxtsz bytes; empty = no tag
inline short* lastax = nullptr;           // per tag-tree node the lowest taxon below it
inline char* globaltitle = nullptr;       // title of the tags, 512 bytes
inline int txtdatin = 0;                  // tags are held; cleared with the data
inline int maxtxtsz = 128;                // bytes per tag: max(Namesize, 128) once data are read
inline int store_treemsg = 0;             // diagrams are stored as tags instead of printed; "ttags"
inline FILE* SVG_fp = nullptr;            // open tag SVG file; "ttags &"

void initmultvaltree();
int multvaltree(const short* tree);
void close_tags_as_svg();
