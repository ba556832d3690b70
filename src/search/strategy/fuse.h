// Tree fusing: exchanges of groups with the same taxa between pairs of trees,
// each exchange scored incrementally from per-node subtree steps; the engine
// that runs rounds of fusing on a list of trees, and the fusing and
// hybridization settings that "tfuse" sets.
#pragma once

// --- fusing and hybridization settings (kept between commands; "tfuse:") ----------------
inline int fuserounds = 5;                // rounds of fusing done by "tfuse"; "rounds"
inline int fusebeststart = 1;             // the first round starts from the best tree; "beststart"
inline int fusekeepall = 1;               // "tfuse" keeps every tree made, marks sources; "keepall"
inline int fuseminfork = 3;               // least branches of an exchanged group's consensus node; "minfork"
inline int fuseswapit = 1;                // a tree improved by fusing is swapped with TBR; "swap"
inline int fusetakequals = 0;             // exchanges of equal score are accepted; "equals"
inline int choose_bestonly = 0;           // only the best exchange of a pair is made; "choose"
inline int fuserepeat = 0;                // a pair is fused again while exchanges are made; "repeat"
inline int fusereroots = 0;               // random rootings tried for each pair; "xroot"
inline int fuse_hybridize = 0;            // "tfuse" hybridizes instead of fusing; "hybridize"
inline unsigned char fusepicktype = 0;    // "tfuse" chooses by the fuse-proportion score; "picktype"
inline double autoselect_limit = 1.5;     // below it hybridization, else fusing; "picktype F"
inline int hyb_numinrounds = 1000;        // hybridizations per round; "hybridize N"
inline int hyb_outrounds = 1;             // rounds of hybridization; "hybridize N*R"
inline int hyb_samplesize = 50;           // trees carried to the next round; "hybridize N*R/S"
inline int hyb_autostop = 3;              // rounds without improvement before stopping; "autostop"
inline int hyb_replacetrees = 1;          // better hybrids replace their sources; "replace"
inline int hybrid_prevent_clog = 15;      // growth of the tree set that keeps only the best part; "clog"
inline int hyb_legperc = 5;               // read by hybridization only

// --- fusing state ----------------------------------------------------------------------------
inline int fuse_basesteps = 0;            // base steps of the packed data, taken by each dofuse
inline int fusesdone = 0;                 // rounds completed by the last fusing or hybridization
inline int mark_source_trees = 0;         // 1: mark the sources of exchanges; 2: some were marked
inline int change_trees_in_mem = -1;      // real trees in memory while dofuse narrows trees_in_mem
inline int skip_seed_nit = 0;             // the caller seeded the generator; dofuse does not reseed

// The engine: fuses a list of *count trees (search numbering) for the given
// rounds; entries count .. count+rounds-1 of the list point to free slots for
// the trees made. Returns the best score; *count becomes the trees in the list.
double dofuse(int* count, short** list, int rounds, double target);
// Fuses donor B into recipient A (A changes); returns the exchanges made.
int fusetwotrees(short* A, const short* B);
// Fork counts (ladd), taxon counts (tnodsize) and representatives of the
// consensus of a pair; returns the end of the breadth-first node list.
int prepare_fuse_guide(const short* consensus, short* list, short* reps);
// Replaces in A the group of representative taxon rep by donor B's subtree below y.
void cladzert(int y, const short* B, short* A, const short* bsizes, int rep);
// Groups a fusing of A and B could exchange.
int test_number_of_fuses(const short* A, const short* B);
// Average exchangeable groups per 100 taxa over random pairs of the list.
double fuse_proportion(short* const* list, int n);
void treecopy(const short* from, short* to);
// 1 when tree `count` of the list equals none of trees 0 .. count-1.
int fuse_isnewtree(short* const* list, int count);
void mark_the_source(const short* tree);

// Scoring of one exchange: the score of A with its group at x replaced by B's group at y.
double fuseval(int x, const short* A, int y, const short* B);
// The same score by building the fused tree and evaluating it in full.
double full_fuseval(int x, const short* A, int y, const short* B);
// Makes the recipient (a) or donor (b) tables the ones the next fusing pass writes.
void select_fuse_tables(bool donor);
// Clears the terminals' entries of both sets of fusing tables.
void clear_fuse_terminals();
