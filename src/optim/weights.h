// Weighting and collapsing settings used across the program, and the
// implied-weighting fit tables with the fit of one character.
#pragma once
#include <cstdint>

struct charcode_rec;

// One weighting set of extended implied weighting: characters that share a
// fit computed from their summed homoplasy.
struct weighting_set_rec {
    uint32_t N;               // summed weights of the set's active characters
    uint32_t maxhomo;         // summed (maximum - minimum steps) x weight
    double* fitf;             // the set's fit table under a user function
    double basehomo_full;     // homoplasy outside the optimized characters, full data
    double basehomo_red;      // the same for reduced data
    double H;                 // current homoplasy sum
    double score;             // set score
    double k;                 // set concavity
    double eqfact;            // set equalizing factor
    double preclip_homoplasy; // the set on the unclipped tree (searches)
    double preclip_score;
    double check_homoplasy;   // working copies of one insertion check
    double check_score;
    int32_t checker_stamp;    // xdozolf_updated when the working copies were opened
};

// Signature shared by the collapsing rules: tree, marks (1 kept, 0 not), and
// per-taxon exclusion bytes or null.
using collapse_rule_fn = void (*)(short* tree, short* marks, const signed char* excl);

// --- weighting state -------------------------------------------------------------------
inline double konk = 3.0;                 // implied-weighting constant K; "zolf"
inline int multik_is_on = 0;              // per-character concavities in force
inline double multik_missfactor = 0.5;    // 0: user k values used as given
inline double multik_maxprop = 5.0;
inline unsigned char dozolf = 0;          // implied weighting in force; "zolf"
inline int userdef_weighting_func = 0;    // a user weighting function is in force
inline double* userdef_fitf = nullptr;    // user fit table (with the data, only when read under IW)
inline int userdef_fit_size = 0;          // entries of the fit table last built
inline double* fitf = nullptr;            // fit of h extra steps, 0..globmaxh; with opttag
inline int globmaxh = 0;                  // last index of fitf
inline int xdozolf_stat = 0;              // extended implied weighting on; "xzolf"
inline double xdozolf_eqsteps = 0;        // E: steps at which constant-weight characters equate
inline double xdozolf_user_factor = 1.0;  // F
inline double xdozolf_factor = 0;         // cost of one step of a constant-weight character
inline unsigned char* xdozolf_fixwt_user = nullptr; // per character: constant weight
inline int* xdozolf_isinset_user = nullptr;  // per character: user's weighting set, -1 none
inline int* xdozolf_isinset_true = nullptr;  // per character: set in force, -1 none
inline weighting_set_rec* xdozolf_setlist = nullptr; // the weighting sets
inline int xdozolf_numsets = 0;           // sets defined by the user
inline int xdozolf_numpacksets = 0;       // sets in force
inline unsigned char* xdozolf_fixwt_pack = nullptr; // per light-packed field: constant weight
inline double* multik_userk = nullptr;    // per character k, negative = use K
inline double* multik_eqfact = nullptr;   // per character equalizing factor
inline double** multik_fitf = nullptr;    // per character fit table
inline double** multik_packdfitf = nullptr; // per light-packed field fit table
inline double* multik_zero_fits = nullptr; // five zeros for filler fields
inline int defined_ref = 0;               // reference values are current
inline int* xdozolf_matchsets = nullptr;  // per user set: its set in force, -1 none

// --- collapsing state --------------------------------------------------------------------
inline int collapse_consensuses = 1;      // collapse trees before consensus; "collapse + -"
inline int autocollapse_searches = 0;     // condense search results; "collapse [ ]"
inline int dacollrule = 3;                // number of the rule in force; "collapse"
inline int warned_collapse_for_sl = 0;    // auto-weighting collapse warning given (once per run)

void optim_startup();
void rule_1(short* tree, short* marks, const signed char* excl);
inline collapse_rule_fn mark_supported = rule_1; // collapsing rule in force

// --- fit tables and character fit -------------------------------------------------------
int zolf_init();
double charfit_value(charcode_rec* rec);
void set_all_wtsets_to_zero();
double put_wtsets_in_charcodes();
void multik_fitalloc(double** table, int c, double** difftable);
void multiset_fitalloc();
void multik_check_set_coherence();
void check_validity_of_weighting_func();
void warn_about_all_wts_constant();
double fitf_at(int h);                    // fitf[h], clamped to the table
double eqfact_of(double k);               // equalizing factor of concavity k against konk (1 when k < 0)
bool full_data();                         // not a sector slave, no sector recursion
bool autowt_on();                         // auto-weighted optimization in force
double antizolf();
void ban_userdef_weighting_func();
double interpolate_fit(const double* table, int count, double x);
void find_number_of_active_sets();
void calculate_all_kas();
