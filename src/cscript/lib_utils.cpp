// Utility functions for C scripts: random lists from the scripting seed,
// sorting, simple statistics over arrays of doubles, multidimensional
// scaling, one directory listing at a time (closed at the end of every run),
// string search and similarity, bit counts, numbers of trees, and tables in
// the program's table format.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "cscript/safemem.h"
#include "optim/sorttrees.h"
#include "script/mds.h"
#include "script/numbers.h"
#include "script/runctl.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/shell_state.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

// n values of each bytes at values, which the function reads (or, written,
// writes): there, and the script's own.
static void need_values(const char* fn, const void* values, int n, size_t each, bool written = false)
{
    // A NULL array is refused for a positive n, while n of 0 or less leaves on the next line, so
    // an empty list may come with NULL. That exit also has to come before the casts to size_t,
    // where a negative n would turn into a huge count.
    if (n > 0 && !values) script_fail("Array of values can't be NULL");
    if (n <= 0) return;
    if (written) need_room(fn, values, count_bytes(static_cast<size_t>(n), each));
    else need_to_read(fn, values, count_bytes(static_cast<size_t>(n), each));
}

static double x_maxval(double* values, int n)
{
    return guarded([&] {
        // The count is raised to at least 1 because values[0] is read whatever n is. With n of 0
        // or less the check still covers that one value, NULL is still refused, and the result is
        // values[0].
        need_values("maxval", values, n > 1 ? n : 1, sizeof(double));
        double v = values[0];
        // std::max keeps v unless v < values[i] holds, and a comparison with NaN is false. A NaN
        // later in the array is therefore passed over, while one in values[0] stays to the end:
        // {1, NaN, 3} gives 3 and {NaN, 3} gives NaN. The search in minval behaves the same way.
        for (int i = 1; i < n; ++i) v = std::max(v, values[i]);
        return v;
    });
}

static double x_minval(double* values, int n)
{
    return guarded([&] {
        need_values("minval", values, n > 1 ? n : 1, sizeof(double));
        double v = values[0];
        for (int i = 1; i < n; ++i) v = std::min(v, values[i]);
        return v;
    });
}

static double x_meanval(double* values, int n)
{
    return guarded([&] {
        // n is passed as it stands, unlike in maxval: the loop below reads nothing for n of 0 or
        // less, so no single value has to be there.
        need_values("meanval", values, n, sizeof(double));
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += values[i];
        return sum / n;
    });
}

static double x_stddev(double* values, int n)
{
    return guarded([&] {
        need_values("stddev", values, n, sizeof(double));
        return do_stddev(values, n);
    });
}

static void x_sortlist(int* save, double* values, int n)
{
    guarded([&] {
        if (n <= 0) return;
        need_values("sortlist", values, n, sizeof(double));
        // mysorter writes one int per value here through a raw pointer, so save is tested as an
        // array to be filled, while values just has to be readable.
        need_values("sortlist", save, n, sizeof(int), true);
        mysorter(values, save, n);
    });
}

// The cast keeps the bit pattern of a negative n: -1 goes to fmems as 4294967295, with its 32 bits
// set.
static int x_numbits(int n) { return fmems(static_cast<uint32_t>(n)); }

static double x_numclads(int n)
{
    return guarded([&] {
        if (n > 150) script_fail("Cannot calculate number of cladograms for more than 150 taxa!");
        return numclads(n);
    });
}

static int x_isinstring(char* a, char* b)
{
    return guarded([&] {
        if (!a || !b) script_fail("Strings can't be NULL");
        return find_isinstring(a, b);
    });
}

static double x_stringsim(char* a, char* b)
{
    return guarded([&] {
        if (!a || !b) script_fail("Strings can't be NULL");
        constexpr int longest = 1024;
        if (strlen(a) >= longest || strlen(b) >= longest) script_fail("String too long (max. %i)", longest);
        int la = static_cast<int>(strlen(a)), lb = static_cast<int>(strlen(b));
        // needwunsch_cmp is given no buffer, so its work memory has to be set up first, for the
        // lengths of these same two strings. Both lengths have already been held below 1024, which
        // also makes the casts to int exact.
        alloc_needwunsch_mem(la, lb);
        double v;
        try {
            v = needwunsch_cmp(a, b, a + la, b + lb, 0);
        } catch (...) {
            // A failure inside the comparison must not leave the work memory behind, so it is
            // freed here before the exception goes on; the normal path frees it below.
            free_needwunsch_mem();
            throw;
        }
        free_needwunsch_mem();
        return v;
    });
}

// --- random lists -------------------------------------------------------------------------------

static void x_randomlist(int count, int* save, int n, ...)
{
    va_list ap;
    va_start(ap, n);
    guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        if (a.size() > 1) script_fail("too many arguments");
        if (n < 0) script_fail("number of values can't be negative!");
        // The optional argument gives three cases. Absent: first is -1 and a is empty, for a plain
        // random list. 0 or more: that value is handed to randomlist as the first one. Negative:
        // first is below 0 but a is not empty, and the values already in save are reordered.
        int first = a.empty() ? -1 : a[0];
        if (first >= n) script_fail("First value (%i) must be below the number of values (%i)", first, n);
        // the list's own limit before any memory is taken for it
        if (n >= 65535)
            errmsg("Sorry, can't make random lists of 65535 things or more... \nUse the no-taxon-limit version of VUK "
                   "to avoid this problem.\n");
        need_values("randomlist", save, n, sizeof(int), true);
        std::vector<short> order(static_cast<size_t>(n) + 1);
        {
            // the scripting seed draws the list; a draw of 0 would mean the
            // clock, so it stands for 32768
            int draw = macrand();
            keep_setting<int> scripted_seed(ranseed, draw ? draw : 32768);
            randomlist(n, order.data(), first < 0 ? -1 : first, nullptr);
        }
        if (first < 0 && !a.empty()) {
            // save is both source and target, so its old contents are copied first; otherwise
            // places already overwritten would be read back. With save {10, 20, 30} and order {2,
            // 0, 1} the result is {30, 10, 20}.
            std::vector<int> values(save, save + n);
            for (int j = 0; j < n; ++j) save[j] = values[static_cast<size_t>(static_cast<unsigned short>(order[static_cast<size_t>(j)]))];
        } else {
            // order holds shorts, so numbers above 32767 sit there as negative ones and the cast
            // to unsigned short brings them back: 40000 is stored as -25536 and read as 40000. The
            // limit on n keeps the numbers within 16 bits.
            for (int j = 0; j < n; ++j) save[j] = static_cast<unsigned short>(order[static_cast<size_t>(j)]);
        }
    });
}

// --- tables -------------------------------------------------------------------------------------

static void x_disptable(int count, double* values, int n, char* title, ...)
{
    va_list ap;
    va_start(ap, title);
    guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        if (a.size() > 2) script_fail("too many arguments");
        if (n < 0) script_fail("number of values can't be negative!");
        need_values("disptable", values, n, sizeof(double));
        if (a.size() > 0 && (a[0] < 0 || a[0] > 10)) script_fail("Precision of tables must be 0-10 (not %i)", a[0]);
        if (a.size() > 1 && (a[1] < 0 || a[1] > 2))
            script_fail("Names for tables must be 0 (none), 1 (characters) or 2 (taxa)");
        keep_setting<int> precision(table_precision, a.size() > 0 ? a[0] : table_precision);
        // The name option sets two flags that are never both 1: 2 gives istaxtable 1 and
        // ischartable 0, 1 gives the reverse, and 0 or no option clears both, whatever they held
        // before.
        keep_setting<int> taxa(istaxtable, a.size() > 1 && a[1] == 2 ? 1 : 0);
        keep_setting<int> chars(ischartable, a.size() > 1 && a[1] == 1 ? 1 : 0);
        // A NULL title becomes an empty one, and a title too long for tabletitle is cut to fit. It
        // goes through "%s" so that percent signs in the script's text are not taken as formats.
        snprintf(tabletitle, sizeof tabletitle, "%s", title ? title : "");
        printable_floats(0, n, values);
    });
}

// --- multidimensional scaling -------------------------------------------------------------------

static double x_mdscaling(double** coords, int dims, double** dists, int n, void* weights, int wtdims)
{
    return guarded([&] {
        // weights is a void pointer, so wtdims alone tells whether it is read as double* or
        // double**. The two tests make them agree: NULL goes with 0, anything else with 1 or 2.
        if (!weights && wtdims != 0)
            script_fail_text("\n    If weights is NULL, you must specify\n    0 as last argument");
        if (weights && wtdims != 1 && wtdims != 2)
            script_fail_text("\n    If using weights, you must specify\n    either 1 (single array) or 2 (double array)");
        if (dims != 2 && dims != 3) script_fail("Number of dimensions must be 2 or 3 (not %i)", dims);
        if (n < 1) script_fail("Number of elements must be at least 1 (not %i)", n);
        if (!coords || !dists) script_fail("Arrays of coordinates and distances can't be NULL");
        // every row within the script's blocks before any memory is taken
        size_t row = count_bytes(static_cast<size_t>(n), sizeof(double));
        need_room("mdscaling", coords, count_bytes(static_cast<size_t>(dims), sizeof(double*)));
        for (int k = 0; k < dims; ++k) {
            if (!coords[k]) script_fail("Row %i of coordinates is NULL", k);
            need_room("mdscaling", coords[k], row);
        }
        need_to_read("mdscaling", dists, count_bytes(static_cast<size_t>(n), sizeof(double*)));
        for (int i = 0; i < n; ++i) {
            if (!dists[i]) script_fail("Row %i of distances is NULL", i);
            need_to_read("mdscaling", dists[i], row);
        }
        // MD_Scaling takes flat arrays, so the rows are copied into blocks of this function's own,
        // with distance i, j at i * n + j. The products are formed in size_t, as n * n in int
        // would overflow from n = 46341 on.
        size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
        std::vector<double> delta(cells), config(static_cast<size_t>(dims) * static_cast<size_t>(n)), wts;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) delta[static_cast<size_t>(i) * n + j] = dists[i][j];
        if (wtdims == 1) need_to_read("mdscaling", weights, row);
        if (wtdims == 2) {
            need_to_read("mdscaling", weights, count_bytes(static_cast<size_t>(n), sizeof(double*)));
            for (int i = 0; i < n; ++i) {
                double* w = static_cast<double**>(weights)[i];
                if (w) need_to_read("mdscaling", w, row);
            }
        }
        if (wtdims == 1) {
            const double* w = static_cast<const double*>(weights);
            wts.resize(cells);
            // One weight per element becomes one per pair by taking the larger: with weights {1,
            // 3}, pair 0, 1 gets 3 while cell 0, 0 gets 1.
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) wts[static_cast<size_t>(i) * n + j] = std::max(w[i], w[j]);
        } else if (wtdims == 2) {
            double** w = static_cast<double**>(weights);
            for (int i = 0; i < n; ++i)
                if (!w[i]) script_fail("Row %i of weights is NULL", i);
            // Negative weights are looked for in a pass of their own, before the loop below starts
            // to change the script's array, so a refusal leaves it as it was.
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    if (w[i][j] < 0) script_fail("User weights can't be negative!");
            wts.resize(cells);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    // Both directions of a pair get the larger of their weights, in the script's
                    // own array too: w[0][1] = 2 and w[1][0] = 5 both become 5. When the loop
                    // reaches the mirrored cell it finds equal values and changes nothing.
                    double v = std::max(w[i][j], w[j][i]);
                    w[i][j] = w[j][i] = v;
                    wts[static_cast<size_t>(i) * n + j] = v;
                }
        }
        double r = MD_Scaling(delta.data(), n, config.data(), dims, wts.empty() ? nullptr : wts.data());
        // config keeps one run of n values for each dimension, so with n = 5 element 3 of
        // dimension 1 is at 1 * 5 + 3 = 8. The script's rows are filled only now, after the
        // scaling has returned.
        for (int k = 0; k < dims; ++k)
            for (int i = 0; i < n; ++i) coords[k][i] = config[static_cast<size_t>(k) * n + i];
        initVukPicoEnv();
        return r;
    });
}

// --- directory listings -------------------------------------------------------------------------

static DIR* cdirp = nullptr;              // the open listing, or none

// The pointer is cleared after closing, so that a second call does nothing and nextdirent can tell
// that no listing is open.
void initialize_my_dirent()
{
    if (cdirp) closedir(cdirp);
    cdirp = nullptr;
}

static int x_prepdir(char* path)
{
    return guarded([&] {
        // An earlier listing is given up first, even when the new path turns out to be NULL or
        // can't be opened; nextdirent then refuses to run.
        initialize_my_dirent();
        if (!path) script_fail("Name of directory can't be NULL");
        DIR* d = opendir(path);
        if (!d) return 0;
        // A first pass counts the entries, "." and ".." included where the system reports them.
        // The directory is then opened again, because nextdirent has to start from the first
        // entry. If either opening fails the result is 0.
        int n = 0;
        while (readdir(d)) ++n;
        closedir(d);
        cdirp = opendir(path);
        return cdirp ? n : 0;
    });
}

static char* x_nextdirent()
{
    return guarded([&] {
        if (!cdirp) script_fail("before getting directories, must open with \"prepdir\"");
        dirent* e = readdir(cdirp);
        if (!e) {
            // Reaching the end closes the listing, so the NULL comes once; calling again without a
            // new prepdir is an error.
            initialize_my_dirent();
            return static_cast<char*>(nullptr);
        }
        // The name belongs to the open listing: a later readdir may overwrite it and closedir ends
        // its life, so a script that wants to keep it has to copy it.
        return e->d_name;
    });
}

// proto is the script's view and omits the leading count that functions with optional arguments
// have here. For those, k is the number of fixed arguments: 3 for disptable (values, n, title) and
// 2 for randomlist. Rows of the fixed kind carry 0.
#define ROW(f, proto, help, kind, k) {reinterpret_cast<const void*>(f), proto, help, kind, k}
static const xfunction_rec util_rows[] = {
    ROW(x_disptable, "void disptable(double*,int,char*,...);",
        "void disptable (double * values, int nvals, char * title)Display a VUK table (formated as set with VUK "
        "command\n\"tables\"), with nvals values, and title.\nOptionally, the precision can be given as a fourth\n"
        "argument (int).  For tables with optional format\n(\"tables=;\" command of VUK), the character or taxon \n"
        "names can be used (if \"charnames=;\" or \"taxnames=;\"\nset in VUK), passing a fifth argument, with 1 = "
        "character\nnames, or 2 = taxon names (0 is no names used).\nSee also: collectable()",
        xargs::numbers, 3),
    ROW(x_isinstring, "int isinstring(char*,char*);",
        "int isinstring (char* stringA, char* stringB )Is stringB contained within stringA?  If so, return\nposition "
        "of stringA where stringB ends;\notherwise, return 0.",
        xargs::fixed, 0),
    ROW(x_maxval, "double maxval(double*,int);",
        "double maxval (double* values, int N)Calculate maximum of values in array arg1, for a number N \nof values "
        "(arg2)",
        xargs::fixed, 0),
    ROW(x_mdscaling, "double mdscaling(double**,int,double**,int,void *, int);",
        "double mdscaling (double** Coords, int Numdims,\n                    double** Dists, int Numelems,\n          "
        "          void *weights, int wtdims)Calculate multidimensional scaling (as in \"set:\")\nwith Dists as input "
        "(a Numelems x Numelems array,\ndiagonals all-zero and off-diagonals symmetric)\nand coordinates Coords as "
        "output (Coords must be\nan array of Numdims x Numelems, where valid values\nfor Numdims are 2 or 3). If "
        "weights != NULL, then\nused as in \"set:\"; weights can be an array of \nNumelems (a double *, in which "
        "case wtdims must\nbe specified as 1), indicating weight of distances\nto each or from each element, or an "
        "array of \nNumelems x Numelems (a double **, in which case \nwtdims must be 2, and minimum is used in case "
        "\nof non-symmetric weights between pairs of elements).\nIf weights NULL, then wtdims must be given as 0.\n"
        "Return value is correlation coefficient; variable\n\"regr\" is set as well (as in \"set:\").",
        xargs::fixed, 0),
    ROW(x_meanval, "double meanval(double*,int);",
        "double meanval (double* values, int N)Calculate average of values in array arg1, for a number N\nof values "
        "(arg2)",
        xargs::fixed, 0),
    ROW(x_minval, "double minval(double*,int);",
        "double minval (double* values, int N)Calculate minimum of values in array arg1, for a number N \nof values "
        "(arg2)",
        xargs::fixed, 0),
    ROW(x_nextdirent, "char* nextdirent(void);",
        "char* nextdirent (void)Retrieve name of next file matching string given to\n\"prepdir()\"", xargs::fixed,
        0),
    ROW(x_numbits, "int numbits(int);", "int numbits (int N)Number of set bits in number N", xargs::fixed, 0),
    ROW(x_numclads, "double numclads(int);", "double numclads (int N)Number of cladograms for N taxa", xargs::fixed,
        0),
    ROW(x_prepdir, "int prepdir(char*);",
        "int prepdir (char* filename)Prepare list of files matching filename, for subsequent\nretrieval with "
        "\"nextdirent()\".  Return number of\nfiles matching filename (can use wildcards)",
        xargs::fixed, 0),
    ROW(x_randomlist, "void randomlist(int*,int,...);",
        "void randomlist (int* save, int N, ... [int first])Save in array arg1 a random list, from 0 to N-1.  If a "
        "\nthird argument given, arg3 is the value to place as first \nvalue of the list. If arg3 < 0, then the "
        "values within\n\"save\" are randomly reordered in the array. Note \nthe random seed for the randomizer is "
        "the scripting \nseed of VUK (with \"macseed\" command), instead of \nthe one in the library of the "
        "C-interpreter",
        xargs::numbers, 2),
    ROW(x_sortlist, "void sortlist(int*,double*,int);",
        "void sortlist (int* save, double* values, int N)Save to array in arg1 indices of ordered values stored in "
        "\nvariable arg2, for N values",
        xargs::fixed, 0),
    ROW(x_stddev, "double stddev(double*,int);",
        "double stddev (double* values, int N)Calculate standard deviation of values in array, for \na number N of "
        "values",
        xargs::fixed, 0),
    ROW(x_stringsim, "double stringsim(char*,char*);",
        "double stringsim (char* strA, char* strB)String similarity between strA and strB  (1-EditCost/length)",
        xargs::fixed, 0),
};
#undef ROW

xfamily utility_functions() { return {util_rows, static_cast<int>(std::size(util_rows))}; }
