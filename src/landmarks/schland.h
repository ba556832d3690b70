// Landmark characters in searches: the search data (landpack.cpp), the score
// of a search tree (schland.cpp), the estimates of moves (landswap.cpp).
#pragma once

void sch_landpack();
// The tree view of the passes for a tree in search numbering (land_anc,
// land_lef, land_sis, land_nodlist); the number of its internal nodes.
int make_land_view(const short* tree);
// The landmark part of the score of a search tree; save keeps the internal
// positions in savedcoords; whole 1 stores into the whole-tree values
// (wholescore, homoindwhole), else into the candidate's (newscore, homoindnew).
double sch_landoptimize(const short* tree, int save, int whole);
// Record i alone on the tree (serially): its value, left in newscore.
double sch_landoptimize_one(const short* tree, int i);
// Re-optimizes every point on a partial tree (Wagner addition) and copies the
// positions of its internal nodes into the working positions; minima and
// scores are left as they were.
void recalculate_points_for_wagner(const short* tree);
// Support marks for the search collapsers: slot s of every internal node of
// tree set when its branch joins the root or some point of the last scoring
// (of this tree) lies apart at its two ends; the marks of slot
// landtree_to_set added to a collapser's, when they belong to tree.
void mark_land_sup_branches(int slot, const short* tree);
void add_landmark_supports(const short* tree, short* support);
// Installs the landmark side of searches in the search engine's hooks.
void install_land_search();
