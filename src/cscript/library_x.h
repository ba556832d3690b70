// The library of program functions that C scripts call, as one table: each
// row gives the address, the declaration scripts see, the help text of
// "runc +" and "runc =", and how a variable part ("...") is passed. The
// prelude every script is compiled with, and both help listings, come from
// this table.
#pragma once
#include <cstdarg>
#include <vector>

enum class xargs {
    fixed,        // no variable part: called as declared
    printf_like,  // a format and its values, as C passes them
    numbers,      // optional values: the function receives their count first, each as a long long
};

struct xfunction_rec {
    const void* function;                 // what the script calls
    const char* prototype;                // the declaration as listed ("int anc(int,int);")
    const char* help;                     // usage up to its first ')', then the description; null: not listed
    xargs varpart;
    int nfixed;                           // fixed parameters before the numbers (xargs::numbers)
};

// The table: the rows of every family, in listing order, and its length.
const xfunction_rec* xfunctions();
int num_xfunctions();

// One row per family file; the table gathers them.
struct xfamily {
    const xfunction_rec* rows;
    int count;
};
xfamily memory_functions();               // freeall, freetag, tagmem
xfamily command_functions();              // vuk, vuklog, vukprintf, error, xval, chkbreak, progress
xfamily tree_functions();                 // gettree, settree, tagtree, tagset, taxlist, treelist, charlist, collectable, name
xfamily variable_functions();             // vardec, vardel, getvardims, lastvardim, varget, varset
xfamily callback_functions();             // travtree, iterrecs, combine
xfamily swap_functions();                 // swaptree
xfamily topology_functions();             // anc, comnod, sister, deslist, downlist, uplist ... and length
xfamily taxa_functions();                 // isactax, groups (isin?group, ?singp, havetgp), namtonum, iscateg, numhosts, matchtax
xfamily character_functions();            // characters, states, cells, blocks (blockend ... weight)
xfamily utility_functions();              // lists, statistics, scaling, directories, strings, tables
xfamily score_functions();                // score, fit, homo, soft..., min/maxsteps, likelihoods, whomo ...
xfamily support_functions();              // bremlist, freqlist, rfdist ..., simgroup, sprdiff ...
xfamily landmark_functions();             // lmdims, lmnpoints, lmscore, lm?cell, lm?coord ...

// The common checks of numbers given by scripts (script errors).
void CheckDataLoaded();
void CheckTaxNum(int n);
void CheckCharNum(int c);
void CheckTreeNum(int t);
void CheckTreeNod(int t, int n);

// Closes the directory listing a script left open (every run ends with it).
void initialize_my_dirent();

// Points the iteration of reconstructions at the script callback.
void callbacks_startup();
// Has the tables check the array a script collects them in.
void collectable_startup();

// Optional numbers of an xargs::numbers function: at most 15 are collected;
// a 16th is refused.
constexpr int MAX_OPTIONAL_ARGS = 15;
void check_optional_count(int count);
// The optional values of a counted call: each arrives as a long long (a
// pointer keeps its address); numbers are their low 32 bits.
std::vector<long long> optional_values(int count, va_list ap);
std::vector<int> optional_numbers(int count, va_list ap);
