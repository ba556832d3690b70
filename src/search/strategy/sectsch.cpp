// The command "sectsch": its settings and settings text, the user instruction
// blocks, and the four kinds of sectorial search on one tree: random sectors
// of growing size (RSS), exclusive sectors cutting the tree into chunks
// (XSS), one sector around a node (DSS) and the groups of the tree
// constraint (CSS). Each sector goes through sector_build.cpp.
#include "search/strategy/sectors.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/schzolf.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/options.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/keep.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

using kind_fn = double (*)(short* tree);

}  // namespace

// The working state of the search running (data rows: a recursion level saves
// them with the data set).
#define SECTSCH_FILE_STATE(X, A) \
    X(data, int, sscursize, 0)                /* current size of random sectors */ \
    X(data, int, ssmaxsels, 0)                /* selections of that size */ \
    X(data, int, serial_xss_numchunks, 0)     /* chunks of the exclusive round in progress */ \
    X(data, int, did_serial_changes, 0)       /* the last exclusive round substituted a sector */ \
    X(data, int, dss_sizewas, 0)              /* terminals of the last sector around a node */ \
    X(data, int, since_global, 0)             /* substitutions since the last global TBR */
VUK_FILE_STATE(SECTSCH_FILE_STATE)
#undef SECTSCH_FILE_STATE

namespace {

// The order matters twice over. Each value indexes its word in ss_words, so both lists must change
// together, and set_ss_options takes the first entry that matches the word typed, so moving an
// entry can change which option a shortened word selects. NUM_SS_OPTIONS must stay last, since it
// sizes the table and marks "nothing matched".
enum ss_option {
    SS_RSS, SS_DSS, SS_RECURSE, SS_TRACK, SS_CSS, SS_XSS, SS_XEVEN, SS_CHKROOT, SS_NOCHKROOT, SS_NOXEVEN, SS_KEEPALL,
    SS_NOKEEPALL, SS_XBUFFER, SS_NOXBUFFER, SS_NOFUSE, SS_FUSE, SS_SELFACTOR, SS_SLACK, SS_MINSIZE, SS_MAXSIZE,
    SS_MINFORK, SS_MAXFORK, SS_MOVEON, SS_GODRIFT, SS_GOCOMB, SS_NOGOCOMB, SS_COMBSTARTS, SS_TREE, SS_STARTS,
    SS_INCREASE, SS_ROUNDS, SS_DRIFT, SS_NOSAFESANK, SS_SAFESANK, SS_NOGLOBAL, SS_GLOBAL, SS_DGLOBAL, SS_FINDSCORE,
    SS_NOFINDSCORE, SS_EQUALS, SS_NOEQUALS, NUM_SS_OPTIONS
};

const char* const ss_words[NUM_SS_OPTIONS] = {
    "rss",      "dss",        "recurse", "track",   "css",      "xss",      "xeven",    "chkroot",   "nochkroot",
    "noxeven",  "keepall",    "nokeepall", "xbuffer", "noxbuffer", "nofuse", "fuse",     "selfactor", "slack",
    "minsize",  "maxsize",    "minfork", "maxfork", "moveon",   "godrift",  "gocomb",   "nogocomb",  "combstarts",
    "tree",     "starts",     "increase", "rounds", "drift",    "nosafesank", "safesank", "noglobal", "global",
    "dglobal",  "findscore",  "nofindscore", "equals", "noequals"};

// Set once the warning about too many selection numbers has been given, and cleared by
// set_ss_options, so a long list warns once per command and not once per number.
bool warned_selections = false;

int half_taxa() { return ntax / 2; }
// Before any data there is no half to keep to.
int at_most_half(int n) { return ntax && n > half_taxa() ? half_taxa() : n; }

// Reads one number and refuses it outside low..high, both ends included. The message is the
// caller's, so it should name the same bounds.
int number_from(int low, int high, const char* message)
{
    int n = gtnu();
    if (n < low || n > high) errmsg(message);
    return n;
}

// Reads "xss" with its optional numbers. For example, "xss 4-8+3-2" sets chunks 4 to 8, 3 rounds
// and a global TBR frequency of 2. Without a digit only the kind of search changes, and parts left
// out at the end keep their present settings. A single division count serves as both ends of the
// range.
void read_xss()
{
    ss_type = ss_exclusive;
    if (!isdigit(peep())) return;
    char text[64];
    snprintf(text, sizeof text, "Number of divisions must be 2-%i", 64);
    int b = number_from(2, 64, text), e = b;
    if (gotc('-')) e = number_from(2, 64, text);
    serial_xss_chunkbeg = b;
    serial_xss_chunkend = e;
    if (!gotc('+')) return;
    serial_xss_numrounds = number_from(1, 10000, "Number of rounds for xss must be 1-10000");
    if (gotc('-')) serial_xss_tbr_freq = number_from(1, 2147483647, "Global TBR frequency must be 1 or more");
}

// Two forms. A plain number N gives up any user list and stores 100 - N, the divisor used by
// each_rss_size, so "selfactor 40" stores 60. With "=" a list of selection counts follows, one for
// each successive sector size.
void read_selfactor()
{
    if (!gotc('=')) {
        maxnumusersels = 0;
        ssmaxsubfactor = 100 - number_from(0, 99, "Factor for number of selections must be 0 - 99");
        return;
    }
    int count = 0;
    while (isdigit(peep())) {
        int n = gtnu();
        // Numbers past the thirtieth are still read, so that they do not stay in the input to be
        // taken for the next option, but they are not stored.
        if (count < 30) numusersels[count++] = n;
        else if (!warned_selections) {
            warned_selections = true;
            char text[160];
            snprintf(text, sizeof text,
                     "Can't define more than %i numbers of selections\n(values above %i will be identical to last one)",
                     30, 30);
            warnem(text);
        }
    }
    // A count of 0, as after "=" with no digits, makes each_rss_size use the formula with the
    // factor already in force.
    maxnumusersels = count;
}

// Options that set a number, within bounds (halved: at most half the taxa).
struct number_option {
    int option;
    int* value;
    int low, high;
    // Halving comes after the bounds check, so a size above half the taxa is cut down without a
    // message while one below the minimum is refused.
    bool halved;
    const char* message;
};
// The largest int: used as an upper bound it refuses nothing, so such options are limited only
// from below.
const int ANY = 2147483647;
const number_option number_options[] = {
    {SS_FUSE, &num_fuses_all_starts, 0, 99, false, "Number of fuses for starts must be 0 - 99"},
    {SS_SLACK, &mem_slack_for_sectors, 0, 1000, false, "Extra memory must be a number between 0 and 1000"},
    {SS_MINSIZE, &ssminsize, 5, ANY, true, "Give min. size of random sectors (5 or more)"},
    {SS_MAXSIZE, &ssmaxsize, 1, ANY, true, "Give max. size of random sectors"},
    {SS_MINFORK, &ssminfork, 2, ANY, true, "Give min. fork of constraint sectors (min.=2)"},
    {SS_MAXFORK, &ssmaxfork, 5, ANY, true, "Give max. size of constraint sectors (min.=5)"},
    {SS_MOVEON, &ssmaxfailure, 0, ANY, false, "Give max. number of failures to move on"},
    {SS_GODRIFT, &ssgotodrift, 0, ANY, false, "Give size of sectors to analyze with tree-drifting"},
    {SS_GOCOMB, &ssgotocomb, 0, ANY, false, "Give size of sectors to analyze with combined algorithms"},
    {SS_COMBSTARTS, &sscombstarts, 0, ANY, false, "Give num. of starts for large sectors"},
    {SS_STARTS, &ssnumstarts, 1, ANY, false, "Give num. of starts for small sectors"},
    {SS_INCREASE, &ssgrowfactor, 0, 100, false, "Give factor to increase random sector size (0-100)"},
    {SS_ROUNDS, &ssnumrounds, 1, ANY, false, "Give number of rounds to do (for constraint based selections)"},
    {SS_DRIFT, &ssdriftcycles, 1, ANY, false, "Give number of cycles to do for drifted selections)"},
    {SS_GLOBAL, &ssglobaltbr, 1, ANY, false, "Give number of replacements to do global swapping"},
    {SS_DGLOBAL, &ss_large_globaltbr, 1, ANY, false, "Give number of replacements (under drift) to do global swapping "},
};

// Options that set a switch or a kind.
struct switch_option {
    int option;
    int* value;
    int to;
};
// "nofuse" and "nogocomb" store 0 in the same variables that "fuse" and "gocomb" set to a number,
// so 0 is the off state that the rest of the code tests for.
const switch_option switch_options[] = {
    {SS_XEVEN, &serial_xss_use_even_sizes, 1}, {SS_NOXEVEN, &serial_xss_use_even_sizes, 0},
    {SS_CHKROOT, &xss_addroot, 1},   {SS_NOCHKROOT, &xss_addroot, 0},
    {SS_KEEPALL, &sectsch_keepall, 1}, {SS_NOKEEPALL, &sectsch_keepall, 0},
    {SS_XBUFFER, &use_sectsch_priv_buf, 1}, {SS_NOXBUFFER, &use_sectsch_priv_buf, 0},
    {SS_NOFUSE, &num_fuses_all_starts, 0}, {SS_NOGOCOMB, &ssgotocomb, 0},
    {SS_NOSAFESANK, &saferedsan, 0}, {SS_SAFESANK, &saferedsan, 1},
    {SS_EQUALS, &sstakequals, 1},    {SS_NOEQUALS, &sstakequals, 0},
};

// Carries out one option already recognized by set_ss_options and reads whatever arguments it
// takes. The two tables are tried first; the switch holds the options that set several values,
// need checks of their own or read text in a special form.
void apply_ss_option(int option)
{
    for (const number_option& n : number_options)
        if (n.option == option) {
            int v = number_from(n.low, n.high, n.message);
            *n.value = n.halved ? at_most_half(v) : v;
            return;
        }
    for (const switch_option& w : switch_options)
        if (w.option == option) {
            *w.value = w.to;
            return;
        }
    switch (option) {
    // Both numbers are read and checked before anything is stored, so a refused diameter leaves
    // the kind and the centre as they were. The upper limit here is the general one for nodes;
    // make_diameter_selection checks again against the nodes that the chosen tree really has.
    case SS_DSS: {
        int center = gtnu();
        if (center < 0 || center >= nodz) errmsg("Must specify center for DSS");
        int diameter = gtnu();
        if (diameter < 0) errmsg("Must specify diameter to use for DSS");
        ss_type = ss_diameter;
        dss_center = center;
        dss_diameter = diameter;
        break;
    }
    case SS_RECURSE: {
        int n = gtnu();
        if (n < 0) errmsg("Give maximum level of recursion");
        // Instruction blocks are addressed by recursion level, so once there are data the number
        // of levels may go down but not up.
        if (nt && n > ss_maxrecurse)
            errmsg("The level of recursion for sectorial searches\ncannot be increased after reading data...");
        ss_maxrecurse = n;
        break;
    }
    case SS_TRACK:
        if (ss_recurse_level) errmsg("The \"tracking\" option can only be set at the first level of recursion");
        is_tracked_sectsch = 1;
        break;
    case SS_RSS: ss_type = ss_random; break;
    case SS_CSS: ss_type = ss_constrained; break;
    case SS_XSS: read_xss(); break;
    case SS_SELFACTOR: read_selfactor(); break;
    // The tree number is stored after isatree has checked it. sectschcom sets ss_dosingle_tree to
    // -1 before reading options, so a choice of tree holds for one command and -1 stands for all
    // trees in memory.
    case SS_TREE: {
        int n = gtnu();
        isatree(n);
        ss_dosingle_tree = n;
        break;
    }
    // Zero works as "off" because the searches raise since_global before they compare it with the
    // limit, so the counter is at least 1 and cannot equal 0. The TBR at the end of a search also
    // tests that one of the two is nonzero.
    case SS_NOGLOBAL: ssglobaltbr = ss_large_globaltbr = 0; break;
    case SS_FINDSCORE: {
        double v = gtdouble();
        if (v < 0) errmsg("Give stopping score (0 = no stop)");
        ssstopscore = v;
        break;
    }
    case SS_NOFINDSCORE: ssstopscore = 0; break;
    default: break;
    }
}

// The text of an instruction block up to its matching "]" (inner brackets
// counted): a white-space character is kept and the blanks after it skipped,
// a comment becomes one blank; quoted text is not expanded.
void read_block_text(char* text)
{
    // In force until the routine is left, by an error as well.
    keep_setting<int> quotes(ignore_quotes, 1);
    // The block has to end at the procedure level where it began. Reaching its end in another
    // level counts as unterminated, so a missing bracket cannot swallow the text of the calling
    // procedure.
    int level = giveme_curproc_level();
    // Depth starts at 1 because the caller has already taken the opening bracket. In "a [b] c]" it
    // goes to 2 and back to 1, and the last bracket brings it to 0 and ends the block without
    // being stored.
    int depth = 1, n = 0;
    auto put = [&](int c) {
        // The buffer has SS_INSTS_TEXT + 1 bytes, so refusing at n == SS_INSTS_TEXT keeps the last
        // byte for the closing zero.
        if (n >= SS_INSTS_TEXT)
            myerr("Sorry, string for sectors can't exceed %i bytes\n(place instructions in a file)", SS_INSTS_TEXT + 1);
        text[n++] = static_cast<char>(c);
    };
    for (;;) {
        int c = gtch();
        if (c == EOF || c == 0 || giveme_curproc_level() != level || end_of_file())
            errmsg("Unterminated instructions for sectorial searches (missing \"]\")");
        if (c == '[') ++depth;
        if (c == ']' && !--depth) break;
        if (c == '/') {
            int d = gtch();
            // A slash that opens no comment is kept as text, and the character after it goes back
            // to be read in the normal way, since it may be a bracket or a blank.
            if (d != '*') ungtch();
            else {
                int last = 0;
                for (;;) {
                    d = gtch();
                    if (d == EOF || d == 0 || giveme_curproc_level() != level || end_of_file())
                        errmsg("Unfinished comment in instructions for sectorial searches");
                    if (last == '*' && d == '/') break;
                    last = d;
                }
                c = ' ';
            }
        }
        put(c);
        // Blanks are looked at before they are taken, so the loop leaves the next significant
        // character, which may be the closing bracket, for the main loop.
        if (c <= ' ') {
            while (!end_of_file() && peep() != EOF && peep() != 0 && peep() <= ' ') gtch();
        }
    }
    text[n] = 0;
}

// One block of instructions for each sector, "[ ... ]", stored for this
// level; "[=]" uses the block stored, a block starting with "..." the block
// of the level below.
void read_instruction_block()
{
    if (self_weighted()) errmsg("Sorry, user instructions for sectors can't\nbe used under auto-weighted optimization");
    if (actlandnc) errmsg("Sorry, user instructions for sectors can't be used for landmark data");
    // Levels count from 0, so the valid ones are 0 to ss_maxrecurse - 1, and with a maximum of 0
    // no block is accepted at all.
    if (ss_recurse_level >= ss_maxrecurse)
        myerr("Can't recurse sectorial searches more than %i levels\nMaximum level of recursion must be set BEFORE "
              "reading data",
              ss_maxrecurse);
    if (!user_ss_insts) nodaterror("giving instructions for sectors");
    use_user_ss_insts = 1;
    // The blocks of all levels lie one after another, SS_INSTS_SIZE bytes each, and a level writes
    // only to its own.
    char* block = user_ss_insts + static_cast<size_t>(ss_recurse_level) * SS_INSTS_SIZE;
    if (gtnb() == '=') {
        if (gtnb() != ']') errmsg("Expected \"]\" after \"[=\"");
        return;
    }
    // The character looked at for "=" is the first of the instructions, or the closing bracket of
    // an empty block, so it has to be read again as text.
    ungtch();
    char text[SS_INSTS_TEXT + 1];
    read_block_text(text);
    if (!strncmp(text, "...", 3)) {
        if (!ss_recurse_level) errmsg("Cannot repeat instructions for sectorial search from level 0");
        // Copies the whole block of the level just below, terminators included. Level 0 has
        // nothing before it, which is why it was refused above. Text typed after the three dots is
        // dropped.
        memcpy(block, block - SS_INSTS_SIZE, SS_INSTS_SIZE);
        return;
    }
    // The added semicolon ends the last command even when the user left it out, and BLOCK_END then
    // marks where the block stops. An empty block is stored as just these two characters.
    snprintf(block, SS_INSTS_SIZE, "%s;%c", text, BLOCK_END);
}

}  // namespace

// Reads options until something that is neither a letter nor "[" and leaves that character unread.
// Returns how many options and blocks it took, or 0 when a lone ";" asked for the settings to be
// shown. The numbers after a word are taken by apply_ss_option, so the loop sees the start of the
// next word.
int set_ss_options()
{
    search_options_guard refused;
    gtnb();
    if (peep() == ';') {
        show_ss_options();
        return 0;
    }
    warned_selections = false;
    int words = 0;
    for (;;) {
        int c = peep();
        if (c == '[') {
            gtnb();
            read_instruction_block();
            ++words;
            continue;
        }
        if (!isalpha(c)) break;
        rdcmd();
        std::string word = cmdname;
        int option = 0;
        // "track" has to be typed in full. The search below skips its entry, so a shortened word
        // cannot turn tracking on by accident and goes to another option or is refused.
        if (word == "track") option = SS_TRACK;
        else {
            while (option < NUM_SS_OPTIONS && (option == SS_TRACK || brevcomp(word.c_str(), ss_words[option])))
                ++option;
            if (option == NUM_SS_OPTIONS) schargerr("sectorial search", word.c_str());
        }
        apply_ss_option(option);
        ++words;
    }
    return words;
}

// Random sector sizes as the search can use them: at most half the taxa of the
// search, and at least the smallest size "minsize" accepts (5), or half the
// taxa when that is less. A search level computed for fewer taxa than the
// search holds may have given smaller sizes; sectors of one or two taxa have
// nothing to search.
static void fit_rss_sizes()
{
    // With 100 taxa a stored range of 2 to 80 becomes 5 to 50; with 8 taxa half is 4, so both
    // sizes become 4.
    int half = ntax / 2;
    int least = half < 5 ? half : 5;
    ssminsize = std::clamp(ssminsize, least, half);
    // Must come after the minimum is fitted: the fitted minimum is the lower limit here, which
    // keeps the range in order and gives std::clamp a low end not above the high one.
    ssmaxsize = std::clamp(ssmaxsize, ssminsize, half);
}

// The sizes random sectors go through: callback(size, selections) for each.
template <class F> static void each_rss_size(F&& size_done)
{
    // Used both to run the search and to print the plan in show_ss_options, so the two go through
    // the same sizes. It writes sscursize and ssmaxsels even when it is only printing. The
    // callback returns false to end the sequence early.
    int size = ssminsize, i = 0;
    for (;;) {
        if (size > ssmaxsize) break;
        // With a user list the last number serves for all further sizes. Otherwise smaller sectors
        // get more selections: 200 taxa, size 40 and a stored factor of 50 give 20000 / 2000 = 10
        // selections, and size 80 gives 5. Integer division can bring this to 0, and that size is
        // then passed over without a selection.
        int sels;
        if (maxnumusersels) sels = numusersels[i < maxnumusersels ? i : maxnumusersels - 1];
        else sels = ssmaxsubfactor * size != 0 ? ntax * 100 / (ssmaxsubfactor * size) : 0;
        ++i;
        sscursize = size;
        ssmaxsels = sels;
        if (!size_done(size, sels)) break;
        int next = size + size * ssgrowfactor / 100;
        // A step that overshoots the maximum by a moderate amount lands on it, so that the largest
        // size gets its turn. With next = 60 the limit is 45: a maximum of 50 is used in place of
        // 60, but with a maximum of 40 the size stays 60 and the test at the top of the loop ends
        // the sequence.
        if (next > ssmaxsize && ssmaxsize >= next * 75 / 100) next = ssmaxsize;
        // Ends the loop when the size no longer grows: the factor is 0, the increase rounds down
        // to nothing, or the maximum has just been done and was chosen again.
        if (next == size || next > ntax / 2) break;
        size = next;
    }
}

void show_ss_options()
{
    newln();
    joinem("Sectorial search settings: \n     * ");
    if (use_sectsch_priv_buf) {
        // The buffer size is printed only once schtag is set; before that only the choice itself
        // is told.
        if (schtag) myp("Using separate matrix-buffer for sectors with up to %i terms", sectsch_priv_bufsize);
        else joinem("Using separate matrix-buffer for sectors");
    } else joinem("Not using separate matrix-buffer for sectors");
    joinem("\n     * ");
    if (ss_maxrecurse) myp("Allowing recursion with up to %i levels (user-defined searches)\n     * ", ss_maxrecurse);
    else joinem("Recursion (user-defined searches) disabled\n     * ");
    if (ss_type == ss_constrained) {
        joinem("Constrained sector selections\n       - ");
        myp("Cycling %i times through all groups\n     * ", ssnumrounds);
    } else if (ss_type == ss_random) {
        joinem("Random sector selections\n        - ");
        myp("Min. size %i, max. size %i\n        - ", ssminsize, ssmaxsize);
        // The factor is stored as 100 minus the number typed, so the subtraction in the other
        // branch prints the user's own number.
        if (maxnumusersels) joinem("Max. selections for each size determined by user\n        - ");
        else myp("Max. selections for size S is M = ( T/S * 100 ) / ( 100 - %i )\n        - ", 100 - ssmaxsubfactor);
        myp("Increasing size in %i%% when M selections made", ssgrowfactor);
        if (ssmaxfailure) myp("\n          or %i selections fail to find a better score", ssmaxfailure);
        if (nt) {
            joinem("\n          That is, run ");
            // The first item counts as five on its line; seven items fill a line.
            int item = 0, on_line = 0;
            each_rss_size([&](int size, int sels) {
                // The longer first item uses five of the seven places, so the first line holds
                // three items and the lines after it seven each.
                if (!item++) {
                    myp("%i sectors of %i nodes", sels, size);
                    on_line = 5;
                    return true;
                }
                if (on_line == 7) {
                    joinem("\n          ");
                    on_line = 0;
                }
                myp(", %i of %i", sels, size);
                ++on_line;
                return true;
            });
        }
        joinem("\n     * ");
    } else {
        joinem("Exclusive sector selections\n       - ");
        myp("Dividing tree in chunks of %i-%i", serial_xss_chunkbeg, serial_xss_chunkend);
        joinem(serial_xss_use_even_sizes ? " (even sizes)" : " (approximm.)");
        myp("\n       - Cycling through entire tree %i times\n     * ", serial_xss_numrounds);
    }
    // This paragraph is printed when at least the smallest random size falls below both
    // thresholds, where a ssgotocomb of 0 means that there is no combined analysis.
    if (ssminsize < ssgotodrift && (!ssgotocomb || ssminsize < ssgotocomb)) {
        // The small-sector treatment ends at the lower of the two thresholds: drift from 75 and
        // combined from 60 give 60.
        int below = ssgotocomb && ssgotocomb < ssgotodrift ? ssgotocomb : ssgotodrift;
        myp("Sectors of size below %i analyzed with %i RAS+TBR\n       ", below, ssnumstarts);
        myp("(and extra %i starts if the first %i produce score differences).\n       ", ssnumstarts, ssnumstarts);
        if (num_fuses_all_starts) myp("Fusing starting trees for small sectors (%i rounds).\n       ", num_fuses_all_starts);
        else joinem("Not fusing starting trees for small sectors.\n     * ");
    }
    // The combined analysis is reported with 3 rounds of fusing when fusing of the starting trees
    // is off.
    int comb_rounds = num_fuses_all_starts ? num_fuses_all_starts : 3;
    if (ssmaxsize > ssgotodrift || (ssgotocomb && ssmaxsize > ssgotocomb)) {
        auto combined = [&] {
            myp("Sectors of size above %i analyzed with %i RAS,\n       drift (%i cycles), and fusing (%i rounds)\n     * ",
                ssgotocomb, sscombstarts, ssdriftcycles, comb_rounds);
        };
        // When combined analysis starts at or below the drift threshold no sizes are left for
        // drifting alone, so just the combined line is printed. Otherwise drifting covers the
        // sizes from ssgotodrift up to ssgotocomb.
        if (ssgotocomb && ssgotocomb <= ssgotodrift) combined();
        else {
            myp("Sectors of size %i ", ssgotodrift);
            if (ssgotocomb) myp("to %i ", ssgotocomb);
            else joinem("or more ");
            myp("analyzed with tree-drifting (%i cycles)\n     * ", ssdriftcycles);
            if (ssgotocomb) combined();
        }
    }
    if (!ssglobaltbr) joinem("Not doing global TBR!\n     * ");
    else if (ss_type == ss_random || ss_type == ss_constrained) {
        myp("Doing global TBR every %i substitutions in small sectors,\n       ", ssglobaltbr);
        myp("and every %i substitutions in large sectors.\n     * ", ss_large_globaltbr);
    } else myp("Doing global TBR every %i cycles\n     * ", serial_xss_tbr_freq);
    joinem(sstakequals ? "A" : "Not a", "ccepting equally good subtrees");
    if (ssstopscore) joinem("\n     * Stopping when score ", treescoretxt(ssstopscore), " or better found");
    if (!sectsch_keepall) joinem("\n     * Keeping only the best trees found");
    newln();
    newln();
}

namespace {

// Gives the low end of the arena back on every way out of a routine.
struct arena_back {
    // The level is taken when the guard is built, so it must be declared before the first
    // allocation it is to release. What was allocated earlier stays.
    char* at = losegis();
    ~arena_back() { loset_if_valid(at); }
};

// The tree into anx, or anx itself.
void load_tree(short* tree)
{
    // The searches work on anx. A caller may pass anx itself, as serial_xss does for each round,
    // and then there is nothing to copy.
    if (tree != anx) schgettree(tree);
}

void store_tree(short* tree)
{
    // Cleared even when the tree is anx and nothing is copied, so the next user of the node sets
    // computes them again.
    whole_sets_current = 0;
    if (tree != anx) memcpy(tree, anx, static_cast<size_t>(hinod) * sizeof(short));
}

// With user instructions, the best whole-tree score of the outermost search
// (read inside the instructions as "grandscore").
void start_grand_score(double score)
{
    if (use_user_ss_insts && !ss_recurse_level) grand_overall_bestscore = score;
}

// A score of the whole tree: the best score of the search and, with user
// instructions, the best whole-tree score that the next sector's commands read.
void note_whole_score(double score)
{
    // A negative overall_bestscore means no score yet, so it must be tested first; compared as a
    // number it would look better than any real score.
    if (overall_bestscore < 0 || score < overall_bestscore) overall_bestscore = score;
    if (use_user_ss_insts && !ss_recurse_level && score < grand_overall_bestscore) grand_overall_bestscore = score;
}

// Swaps the whole tree in anx and returns its new score. The count of substitutions starts again
// from 0 and the node sets are declared stale, because the swapping may have changed any part of
// the tree.
double global_tbr(double score)
{
    curalg = alg_tbr;
    score = step_score(score, tbrswap(anx, 0, 0));
    curalg = alg_sectors;
    since_global = 0;
    whole_sets_current = 0;
    note_whole_score(score);
    return score;
}

// The whole tree after a sector was put back: its score, the best score and
// the status line. A substitution that makes the whole tree worse (a sector
// tree better only on the reduced data, as with asymmetric costs around a
// node) is undone.
double after_sector(int* replaced, double score)
{
    if (*replaced) {
        // A sector made from the whole tree's sets: only the sector's and
        // the path's sets are computed again, and the score falls by what
        // the sector gained.
        double whole;
        if (sector_incremental) {
            fix_again_sector(sector_terms);
            // Without implied weights the sector's gain carries over to the whole tree: 1200 with
            // a gain of 3 becomes 1197. With implied weights (dozolf) the fits are computed for
            // the whole tree instead.
            whole = dozolf ? calculate_tree_fits() : score - minianal_score_gain;
        } else whole = schoptimize(anx, sch_score);
        // a tree the user's commands chose replaces the sector even when worse
        if (whole > score + 1e-6 && !use_user_ss_insts) {
            // The tolerance of 1e-6 keeps rounding differences from undoing a substitution that is
            // equally good. Sisters are derived from the tree, so they have to be made again after
            // the copy.
            memcpy(anx, wholetree, static_cast<size_t>(hinod) * sizeof(short));
            binmksis(anx);
            whole_sets_current = 0;
            *replaced = 0;
        } else score = whole;
    } else if (sector_incremental) sector_left_unchanged();
    note_whole_score(score);
    report_search_status(0, score);
    return score;
}

// One sector searched and put back; returns 1 when it was replaced.
int search_sector(double* score)
{
    int replaced = minianal();
    rezertree();
    *score = after_sector(&replaced, *score);
    return replaced;
}

}  // namespace

double random_ss(short* tree)
{
    load_tree(tree);
    double score = schoptimize(anx, sch_score);
    // With so few taxa there is no useful sector, so the tree is only scored. The return comes
    // before any buffer is made.
    if (ntax <= 7) return score;
    fit_rss_sizes();
    arena_back mark;
    sector_buffers();
    // Taken after the buffers are made, so the level recorded lies above them.
    ramwasat = losegis();
    start_grand_score(score);
    since_global = 0;
    int failures = 0;
    each_rss_size([&](int size, int sels) {
        if (userstop) return false;
        // The marks of nodes already selected are cleared for each new size, and again after a
        // global TBR, when the same node numbers may stand for other groups.
        for (int x = ntax; x < hinod; ++x) nodwaselected[x] = 0;
        for (int s = 0; s < sels && !stop_between_replications(); ++s) {
            // A selection that could not be made uses up one of the turns but counts as neither a
            // failure nor a success.
            if (!arandsel(size)) continue;
            if (!search_sector(&score)) {
                // Failures are counted in a row, and a substitution sets the count back to 0.
                // Reaching ssmaxfailure moves on to the next size; a setting of 0 is not matched
                // by a count that starts at 1, so it gives no limit.
                if (++failures == ssmaxfailure) break;
                continue;
            }
            failures = 0;
            // Large sectors have their own interval between global TBRs, chosen by the size being
            // run.
            int due = size <= ssgotodrift ? ssglobaltbr : ss_large_globaltbr;
            if (++since_global == due) {
                for (int x = ntax; x < hinod; ++x) nodwaselected[x] = 0;
                score = global_tbr(score);
            }
        }
        return !userstop;
    });
    // Substitutions made since the last global TBR get one now, so the tree is not left with
    // changes that were swapped only inside their sectors. It is left out after an interruption or
    // when global TBR is off.
    if (since_global && !userstop && (ssglobaltbr || ss_large_globaltbr)) score = global_tbr(score);
    store_tree(tree);
    return score;
}

// Builds the tables for the groups of the constraint tree and returns how many groups can be
// sectors, their nodes listed in *candidates. Everything comes from the arena and belongs to the
// caller, whose arena_back releases it.
int css_tables(short** candidates)
{
    // The slot of the root in hardconst holds the number after the last node in use, so it serves
    // as the limit of the loops and must not be read as a parent.
    int top = hardconst[ntax];
    constsectsize = sch_zalloc<short>(top + 1);
    constsectlast = sch_zalloc<short>(top + 1);
    short* list = sch_zalloc<short>(top + 1);
    realtreesize = sch_zalloc<short>(hinod + 1);
    short* forks = sch_zalloc<short>(hinod + 1);
    if (have_asymmetric) fake_hardconst_css_sank_asym = sch_zalloc<short>(hinod + 1);
    // The number of terminals below each node in the present tree, 1 for a terminal itself.
    // const_ss keeps the inner nodes up to date after each substitution.
    for (int v = 0; v < hinod; ++v) realtreesize[v] = v < ntax ? 1 : tnodsize[v];
    for (int x = 0; x < top; ++x)
        if (x != ntax && (x < ntax || hardconst[x])) ++forks[parent_of(hardconst, x)];
    for (int t = 0; t < ntax; ++t)
        for (int a = parent_of(hardconst, t); a; a = parent_of(hardconst, a)) {
            // Terminals are taken in rising order and each overwrites the one before, so an entry
            // ends as the highest-numbered terminal of its group. The climb includes the root and
            // stops there, or earlier where a parent is 0.
            constsectlast[a] = static_cast<short>(t);
            ++constsectsize[a];
            if (a == ntax) break;
        }
    int n = 0;
    // The fork is the number of direct branches of the group, not its number of taxa. All three
    // limits are strict: with ssminfork 2, ssmaxfork 10 and 30 taxa, groups of 3 to 9 branches
    // qualify.
    for (int g = ntax; g < top; ++g)
        if (forks[g] > ssminfork && forks[g] < ssmaxfork && forks[g] < ntax / 2 - 1) list[n++] = static_cast<short>(g);
    *candidates = list;
    return n;
}

double const_ss(short* tree)
{
    if (!use_treeconstraints) errmsg("Can't run constrained sectorial searches without tree constraints");
    load_tree(tree);
    double score = schoptimize(anx, sch_score);
    if (ntax < 8) return score;
    arena_back mark;
    short* list;
    // The tables are made before ramwasat is set, so they lie below that level together with the
    // buffers and last for the whole search.
    int candidates = css_tables(&list);
    bool asym = have_asymmetric != 0;
    sector_buffers();
    ramwasat = losegis();
    start_grand_score(score);
    // The sectors are the groups themselves: inside one, nothing is fixed.
    struct tree_constraint_back {
        // Puts the constraints back in force when an error leaves the routine in the middle of a
        // sector.
        ~tree_constraint_back() { use_treeconstraints = 1; }
    } constraint_back;
    use_treeconstraints = 0;
    since_global = 0;
    // One interval holds for the whole run here, chosen from realntax, where random_ss chooses by
    // the size of each sector.
    int due = realntax < ssgotodrift ? ssglobaltbr : ss_large_globaltbr;
    for (int round = 0; round < ssnumrounds && !userstop; ++round)
        for (int i = 0; i < candidates && !stop_between_replications(); ++i) {
            if (!aconstsel(list[i])) continue;
            if (asym) sank_asym_css_prepare_constraints(list[i]);
            int replaced = search_sector(&score);
            // The call with 0 follows the search whether or not the sector was replaced, so the
            // preparation for one group does not reach the next.
            if (asym) sank_asym_css_prepare_constraints(0);
            if (!replaced) continue;
            if (++since_global == due) {
                // Global swapping moves branches across groups, so the constraints have to be in
                // force for it; they go off again before the next sector. nodlist is then made
                // anew for the rearranged tree.
                use_treeconstraints = 1;
                score = global_tbr(score);
                use_treeconstraints = 0;
                binoptlist(anx, nodlist);
            }
            for (int v = ntax; v < hinod; ++v) realtreesize[v] = tnodsize[v];
        }
    // Must come before the last global TBR, which would otherwise be free to break the groups.
    use_treeconstraints = 1;
    if (since_global && !userstop && (ssglobaltbr || ss_large_globaltbr)) score = global_tbr(score);
    store_tree(tree);
    return score;
}

// One exclusive round: picks the number and size of the chunks, marks each chunk with its own bit
// over the nodes, then searches the chunks one by one. Chunks share no more than border nodes,
// where the base of one is a terminal of another. Sets did_serial_changes for serial_xss to count,
// and swaps the whole tree at the end when asked to and when some sector was replaced.
double effect_serial_xss(short* tree, int do_tbr)
{
    did_serial_changes = 0;
    int c = serial_xss_numchunks;
    // A chunk is a bit of a 64-bit word, so one bit is kept free for the extra chunk at the root.
    if (xss_addroot && c == 64) c = 63;
    int s;
    if (serial_xss_use_even_sizes) s = ntax / c;
    else {
        // Varies the number of chunks so that rounds cut the tree in different places. The low bit
        // of the draw chooses up or down, by 1 below 10 chunks and by a tenth from there: 40
        // becomes 44 or 36. The count is then brought back within 2 to 64 and lowered while chunks
        // would have fewer than 10 taxa.
        int r = riduda_rand();
        int d = c < 10 ? 1 : c / 10;
        c = r & 1 ? c + d : c - d;
        if (c < 2) c = 2;
        if (c > 64) c = 64;
        while (c > 2 && ntax / c < 10) --c;
        s = ntax / c;
    }
    // The even-sized path comes here without having been adjusted, so these checks do the refusing
    // for it. With fewer than 20 taxa the other path also ends at the last one, since even 2
    // chunks are too small.
    if (c < 2) errmsg("Tree must be divided in at least 2 chunks");
    if (c > 64) errmsg("Can't divide in more than", intvert(64), "parts");
    if (s < 10) errmsg("Can't divide tree in chunks of less than 10 nodes");
    int hi, lo;
    if (serial_xss_use_even_sizes) {
        // Even sizes allow ten percent either way: a target of 50 gives bounds of 45 and 55.
        hi = s * 110 / 100;
        lo = s * 90 / 100;
    } else {
        int r1 = riduda_rand(), r2 = riduda_rand();
        // The upper bound is drawn from 100 to 162 percent of the target, and t keeps it in
        // hundredths until the division.
        int t = (r1 % 63 + 100) * s;
        hi = t / 100;
        if (t < 2100) lo = hi * 8 / 10;
        else {
            lo = (r2 % 25 + 75) * s / 100;
            // Spreads the bounds until they are 10 apart or neither can move. With a target of 30,
            // hi = 33 and lo = 28 go through 34/27 and 35/26 to 36/25, provided half the taxa is
            // at least 36.
            while (hi - lo < 10) {
                bool moved = false;
                if (hi < ntax / 2) ++hi, moved = true;
                if (lo > 10) --lo, moved = true;
                if (!moved) break;
            }
        }
    }
    if (hi > ntax / 2) hi = ntax / 2;
    load_tree(tree);
    whole_sets_current = 0;
    double score = schoptimize(anx, sch_score);
    start_grand_score(score);
    store_tree(tree);
    binmksis(anx);
    // For each node, the terminals below it that no chunk has claimed yet. It borrows htulist as
    // work space.
    short* remaining = htulist;
    {
        int n = binoptlist(anx, nodlist);
        for (int t = 0; t < ntax; ++t) remaining[t] = 1;
        // nodlist is walked from its end because the counts of both children must be ready before
        // they are added for their parent.
        for (int i = n - 1; i >= 0; --i) remaining[nodlist[i]] = static_cast<short>(remaining[lef[nodlist[i]]] + remaining[rig[nodlist[i]]]);
    }
    for (int x = 0; x < hinod; ++x) nodzx64bits[x] = 0;
    int internal = hinod - ntax;
    {
        // randomlist runs with a seed of its own, and the seed in force is put back afterwards.
        // The shuffled list decides which of several equally good nodes becomes the base of a
        // chunk.
        int seed = ranseed;
        ranseed = -1;
        randomlist(internal, waglist, 0, nullptr);
        ranseed = seed;
    }
    short* order = tbuf_ratss;
    memcpy(order, waglist, static_cast<size_t>(internal) * sizeof(short));
    int counts[65] = {};
    short* stack = rootlist;
    // Chunk k: its base, its members (bit k), cut down toward the bounds.
    auto form_chunk = [&](int k, int w) {
        uint64_t bit = 1ull << k;
        // Starts at 1 for the rest of the tree, which appears in the reduced data as one more
        // terminal at the base.
        int count = 1, ns = 0;
        stack[ns++] = static_cast<short>(w);
        while (ns) {
            int v = stack[--ns];
            // Must be read before the bit is added, or the node would look as if it belonged to
            // another chunk. A node that already has a chunk is counted as one terminal and not
            // entered, which is what keeps the chunks apart.
            bool other = nodzx64bits[v] != 0;
            nodzx64bits[v] |= bit;
            if (v < ntax || (other && v != w)) {
                ++count;
                continue;
            }
            stack[ns++] = lef[v];
            stack[ns++] = rig[v];
        }
        while (count >= hi) {
            ns = 0;
            stack[ns++] = static_cast<short>(w);
            while (ns && count >= hi) {
                int v = stack[--ns];
                if (v < ntax) continue;
                // A left child with this chunk's bit shows that v is inside the chunk. Terminals
                // of the chunk have no marked children and cannot be cut further.
                bool inner = (nodzx64bits[lef[v]] & bit) != 0;
                if (!inner) continue;
                // Cutting at v turns all its terminals into one. With a count of 60, 20 terminals
                // below v and lo = 40, the result is 41, so the cut is made; with 25 below v it
                // would be 36, and the walk goes down to look for a smaller piece.
                if (v != w && count - remaining[v] + 1 >= lo) {
                    unmark_below(v, bit, nodlist);
                    count = count - remaining[v] + 1;
                } else {
                    int a = lef[v], b = rig[v];
                    // A random side first, so that the cuts do not favour one side of the tree.
                    if (riduda_rand() & 1) std::swap(a, b);
                    stack[ns++] = static_cast<short>(a);
                    stack[ns++] = static_cast<short>(b);
                }
            }
            // Once hi is cut to half the taxa it may lie below lo: a chunk
            // counted between them allows no cut at all, and only a lower lo
            // lets the passes end.
            if (count >= lo || count >= hi) lo = lo * 90 / 100;
            // Repeated cuts of ten percent in whole numbers bring lo down to 0, which ends the
            // loop even if the count is still too high. lo belongs to the whole round, so a value
            // lowered here also holds for the chunks formed later.
            if (!lo) break;
        }
        // The ancestors lose the terminals of the whole group at w, including parts cut off above.
        // Those parts keep their own counts and have no bit, so they can still give bases for
        // later chunks.
        for (int p = parent_of(anx, w); p != ntax; p = parent_of(anx, p))
            remaining[p] = static_cast<short>(remaining[p] - remaining[w]);
        counts[k] = count;
    };
    for (int k = 0; k < c; ++k) {
        // The next base is the unmarked inner node whose unclaimed terminals come nearest to the
        // target size s. The comparison is strict, so among equals the first one met in the
        // shuffled order is taken.
        int best = -1, bestdiff = 0;
        for (int i = internal - 1; i >= 0; --i) {
            int v = ntax + order[i];
            if (v == ntax || nodzx64bits[v]) continue;
            int diff = remaining[v] > s ? remaining[v] - s : s - remaining[v];
            if (best < 0 || diff < bestdiff) best = v, bestdiff = diff;
        }
        if (best < 0) {
            // No free inner node is left, so the round goes on with the chunks formed so far.
            c = k;
            break;
        }
        form_chunk(k, best);
    }
    if (xss_addroot && c < 64) {
        int w = lef[ntax] ? lef[ntax] : rig[ntax];
        if (w >= ntax && !nodzx64bits[w]) {
            form_chunk(c, w);
            // A root chunk with fewer than 6 terminals is given up, and its bit must be cleared
            // from all nodes or they would still look like members. Otherwise it is added to the
            // chunks to search.
            if (counts[c] < 6)
                for (int x = 0; x < hinod; ++x) nodzx64bits[x] &= ~(1ull << c);
            else ++c;
        }
    }
    arena_back mark;
    ramwasat = mark.at;
    int n = 0;
    for (int k = 0; k < c && !stop_between_replications(); ++k) {
        // A chunk that could not be cut below half the taxa is left out of this round.
        if (counts[k] >= ntax / 2) continue;
        uint64_t bit = 1ull << k;
        // The sector before this one may have changed the tree, so sisters are made again and the
        // base is looked up from the bits, as the member whose parent is not one, and not
        // remembered from when the chunk was formed.
        binmksis(anx);
        int R = -1;
        for (int x = ntax + 1; x < hinod && R < 0; ++x)
            if ((nodzx64bits[x] & bit) && !(nodzx64bits[parent_of(anx, x)] & bit)) R = x;
        if (R < 0) continue;
        // The chunk's nodes breadth first; terminals marked 2.
        int count = 0, terms = 0;
        waglist[count++] = static_cast<short>(R);
        deslist[R] = 0;
        for (int i = 0; i < count; ++i) {
            int v = waglist[i];
            deslist[v] = 0;
            if (v != R && (v < ntax || !(nodzx64bits[lef[v]] & bit) || !(nodzx64bits[v] & bit))) {
                deslist[v] = 2;
                ++terms;
                continue;
            }
            if (v < ntax) continue;
            waglist[count++] = lef[v];
            waglist[count++] = rig[v];
        }
        // One terminal is added for the rest of the tree. The base R gets its terminal mark after
        // the walk, which had set it to 0 and gone through it as an inner node.
        expected_ntax = 1 + terms;
        deslist[R] = 2;
        if (expected_ntax < 5) continue;
        // Joins pairs of sister terminals into their parent until the sector fits in half the
        // taxa. Each join lowers the number by one, so going from 52 to 50 takes two. The base is
        // not joined, and the loop ends if a pass finds no pair.
        while (expected_ntax > ntax / 2) {
            bool merged = false;
            for (int i = 1; i < count && expected_ntax > ntax / 2; ++i) {
                int v = waglist[i];
                int p = parent_of(anx, v), sv = sis[v];
                if (deslist[v] == 2 && deslist[sv] == 2 && p != R && deslist[p] == 0) {
                    deslist[v] = deslist[sv] = 0;
                    deslist[p] = 2;
                    --expected_ntax;
                    merged = true;
                }
            }
            if (!merged) break;
        }
        if (!make_small_matrix(R, count)) continue;
        if (search_sector(&score)) {
            did_serial_changes = 1;
            ++n;
            // A new node at the base of the chunk takes the old base's chunks.
            if (placed_base != below_was) std::swap(nodzx64bits[placed_base], nodzx64bits[below_was]);
        }
    }
    if (do_tbr && n > 0 && !userstop) score = global_tbr(score);
    store_tree(tree);
    return score;
}

double serial_xss(short* tree)
{
    load_tree(tree);
    double score = schoptimize(anx, sch_score);
    if (ntax <= 9) return score;
    arena_back mark;
    sector_buffers();
    int changed_rounds = 0;
    // The number of chunks moves evenly from one end of the range toward the other. The added half
    // makes the cut to an integer round to the nearest: 4 to 8 in 3 rounds gives 4.5, 5.83 and
    // 7.17, that is 4, 5 and 7 chunks.
    double x = serial_xss_chunkbeg + 0.5;
    double step = static_cast<double>(serial_xss_chunkend - serial_xss_chunkbeg) / serial_xss_numrounds;
    for (int r = 0; r < serial_xss_numrounds && !userstop; ++r, x += step) {
        serial_xss_numchunks = static_cast<int>(x);
        // A global TBR is asked for in the last round and whenever the number of rounds with
        // changes is a multiple of serial_xss_tbr_freq. effect_serial_xss still leaves it out if
        // that round replaces no sector.
        int do_tbr = 0;
        if (ssglobaltbr || ss_large_globaltbr) {
            if (r == serial_xss_numrounds - 1) do_tbr = 1;
            else if (changed_rounds > 0 && changed_rounds % serial_xss_tbr_freq == 0) do_tbr = 1;
        }
        score = effect_serial_xss(anx, do_tbr);
        changed_rounds += did_serial_changes;
    }
    store_tree(tree);
    return score;
}

// The sector around node dss_center (numbered as on tree diagrams) of about
// dss_diameter branches; 1 when its data were made.
int make_diameter_selection()
{
    char* mark = losegis();
    // Unpacking works on a copy with the numbering of tree diagrams, and anx is put back from the
    // other copy afterwards.
    short* keep = sch_alloc<short>(hinod + 1);
    short* copy = sch_alloc<short>(nodz + 1);
    memcpy(keep, anx, static_cast<size_t>(hinod) * sizeof(short));
    memcpy(copy, anx, static_cast<size_t>(hinod) * sizeof(short));
    unpack_one_tree(copy, nullptr);
    reset_nodz(copy, nullptr);
    memcpy(anx, keep, static_cast<size_t>(hinod) * sizeof(short));
    // In the unpacked tree the root's slot holds the number after its last node. This is the exact
    // limit that could not be tested when the option was read.
    if (dss_center >= copy[nt]) errmsg("No node", intvert(dss_center), "in tree");
    mksis(copy);
    // Translates a node of the diagram into one of the packed tree: go down by left branches to a
    // taxon, counting the steps, then climb as many steps from the same taxon in the packed tree.
    // A node 3 steps above taxon 5 is found 3 steps above that taxon's packed number. A negative
    // number means that the taxon is not in the packed data.
    int x = dss_center, up = 0;
    while (x >= nt) {
        x = lef[x];
        ++up;
    }
    int center = gotopack[x];
    if (center < 0) errmsg("No node", intvert(dss_center), "in tree");
    for (; up && center != ntax; --up) center = parent_of(anx, center);
    loset(mark);
    binmksis(anx);
    // The root cannot be the centre, so its inner child takes its place. A left child of 0 is
    // taxon 0, and the sister of that taxon is then the one wanted.
    if (center == ntax) center = lef[ntax] ? lef[ntax] : sis[0];
    short* cand = tmptbuf;
    short* dist = distoroot;
    int T = center, count = 0;
    // Tries the diameter asked for and shortens it by one until the sector fits in half the taxa
    // or the diameter is 0.
    for (int D = dss_diameter;; --D) {
        int ncand = 0, terms = 0;
        cand[ncand] = static_cast<short>(center);
        dist[ncand++] = 0;
        T = center;
        // Climbs from the centre up to D branches and queues the sister met at each step with its
        // distance. It stops short of the root, and T ends as the base of the sector.
        for (int k = 1; k <= D && T != ntax && parent_of(anx, T) != ntax; ++k) {
            cand[ncand] = sis[T];
            dist[ncand++] = static_cast<short>(k);
            deslist[T] = 0;
            T = parent_of(anx, T);
        }
        count = marknodz(waglist, T, 0, deslist);
        // ncand grows while the list is walked, so this loop also handles the children it adds.
        // Away from taxa and root, D = 2 gives 4 terminals below the centre, 2 below its sister
        // and 1 for the parent's sister; with the rest of the tree that is 8.
        for (int i = 0; i < ncand; ++i) {
            int v = cand[i];
            deslist[v] = 0;
            if (v < ntax || dist[i] >= D) {
                deslist[v] = 2;
                ++terms;
                continue;
            }
            cand[ncand] = lef[v];
            dist[ncand++] = static_cast<short>(dist[i] + 1);
            cand[ncand] = rig[v];
            dist[ncand++] = static_cast<short>(dist[i] + 1);
        }
        expected_ntax = 1 + terms;
        if (expected_ntax <= ntax / 2 || D <= 0) break;
    }
    // The base is marked as a terminal once the walk is over, and stands for the rest of the tree.
    deslist[T] = 2;
    dss_sizewas = expected_ntax;
    if (expected_ntax < 4) return 0;
    return make_small_matrix(T, count);
}

double run_diameter_ss(short* tree)
{
    load_tree(tree);
    double score = schoptimize(anx, sch_score);
    if (ntax <= 5) return score;
    arena_back mark;
    sector_buffers();
    ramwasat = losegis();
    start_grand_score(score);
    // A sector that could not be made leaves the tree as it was, and the score returned is the
    // plain one.
    if (make_diameter_selection()) search_sector(&score);
    store_tree(tree);
    return score;
}

// Settings that change the layout of the packed data: with "=" they may not
// change; with ":" a change lets the next search pack the data again.
static void check_layout_settings(bool equals, int slack, int recurse, int xbuffer)
{
    const char* message = nullptr;
    if (mem_slack_for_sectors != slack) {
        // With "=" the earlier value is put back before the command is refused, so the setting
        // still agrees with the data as packed.
        if (equals) mem_slack_for_sectors = slack;
        message = "Memory slack for sectors can't be changed with '=' --use ':' instead";
    } else if (ss_maxrecurse != recurse) {
        if (equals) ss_maxrecurse = recurse;
        message = "Maximum recursion level can't be changed with '=' --use ':' instead";
    } else if (use_sectsch_priv_buf != xbuffer) {
        if (equals) use_sectsch_priv_buf = xbuffer;
        message = "Usage of private buffer for sectors can't be changed with '=' --use ':' instead";
    }
    if (!message) return;
    if (equals) errmsg(message);
    wipetag(&schtag);
}

// Three forms: ";" searches with the settings in force, "=" reads settings and then searches, ":"
// only reads settings. Each chosen tree goes through one of the four search routines, which
// improves it in place and returns its score; the results are then cleaned or rescored and
// reported. The order of the checks, the guards and search_begins decides what a refused command
// leaves changed.
void sectschcom()
{
    int saved_bufsize = sectsch_priv_bufsize;
    // Taken before the options are read, since they may change the kind.
    ss_kind kind_was = ss_type;
    // Tracking has to be asked for in each command at the outermost level. A nested search keeps
    // the value set by the search that runs it.
    if (!ss_recurse_level) is_tracked_sectsch = 0;
    int c = peep();
    if (c != ':' && c != ';' && c != '=') myerr("Wrong argument for sectorial search: %c", c);
    // a command refused before its search begins leaves the random sector
    // sizes as it found them, before they were fitted to the taxa
    struct sizes_back {
        int min = ssminsize, max = ssmaxsize;
        bool kept = false;
        ~sizes_back()
        {
            if (kept) return;
            ssminsize = min;
            ssmaxsize = max;
        }
    } sizes_were;
    // Needs data, since half of 0 taxa would make both sizes 0. random_ss fits them again after
    // the options have been read.
    if (ntax) fit_rss_sizes();
    // Instructions also hold for one command: a block or "[=]" must be given each time for them to
    // be used.
    use_user_ss_insts = 0;
    ss_dosingle_tree = -1;
    if (c == '=' || c == ':') {
        int slack = mem_slack_for_sectors, recurse = ss_maxrecurse, xbuffer = use_sectsch_priv_buf;
        set_ss_options();
        check_layout_settings(c == '=', slack, recurse, xbuffer);
        if (c == ':') {
            sizes_were.kept = true;
            notime();
            return;
        }
    } else gtnb();
    // From here on a DSS run gives the kind in force back on every way out.
    struct kind_back {
        // If the kind in force was itself a DSS, set by an earlier ":" command, the search goes
        // back to random sectors.
        ss_kind was;
        ~kind_back()
        {
            if (ss_type == ss_diameter) ss_type = was;
        }
    } restore_kind{kind_was == ss_diameter ? ss_random : kind_was};
    notreeerror();
    if (dozolf && disable_tfusing && num_fuses_all_starts)
        errmsg("Sorry, not enough RAM allocated for tree-fusing under implied weights");
    if (is_tracked_sectsch && !ss_recurse_level && !use_user_ss_insts)
        errmsg("The \"track\" option requires user-instructions for each sector...");
    // The centre is a node number, which has meaning in one given tree only.
    if (ss_type == ss_diameter && ss_dosingle_tree < 0) errmsg("DSS requires a single tree to be chosen");
    if (ss_type == ss_constrained && !do_constraints) errmsg("Constraint-based sectorial searches require constraints ON");
    if (ss_type == ss_random && ssmaxsize < ssminsize)
        myerr("Max. size of random sectors (%i) is below the min. size (%i)", ssmaxsize, ssminsize);
    if (ss_type == ss_exclusive && have_asymmetric) errmsg("Some characters are Sankoff and asymmetric: can't run exclusive sectors");
    if (use_user_ss_insts && datisperm) errmsg("Data are permuted: can't run user-defined routines");
    if (use_user_ss_insts && actlandnc) errmsg("Sorry, user instructions for sectors can't be used for landmark data");
    search_begins();
    // Set after search_begins, so that a refusal there still restores the sizes. From here on the
    // fitted ones stay.
    sizes_were.kept = true;
    kind_fn fn = ss_type == ss_random        ? random_ss
                 : ss_type == ss_constrained ? const_ss
                 : ss_type == ss_exclusive   ? serial_xss
                                             : run_diameter_ss;
    curalg = alg_sectors;
    xreports = report_status + xreport_status_trees + xreport_status_reps + xreport_status_time;
    current_replication = -1;
    current_treenum = 0;
    report_search_status(0, -1);
    randinit();
    if (is_tracked_sectsch && !ss_recurse_level && trees_in_mem > 1 && ss_dosingle_tree < 0)
        errmsg("The \"track\" option works only for a single tree: \"sectsch = track tree N\".");
    // With Sankoff characters the separate buffer is given no room during the search; the size
    // saved at the start is put back at the end of the outermost level.
    if (num_sankoff_chars) sectsch_priv_bufsize = 0;
    // The range is half open: all trees in memory, or the single tree chosen.
    int first = ss_dosingle_tree < 0 ? 0 : ss_dosingle_tree;
    int end = ss_dosingle_tree < 0 ? trees_in_mem : ss_dosingle_tree + 1;
    double best = NO_SCORE;
    // under self-weighting a stop cuts a scoring, and the trees not reached
    // keep scores unknown
    if (self_weighted()) forget_tree_scores(first, end);
    for (int i = first; i < end; ++i) {
        if (stop_between_replications()) break;
        current_treenum = i;
        double score = fn(mem_tree[i]);
        // Scores are stored with the trees here only under self-weighting, where they were marked
        // unknown before the loop.
        if (self_weighted()) treechk[i].score = score;
        if (overall_bestscore < 0 || score < overall_bestscore) overall_bestscore = score;
        if (score < best) best = score;
        if (userstop) break;
        if (report_status && xreport_status_trees && (i + 1) % xreport_status_trees == 0) {
            report_search_status(1, score);
            if (userstop) break;
        }
    }
    // The searches changed trees in place, so the hash chains made from the earlier trees have to
    // be built again before trees are compared or cleaned.
    rebuild_hash_chains();
    search_report_scope reporting;
    report_search_status(1, best);
    if (use_user_ss_insts) newln();
    doing_a_search = 0;
    // the best of the trees kept; of the tree searched when it is one of them
    if (ss_dosingle_tree < 0 && !sectsch_keepall) {
        // Cleaning comes before the group is made, so the group takes the number of trees as it
        // stands afterwards. The best score is replaced as well, to describe the trees that are
        // kept.
        best = clean_mem_trees("resulting");
        put_in_autotreegroups(0, trees_in_mem, "sect_sch");
    } else if (ss_dosingle_tree < 0) {
        best = rescore_kept_trees(best);
    } else put_in_autotreegroups(ss_dosingle_tree, ss_dosingle_tree + 1, "sect_sch");
    if (userstop) {
        newln();
        joinem("Search was interrupted...");
        newln();
    }
    show_numrearrangs();
    isaconstsch();
    const char* letter = ss_type == ss_diameter      ? "D"
                         : ss_type == ss_random      ? "R"
                         : ss_type == ss_constrained ? "C"
                                                     : "X";
    joinem("Sectorial search (", letter, "SS), best score: ", treescoretxt(best), ".");
    newln();
    if (ss_type == ss_diameter) {
        myp("Analyzed a user-selected chunk of %i nodes", dss_sizewas);
        newln();
    }
    if (use_user_ss_insts) {
        joinem("Note: sectors analyzed with user-specified routine(s)");
        if (!ss_recurse_level && is_tracked_sectsch) joinem(",\n      making no substitutions to the tree (tracking)");
        newln();
    }
    doing_a_search = 1;
    // A nested search leaves the buffer size alone, since the search around it is still running
    // and restores it at its own end.
    if (!ss_recurse_level) sectsch_priv_bufsize = saved_bufsize;
}
