// Settings of the combined driver: the option words of "xmult" and their
// checks, the settings text, the search levels and the level checks made
// during a run. The driver itself is in xmult.cpp.
#include "search/strategy/xmult.h"
#include "data/data.h"
#include "data/scopes.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/strategy/options.h"
#include "search/swap/memtrees.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <cctype>
#include <string>

namespace {

// The largest count of stabilizations of the consensus, and of ratchet and
// drift iterations, per replication: past it the count and its records would
// no longer be whole numbers (no run could hold so many anyway).
constexpr int MAX_XMULT_COUNT = 1000000000;

// Option words in matching order: the first that the typed letters begin wins.
enum xmult_option {
    // The order carries meaning twice: each value indexes xmult_words, and set_xmult_options
    // treats everything from XMULT_IAS onward as an addition sequence. A new ordinary option must
    // therefore go before XMULT_IAS, with its word at the same place in the table.
    XMULT_RSS, XMULT_CSS, XMULT_XSS, XMULT_XMIX, XMULT_PRVMIX, XMULT_KEEPALL, XMULT_LEVEL, XMULT_CHKLEVEL,
    XMULT_AUTOCONST, XMULT_DUMPFUSE, XMULT_MULTIPLY, XMULT_FUSE, XMULT_GFUSE, XMULT_HFUSE, XMULT_HYBRID,
    XMULT_VERBOSE, XMULT_CONSENSE, XMULT_CONMAX, XMULT_CONFACTOR, XMULT_CONBASE, XMULT_HITS, XMULT_HOLD,
    XMULT_TARGETSCORE, XMULT_GIVEUPSCORE, XMULT_PICKTYPE, XMULT_UPDATE, XMULT_REBUILD, XMULT_RATCHET, XMULT_DRIFT,
    XMULT_REPLICATIONS, XMULT_RETOUCH, XMULT_IAS, XMULT_SAS, XMULT_RAS, XMULT_CAS, XMULT_FAS, NUM_XMULT_OPTIONS
};

// Must stay parallel to xmult_option. Position also decides which abbreviation wins: "re" selects
// rebuild because it stands before replications and retouch, so replications needs at least "rep".
// Moving a word changes what existing scripts mean by its short form.
const char* const xmult_words[NUM_XMULT_OPTIONS] = {
    "rss",      "css",       "xss",         "xmix",        "prvmix",   "keepall", "level",   "chklevel",
    "autoconst", "dumpfuse", "multiply",    "fuse",        "gfuse",    "hfuse",   "hybrid",  "verbose",
    "consense", "conmax",    "confactor",   "conbase",     "hits",     "hold",    "targetscore", "giveupscore",
    "picktype", "update",    "rebuild",     "ratchet",     "drift",    "replications", "retouch", "ias",
    "sas",      "ras",       "cas",         "fas"};

// Adds a half and truncates, so it rounds properly only for values that are not negative, such as
// 62.5 to 63.
int rounded(double x) { return static_cast<int>(x + 0.5); }

// The sector sizes of random sectorial searches as the levels store them.
void store_sector_sizes(double smallest, double largest, double taxa)
{
    ssminsize = rounded(smallest);
    ssmaxsize = rounded(largest);
    // With 200 taxa and a smallest size of 45 this is 150 / 45, stored as 3. The test avoids
    // dividing by zero when the taxon count, and with it the sector size, is 0.
    ssglobaltbr = smallest > 0 ? rounded(0.75 * taxa / smallest) : 0;
    // The two branches meet at 500 taxa, where 2 percent is also 10.
    ss_large_globaltbr = taxa < 500 ? 10 : rounded(2 * taxa / 100);
    ssgrowfactor = 75;
}

// A number that must lie within lo..hi (hi below 0: no upper bound).
int bounded(int lo, int hi, const char* message)
{
    // A missing number comes back negative, which lies below every lo passed in this code, so the
    // one message serves for both an absent and an out-of-range value.
    int n = gtnu();
    if (n < lo || (hi >= 0 && n > hi)) errmsg(message);
    return n;
}

// Accepts 0, unlike a bounded call with lo 1, and sets no upper limit; callers that need one wrap
// the result in at_most.
int needed(const char* message)
{
    int n = gtnu();
    if (n < 0) errmsg(message);
    return n;
}

// n, or the error too_many (with the largest count) when n is above MAX_XMULT_COUNT.
int at_most(int n, const char* too_many)
{
    if (n > MAX_XMULT_COUNT) myerr(too_many, MAX_XMULT_COUNT);
    return n;
}

// Reads the level and then an optional taxon count, as in "level 3 200". Without the count, the
// size of the current data set is used, which is why nodaterror is called only in that case.
void autoset_level()
{
    int c = peep();
    // Tested before gtdouble so that a missing level, or one starting with a sign or a point, gets
    // this message.
    if (!isdigit(c)) errmsg("Give search level");
    double L = gtdouble();
    if (L > 10) myerr("Can't set search level to %.2f (level must be 0-10)", L);
    int T = gtnu();
    if (T < 0) {
        nodaterror("setting level without specifying taxon number");
        T = schtag ? realntax : nt;
    }
    calculate_search_parms(L, T);
}

// Reads an optional sign and then the interval in hits. "+0.5 3" means move the level by 0.5 and
// check every 3 hits; "3" or "-3" checks at the same interval but scales the single parameters
// instead. The two modes are the two branches of reset_search_parms.
void chklevel_option()
{
    int c = peep();
    if (c == '+') {
        gtnb();
        xmult_level_by_steps = 1;
        double S = gtdouble();
        if (S <= 0 || S >= 2) errmsg("Change of level (C) must 0 < C < 2 ");
        level_change_val = S;
    } else {
        if (c == '-') gtnb();
        xmult_level_by_steps = 0;
    }
    xmult_chklevel = bounded(0, 10, "Give number of hits to re-check search level");
}

// A target or give-up score: a missing number is the error; 0 means none.
double score_option(const char* message)
{
    double X = gtdouble();
    if (X < 0) errmsg(message);
    // Both 0 and the "no" form of the option end up as -1, the value that show_xmult_options takes
    // as no score set.
    return X > 0 ? X : -1;
}

// The three variables together describe one addition sequence, so each case sets all of them;
// leaving one out would mix the new choice with an earlier one. "ras" is the state where all three
// are 0.
void addition_option(int option, const std::string& typed)
{
    if (typed.size() > 2 && typed.compare(0, 2, "no") == 0) schargerr("search", typed.substr(2).c_str());
    // The count is optional: with no number the limit becomes 1000000000, in effect no limit. An
    // explicit 0 is kept as 0, so "sas 0" stores the same state as "ras".
    auto lookahead = []() {
        int n = gtnu();
        return n < 0 ? 1000000000 : n;
    };
    switch (option) {
    case XMULT_IAS:
        informative_addseqs = lookahead();
        selected_addseqs = use_minimum_addseq = 0;
        break;
    case XMULT_RAS: informative_addseqs = selected_addseqs = use_minimum_addseq = 0; break;
    default:
        selected_addseqs = lookahead();
        informative_addseqs = 0;
        use_minimum_addseq = option == XMULT_SAS ? 0 : option == XMULT_CAS ? 1 : 2;
        break;
    }
}

// Stores one option. For most counted options the off form stores 0 without reading a number, so
// only the on form consumes an argument. The cases that ignore the on argument are those
// set_xmult_options always passes as on.
void apply_xmult_option(int option, bool on, const std::string& typed)
{
    int flag = on ? 1 : 0;
    switch (option) {
    case XMULT_RSS: xmult_rss = flag; break;
    case XMULT_CSS: xmult_css = flag; break;
    case XMULT_XSS: xmult_xss = flag; break;
    case XMULT_XMIX: xmult_xmix = flag; break;
    case XMULT_PRVMIX: xmult_prvmix = flag; break;
    case XMULT_KEEPALL: xmult_keepall = flag; break;
    case XMULT_LEVEL: autoset_level(); break;
    case XMULT_CHKLEVEL:
        if (on) chklevel_option();
        else xmult_chklevel = 0;
        break;
    case XMULT_AUTOCONST:
        xmult_autoconst = on ? bounded(0, 4, "Give mix level (1=after wagner, 2=spr, 3=tbr)") : 0;
        break;
    case XMULT_DUMPFUSE: xmult_dumpfuse = flag; break;
    case XMULT_MULTIPLY: xmult_multiply = flag; break;
    case XMULT_FUSE: xmult_fuse_rounds = on ? bounded(0, 100, "Give number of fuses to do (1-100)") : 0; break;
    case XMULT_GFUSE: xmult_gfuse = on ? bounded(2, 100, "Give number of hits to do global fusing (2-100)") : 0; break;
    case XMULT_HFUSE:
        xmult_hfuse = on ? bounded(5, 100, "Give number of hits to do global hybridization (5-100)") : 0;
        break;
    case XMULT_HYBRID:
        dotreehyb = flag;
        // The factor is taken here, before the loop in set_xmult_options can read the x as the
        // start of another option word.
        if (on && (peep() == 'x' || peep() == 'X')) {
            gtnb();
            double X = gtdouble();
            if (X < 1) errmsg("Factor for extra initial builds under hybridization must be 1 or more");
            hybrid_extra_repls_factor = X;
        }
        break;
    case XMULT_VERBOSE: xmult_verbose = flag; break;
    case XMULT_CONSENSE:
        xmult_consense = on ? at_most(bounded(1, -1, "Give number of times to stabilize consensus"),
                                      "Can't stabilize consensus more than %i times")
                            : 0;
        break;
    case XMULT_CONMAX: xmult_conmax = on ? bounded(5, 100, "Give max. consensus hits (5-100)") : 0; break;
    case XMULT_CONFACTOR: xmult_confactor = bounded(10, 100, "Give consensus factor (10-100)"); break;
    case XMULT_CONBASE: xmult_conbase = bounded(1, 100, "Give base for consensus calculations (1-100)"); break;
    case XMULT_HITS:
        // There must be at least one hit, so the "no" form is refused rather than stored as 0;
        // hold is treated the same way.
        if (!on) schargerr("search", typed.c_str());
        xmult_hits = bounded(1, -1, "Give number of hits to do");
        break;
    case XMULT_HOLD:
        if (!on) schargerr("search", typed.c_str());
        xmult_hold = bounded(1, -1, "Give number of trees to save per replication");
        break;
    case XMULT_TARGETSCORE:
        xmult_targetscore = on ? score_option("Give target score (0 = no initial target)") : -1;
        break;
    case XMULT_GIVEUPSCORE:
        xmult_giveupscore = on ? score_option("Give score to give up (0 = no give up score)") : -1;
        break;
    case XMULT_PICKTYPE:
        driver_autoselect_ga = flag;
        if (on) {
            double X = gtdouble();
            if (X > 100) errmsg("Give proportion of exchanges (0-100)");
            // The proportion is optional. When no number follows, gtdouble gives a negative value
            // and the earlier limit stays in force.
            if (X >= 0) driver_autoselect_limit = X;
        }
        break;
    case XMULT_UPDATE: xmult_update = flag; break;
    case XMULT_REBUILD: num_rebuilds = on ? needed("Give number of rebuild cycles to do") : 0; break;
    case XMULT_RATCHET:
        xmult_ratchet_iters = on ? at_most(needed("Give number of ratchet iterations to do"),
                                           "Can't do more than %i ratchet iterations")
                                 : 0;
        break;
    case XMULT_DRIFT:
        xmult_drift_cycles = on ? at_most(needed("Give number of drift iterations to do"),
                                          "Can't do more than %i drift iterations")
                                : 0;
        break;
    case XMULT_REPLICATIONS: xmult_replications = needed("Give initial number of replications"); break;
    case XMULT_RETOUCH:
        xmult_retouch = on ? needed("Give number of times to retouch trees before new search") : 0;
        break;
    default: addition_option(option, typed); break;
    }
}

// The taxa after "/", flagged in search numbering.
void read_consensus_taxa()
{
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nt + 1));
    read_scope(flags, 0, nt, "taxon", nullptr);
    // The result is indexed by search numbering, so it is sized by ntax once that is set; the
    // flags read above are indexed by data numbering and sized by nt.
    int n = ntax > 0 ? ntax : nt;
    xmult_contaxa = zlo_alloc<signed char>(static_cast<uint32_t>(n + 1));
    for (int t = 0; t < nt; ++t) {
        if (flags[t] <= 0) continue;
        // Translates a data taxon to its search number when a mapping exists. A number outside
        // 0..n-1 is skipped, which also keeps the write inside the array.
        int s = gotopack && schtag ? gotopack[t] : t;
        if (s >= 0 && s < n) xmult_contaxa[s] = 1;
    }
}

}  // namespace

// Each pass reads one word, matches it, and lets apply_xmult_option consume its arguments, so that
// the next character peeped at starts the following word or ends the loop. Options act at once and
// from left to right, so later words override earlier ones.
int set_xmult_options()
{
    search_options_guard refused;
    gtnb();
    if (peep() == ';') {
        show_xmult_options();
        return 0;
    }
    int words = 0;
    while (isalpha(peep())) {
        rdcmd();
        std::string typed = cmdname;
        for (char& ch : typed) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        // The length test keeps a bare "no" as a word of its own instead of stripping it to an
        // empty string. "nodrift" gives the word "drift" with off set.
        bool off = typed.size() > 2 && typed.compare(0, 2, "no") == 0;
        std::string word = off ? typed.substr(2) : typed;
        int option = 0;
        while (option < NUM_XMULT_OPTIONS && brevcomp(word.c_str(), xmult_words[option])) ++option;
        // the addition sequences are matched as typed, so they have no "no" form
        if (option >= XMULT_IAS) {
            // This branch is also reached when nothing matched, since NUM_XMULT_OPTIONS is above
            // XMULT_IAS. "noras" arrives here through "ras", but fails the second scan because
            // that compares the full typed word.
            option = XMULT_IAS;
            while (option < NUM_XMULT_OPTIONS && brevcomp(typed.c_str(), xmult_words[option])) ++option;
            if (option == NUM_XMULT_OPTIONS) schargerr("search", word.c_str());
            off = false;
        }
        if (option == NUM_XMULT_OPTIONS) schargerr("search", word.c_str());
        // These four have no off value, so a "no" before them is ignored and their number is still
        // read: "nolevel 3" acts as "level 3".
        bool keeps_on = option == XMULT_LEVEL || option == XMULT_CONFACTOR || option == XMULT_CONBASE ||
                        option == XMULT_REPLICATIONS;
        apply_xmult_option(option, !off || keeps_on, typed);
        ++words;
    }
    if (peep() == '/') {
        gtnb();
        read_consensus_taxa();
        ++words;
    }
    return words;
}

// Derives sector sizes, drifting, replications and fusing from the level. Level 3 with 200 taxa
// gives a largest sector of 100 - 50 = 50, times 1.25 = 62.5, stored as 63, with smallest 45, 4
// drift cycles, 7 replications and 3 fusing rounds.
void calculate_search_parms(double L, double T)
{
    curlevel = L;
    double h = T / 2;
    double d = h + h * (-2 / (L + 1));
    if (L >= 3) d = 1.25 * d;
    // The floor of 45 must come before the cap at half the taxa. With 60 taxa the floor gives 45
    // and the cap then lowers it to 30; in the reverse order sectors could exceed half the tree.
    d = std::max(d, 45.0);
    d = std::min(d, h);
    double m = std::min(d, 45.0);
    ss_large_globaltbr = T < 500 ? 10 : rounded(2 * T / 100);
    // No drifting up to level 2, a flat 4 up to 5.5, then a steep rise: 12 at level 6 and 36 at
    // level 10.
    if (L <= 2) xmult_drift_cycles = 0;
    else if (L <= 5.5) xmult_drift_cycles = 4;
    else xmult_drift_cycles = static_cast<int>((L - 4) * 6 + 0.5);
    store_sector_sizes(m, d, T);
    // Falls as the level rises: 100 at level 0, 40 at level 3, 16 at level 10. The verbose report
    // prints its complement to 100.
    ssmaxsubfactor = static_cast<int>(100 - 100 * L / (L + 2));
    xmult_xmix = 1;
    xmult_autoconst = 1;
    xmult_replications = static_cast<int>(L + 4);
    // Setting a level overwrites any ratchet, drift, fuse or replication count given before it.
    // "level 3 ratchet 5" keeps the 5 iterations, while "ratchet 5 level 3" ends with none.
    xmult_ratchet_iters = 0;
    xmult_fuse_rounds = static_cast<int>(std::max(L, 3.0));
}

// Level 1.5 gives 5 replications, 3 fusing rounds and no drifting. Both scores are cleared, since
// lengths are not comparable between data sets.
void xmult_autoset()
{
    calculate_search_parms(1.5, nt);
    xmult_giveupscore = -1;
    xmult_targetscore = -1;
}

void reset_search_parms(int a, int b, int adjust)
{
    // Nothing changes while the difficult rounds are more than half the interval but not above it.
    // With an interval of 3, counts of 2 or 3 keep the settings, 0 or 1 lower them, and 4 or more
    // raise them.
    if (a <= b && a > b / 2) return;
    // An interval of 0 counts as a call to raise the search, and avoids the division.
    double r = b ? static_cast<double>(a) / b : 1.25;
    r = std::clamp(r, 0.75, 1.25);
    double n = ntax;
    // Here r gives only the direction; the size of the step is level_change_val. The parameters
    // are then derived afresh, replications included, whatever adjust says.
    if (xmult_level_by_steps) {
        curlevel += r < 1 ? -level_change_val : level_change_val;
        curlevel = std::clamp(curlevel, 0.0, 10.0);
        calculate_search_parms(curlevel, n);
    } else {
        double largest = std::min(r * ssmaxsize, n / 2);
        // The second cap is needed because ssminsize itself may exceed half the taxa. Sizes 45-63
        // with 200 taxa become 45-79 when r is 1.25 and 45-47 when it is 0.75.
        largest = std::min(std::max(largest, static_cast<double>(ssminsize)), n / 2);
        double smallest = std::min(static_cast<double>(ssminsize), largest);
        // Divided by r, so it moves against the sector size: 40 becomes 32 when raising by 1.25
        // and 53 when lowering by 0.75.
        ssmaxsubfactor = std::clamp(static_cast<int>(ssmaxsubfactor / r), 5, 95);
        store_sector_sizes(smallest, largest, n);
        ss_large_globaltbr = n < 500 ? 10 : rounded(2 * n / 100);
        xmult_autoconst = xmult_css = xmult_xmix = 1;
        if (!xmult_rss && !xmult_xss) xmult_rss = 1;
        if (adjust) xmult_replications = xmult_replications < 4 ? 4 : std::min(12, static_cast<int>(r * xmult_replications));
        // The added 1 lets drifting start from 0, which a plain product never could: 0 becomes 1
        // and 4 becomes 6. Lowering truncates, so 1 drops to 0.
        xmult_drift_cycles = r > 1 ? static_cast<int>(r * (xmult_drift_cycles + 1)) : static_cast<int>(r * xmult_drift_cycles);
        xmult_fuse_rounds = std::clamp(static_cast<int>(r * xmult_fuse_rounds), 4, 10);
    }
    // The new settings are already in place at this point; verbose governs only the report.
    if (!xmult_verbose) return;
    joinem(r < 1 ? "\n\n   De" : "\n\n   In", "creasing search level (", timestring(), ") ");
    if (xmult_level_by_steps) myp("to %.2f", curlevel);
    newln();
    myp("   Using %i initial replications\n   ", xmult_replications);
    myp("Random sectors of sizes %i-%i (with factor %i)\n   ", ssminsize, ssmaxsize, 100 - ssmaxsubfactor);
    if (xmult_drift_cycles) myp("Doing %i rounds of drifting\n   ", xmult_drift_cycles);
    else joinem("No tree-drifting\n   ");
    myp("%i rounds of fusing\n", xmult_fuse_rounds);
    newln();
}

void show_xmult_options()
{
    newln();
    joinem("Extra search settings: \n     * ");
    myp("Using %i replications as starting point for each hit\n     * ", xmult_replications);
    if (xmult_autoconst) {
        // autoconst 4 makes no constraint stage in the replications, so none is named
        static const char* const stage[5] = {"", " and wagner", " and SPR", " and TBR", ""};
        joinem("Each replication initially autoconstrained (previous",
               stage[std::clamp(xmult_autoconst, 0, 4)], ")\n     * ");
    }
    joinem("Each replication with ");
    if (!xmult_css && !xmult_rss && !xmult_xss) joinem("no sectorial searches");
    else {
        if (xmult_css) joinem("constraint");
        // The separators depend on which kinds follow, giving "constraint, random and exclusive"
        // for all three but "constraint and random" for two.
        if (xmult_rss) joinem(xmult_css ? (xmult_xss ? ", " : " and ") : "", "random");
        if (xmult_xss) joinem(xmult_css || xmult_rss ? " and " : "", "exclusive");
        joinem(" sectorial searches");
    }
    joinem(",\n       with ", xmult_ratchet_iters ? "" : "no ", "ratchet");
    if (xmult_ratchet_iters) myp(" (%i iters.)", xmult_ratchet_iters);
    joinem(", with ", xmult_drift_cycles ? "" : "no ", "drifting");
    if (xmult_drift_cycles) myp(" (%i iters.)", xmult_drift_cycles);
    if (num_rebuilds) myp(", %i cycles of rebuilding", num_rebuilds);
    if (dotreehyb) myp(", %i rounds of %i hybridizations\n       and ", hyb_outrounds, hyb_numinrounds);
    else joinem(", no hybridization, and\n       ");
    joinem(xmult_fuse_rounds ? "" : "no ", "fusing");
    if (xmult_fuse_rounds) {
        myp(" (%i rounds", xmult_fuse_rounds);
        if (xmult_dumpfuse) joinem(";\n       dumping fused suboptimal trees to prevent clogging");
        joinem(")");
    }
    newln();
    if (driver_autoselect_ga)
        myp("     * Selecting either tree fusing or hybridization automatically (%.3f)\n", driver_autoselect_limit);
    if (xmult_consense) {
        myp("     * Consensing trees (until stabilized %i times", xmult_consense);
        myp(", safety factor %i, base %i,", xmult_confactor, xmult_conbase);
        if (xmult_conmax) myp("\n       max. %i; check at hits %i", xmult_conmax, xmult_conbase);
        else myp("\n       no max.; check at hits %i", xmult_conbase);
        int c = xmult_conbase;
        for (int i = 0; i < 5; ++i) {
            // Repeats the schedule of checks for display: each gap is confactor percent of the
            // hits so far, at least conbase and at most conmax. Factor 75 and base 3 without a
            // maximum print 3, 6, 10, 17, 29, 50; with a maximum of 5 they print 3, 6, 10, 15, 20,
            // 25.
            int step = std::max(xmult_confactor * c / 100, xmult_conbase);
            if (xmult_conmax) step = std::min(step, xmult_conmax);
            c += step;
            myp(", %i", c);
        }
        joinem(", etc.)", "\n     * ");
    } else {
        joinem("     * Finding best score");
        if (xmult_targetscore > 0) joinem(" (", treescoretxt(xmult_targetscore), ")");
        myp(" %i times (=hits)\n     * ", xmult_hits);
        joinem("Not consensing trees during search\n     * ");
    }
    if (xmult_giveupscore >= 0) joinem("Giving up a hit as soon as score ", treescoretxt(xmult_giveupscore), " is found\n     * ");
    if (!xmult_update) joinem("Not updating score if better trees found\n     * ");
    joinem(xmult_multiply ? "M" : "Not m", "ultiplying trees by fusing after hitting best score\n     * ");
    myp("Saving no more than %i trees per replication", xmult_hold);
    if (xmult_chklevel) {
        myp("\n     * Checking search parameters every %i hits (increasing/decreasing", xmult_chklevel);
        if (xmult_level_by_steps) myp("\n       search level in %.2f; current level is %.2f)", level_change_val, curlevel);
        else joinem("\n       parameters set by user)");
    }
    newln();
    newln();
    notime();
}
