// Do-nothing stand-ins of the search engine's services until the engine lands.
#include "search/strategy/engine_pending.h"

void wagner(short*, int) {}
void schgettree(const short*) {}
int full_store_tree(short*, int) { return 0; }
int check_if_nutree(short*, int) { return 0; }
void report_search_status(int, double) {}
void quick_clean_mem_trees(double) {}
double clean_mem_trees(const char*) { return 0; }
void put_in_autotreegroups(int, int, const char*) {}
const char* give_numrearrangs() { return "0"; }
void set_late_plandsch_errmarg() {}
void calculate_curlanderror(int, int) {}
unsigned chkseed(unsigned*, int, unsigned seed) { return seed; }
const char* treescoretxt(double) { return "(none)"; }
void sl_report_tbr_params() {}
void subcollawarn() {}
