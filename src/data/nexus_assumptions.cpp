// The character commands of NEXUS files (delete, undelete, ctype, exclude,
// include, weights) and the ASSUMPTIONS block with its user types, which fill
// the step-matrix library. Lists number taxa and characters from 1; the data
// set counts from 0. The NEXUS reader (nexus.cpp) hands the commands here.
#include "data/costs.h"
#include "data/data.h"
#include "data/nexus.h"
#include "data/scorebound.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The test for c keeps a zero byte out of strchr, which would otherwise match the string's
// terminator and report a stop.
static bool range_stop(int c) { return isspace(c) || (c && strchr("!&()*+-./;<=>@[]{|}", c)); }

// Callers rely on this not returning: the check against max before it is what keeps list numbers
// inside the flag array.
[[noreturn]] static void no_item(const char* kind, int n) { errmsg("No", kind, intvert(n)); }

// The upper end of a range after its '-': the last item when a blank or a
// punctuation mark follows directly ("5-." and "5- " run to the end).
static int range_end(int max, const char* kind)
{
    // The look ahead uses gtch and ungtch rather than nexus_peep because a blank directly after
    // the '-' has a meaning here. With max 12, "5-8" gives 8, while "5- 8" gives 12 and leaves the
    // 8 to be read as the next item.
    int d = gtch();
    ungtch();
    if (range_stop(d)) {
        // Only the '.' belongs to the range and is consumed; any other stop, such as ';', stays in
        // the input for nexus_scope to act on.
        if (d == '.') gtch();
        return max;
    }
    if (!isdigit(d)) errmsg("Expecting", kind, "number");
    int m = gtnu();
    if (m > max) no_item(kind, m);
    return m;
}

int cmdisall() { return !namecomp(cmdname, "all"); }

// Reads a list up to and including its ',' or ';' and marks the items in flags, which needs max +
// 1 entries because entry k stands for item k. Items add up: "2-4 7," sets entries 2, 3, 4 and 7.
// The result is 1 after a ',', which the weights and ctype loops take as another group to come,
// and 0 after a ';'. A null names means that the list may hold only numbers, ranges and "all".
int nexus_scope(unsigned char* flags, int max, const char* kind, char** names)
{
    memset(flags, 0, static_cast<size_t>(max) + 1);
    for (;;) {
        int c = nexus_peep();
        if (c == ',' || c == ';') {
            nexus_gtnb();
            return c == ',';
        }
        if (isdigit(c) || c == '-') {
            // A list item may begin with the '-', and then the range starts from 0: "-3" sets
            // entries 0 to 3. Entry 0 stands for no item, and callers read from entry 1.
            int lo = 0;
            if (c != '-') {
                lo = gtnu();
                if (lo > max) no_item(kind, lo);
            }
            int hi = lo;
            if (nexus_peep() == '-') {
                nexus_gtnb();
                hi = range_end(max, kind);
            }
            // A range written backwards is accepted: "9-3" marks 3 to 9.
            if (hi < lo) std::swap(lo, hi);
            for (int k = lo; k <= hi; ++k) flags[k] = 1;
            continue;
        }
        getdastr(',');  // a ',' right after a word ends the list, as after a number
        // "all" is tried before the names, so an item that itself bears that name cannot be picked
        // by it.
        if (cmdisall()) {
            memset(flags, 1, static_cast<size_t>(max) + 1);
            continue;
        }
        if (!names) errmsg("Expecting", kind, "number");
        if (!*cmdname) errmsg("Expected a", kind, "name");
        // The search does not stop at the first match: items sharing a name are all flagged, and
        // null names are passed over.
        bool any = false;
        for (int k = 1; k <= max; ++k)
            if (names[k - 1] && !namediff(cmdname, names[k - 1])) flags[k] = any = true;
        if (!any) errmsg("No", kind, "named", cmdname);
    }
}

// The NEXUS numbers of the flagged items, each followed by a blank.
static void join_flagged(const unsigned char* flags, int max)
{
    for (int k = 1; k <= max; ++k)
        if (flags[k]) {
            tojoin(intvert(k));
            tojoin(" ");
        }
}

// One entry more than there are items, since lists count from 1. The array comes from the arena,
// so callers take a mark with losegis first and give the memory back with loset.
static unsigned char* flag_array(int max) { return zlo_alloc<unsigned char>(static_cast<uint32_t>(max) + 1); }

static void release_assumption_buffers()
{
    wipetag(&opttag);
    wipetag(&schtag);
}

void read_nexus_delete(int undelete)
{
    nodaterror("deleting/undeleting taxa");
    release_assumption_buffers();
    char* mark = losegis();
    unsigned char* flags = flag_array(nt);
    nexus_scope(flags, nt, "taxon", taxname);
    // Tested before taxact is touched, so a refused list changes nothing. The + 1 turns the
    // outgroup's number, counted from 0, into its list number.
    if (!undelete && flags[outgroup + 1]) errmsg("Cannot deactivate", taxname[outgroup], "(it is current outgroup)");
    tojoin(undelete ? "Und" : "D");
    tojoin("eleting: ");
    join_flagged(flags, nt);
    spewout();
    for (int t = 0; t < nt; ++t)
        if (flags[t + 1]) taxact[t] = undelete ? 1 : 0;
    loset(mark);
    if (undelete) return;
    // Undeleting cannot lower the number of active taxa, so only deletions get this far. The sum
    // is a count because taxact holds 0 or 1.
    int active = 0;
    for (int t = 0; t < nt; ++t) active += taxact[t];
    if (active < 4) {
        // The error does not return, so the taxa must be restored before it. All become active,
        // including those deleted by earlier commands: with 10 taxa and 7 deleted in all, 3 remain
        // and all 10 come back.
        for (int t = 0; t < nt; ++t) taxact[t] = 1;
        errmsg("Cannot have less than 4 active taxa");
    }
}

// Settings of characters changed: their derived values are recomputed.
static void recompute_charcodes()
{
    ccodetag = 0;
    set_charcodes();
}

void read_nexus_exclude(int include)
{
    nodaterror("including/excluding characters");
    release_assumption_buffers();
    char* mark = losegis();
    unsigned char* flags = flag_array(nc);
    nexus_scope(flags, nc, "character", charnames);
    join_flagged(flags, nc);
    spewout();
    for (int c = 0; c < nc; ++c)
        if (flags[c + 1]) {
            // The argument is stored as it comes, so it must be 0 or 1. Unlike taxa, characters
            // have no minimum number that must stay active.
            charcodes[c].active = static_cast<uint8_t>(include);
            charcodes[c].recompute = 1;
        }
    loset(mark);
    recompute_charcodes();
}

void read_nexus_weights()
{
    nodaterror("setting character weights");
    release_assumption_buffers();
    char* mark = losegis();
    unsigned char* flags = flag_array(nc);
    // Each turn handles one weight and its list. In "2: 1-3, 5: 4;" the first turn gives weight 2
    // to characters 1 to 3 and the ',' asks for another; the second gives weight 5 to character 4
    // and the ';' ends the loop. nexus_scope clears the flags each time, so groups do not run
    // together.
    for (;;) {
        nexus_peep();
        int w = gtnu();
        if (w < 0) nexerr("expected character weight");
        getsemic("character weight");
        int more = nexus_scope(flags, nc, "character", charnames);
        // a weight under which a tree could score past the range counted is
        // refused before the characters take it
        charcode_rec trial;
        // The bound is computed as if the weight were already set: flagged characters are shown
        // through a changed copy, the others as they are. The one trial record is reused, so a
        // returned reference holds only until the next call. Groups applied in earlier turns are
        // already in charcodes and count too.
        check_score_bound([&](int c) -> const charcode_rec& {
            if (!flags[c + 1]) return charcodes[c];
            trial = charcodes[c];
            trial.weight = w;
            return trial;
        });
        char text[64];
        snprintf(text, sizeof text, "Character weight %i: ", w);
        tojoin(text);
        join_flagged(flags, nc);
        spewout();
        for (int c = 0; c < nc; ++c)
            if (flags[c + 1]) {
                charcodes[c].weight = w;
                charcodes[c].recompute = 1;
            }
        if (!more) break;
    }
    loset(mark);
    recompute_charcodes();
}

void read_nexus_ctype()
{
    nodaterror("setting character types");
    release_assumption_buffers();
    char* mark = losegis();
    unsigned char* flags = flag_array(nc);
    for (;;) {
        nexus_peep();
        if (!rdfilename()) errmsg("Expected character type after \"ctype\"");
        // Copied because reading the list overwrites cmdname, while the type's name is still
        // needed for the messages.
        std::string type = cmdname;
        // The ':' may have been read as part of the word, as in "ordered:", and is then cut off;
        // otherwise it is still in the input and getsemic takes it.
        size_t colon = type.find(':');
        if (colon == std::string::npos) getsemic(type.c_str());
        else type.resize(colon);
        enum { UNORDERED, ORDERED, NAMED } kind;
        int type_no = -1;
        if (!namediff(type.c_str(), "ordered")) {
            kind = ORDERED;
        } else if (!namediff(type.c_str(), "unordered")) {
            kind = UNORDERED;
        } else {
            kind = NAMED;
            // The built-in names were tried first, so a user type called "ordered" cannot be
            // reached. Among user types of equal name the first defined is taken.
            for (int m = 0; m < nexus_usertypes && type_no < 0; ++m)
                if (defstepmat[m] && type == stepmatrixname[m]) type_no = m;
            if (type_no < 0) {
                char text[160];
                snprintf(text, sizeof text, "type %s is not defined", type.c_str());
                nexerr(text);
            }
        }
        int more = nexus_scope(flags, nc, "character", charnames);
        // types under which a tree could score past the range counted are
        // refused before the characters take them
        int16_t* rows[32];
        // The rows point straight into the step-matrix library, so the trial record can show the
        // new costs without any character's own matrix being written.
        if (kind == NAMED)
            for (int a = 0; a < 32; ++a) rows[a] = stepmatrix[type_no][a];
        charcode_rec trial;
        check_score_bound([&](int c) -> const charcode_rec& {
            if (!flags[c + 1]) return charcodes[c];
            trial = charcodes[c];
            // Must come before costs is replaced by rows: it asks whether the character has a
            // matrix of its own, without which the type is refused further down.
            trial.sankoff = kind == NAMED && trial.costs;
            if (kind == NAMED) trial.costs = rows;
            else trial.additive = kind == ORDERED;
            return trial;
        });
        if (kind == ORDERED) tojoin("O");
        else if (kind == UNORDERED) tojoin("Uno");
        if (kind != NAMED) {
            tojoin("rdered characters: ");
        } else {
            tojoin("Type \"");
            tojoin(type.c_str());
            tojoin("\" characters: ");
        }
        join_flagged(flags, nc);
        spewout();
        for (int c = 0; c < nc; ++c) {
            if (!flags[c + 1]) continue;
            charcode_rec& r = charcodes[c];
            r.recompute = 1;
            if (kind != NAMED) {
                r.sankoff = 0;
                r.additive = kind == ORDERED;
                continue;
            }
            if (!r.costs) errmsg("Sankoff characters have been disabled");
            // The costs are copied into the character's own matrix, over maxstate states only.
            for (int a = 0; a < maxstate; ++a)
                for (int b = 0; b < maxstate; ++b) r.costs[a][b] = stepmatrix[type_no][a][b];
            r.sankoff = 1;
            // isacstree is given the record itself, so it has to run after the new costs are in
            // place.
            r.cstree = static_cast<uint8_t>(isacstree(&r));
        }
        if (!more) break;
    }
    loset(mark);
    recompute_charcodes();
}

void read_nexus_usertypes()
{
    if (!allow_sankoff) errmsg("Sankoff characters have been disabled");
    if (nexus_usertypes >= 32) errmsg("Cannot define more than 32 usertypes");
    // The new type is built in the first free slot. The slot counts only once the whole matrix has
    // been read, when nexus_usertypes goes up and defstepmat is set; an error on the way leaves
    // both as they were for ctype, and the next definition reuses the slot.
    int n = nexus_usertypes;
    nexus_peep();
    if (!rdfilename()) nexerr("expected name of usertype");
    if (strlen(cmdname) >= sizeof stepmatrixname[n]) nexerr("usertype names have at most 31 characters");
    defstepmat[n] = 0;
    strcpy(stepmatrixname[n], cmdname);
    geteq(stepmatrixname[n]);
    int states = gtnu();
    if (states < 0) nexerr("expected number of states of usertype");
    if (states > 32) nexerr("can' define usertypes over 32 states");
    int state_of[32];
    for (int i = 0; i < states; ++i) {
        uint32_t v = tmpmask[nexus_gtnb() & 0xff];
        // A mask with one bit set gives zero here: 4 & 3 is 0 and passes, while 6 & 5 is 4,
        // meaning several states, and is refused. A zero mask is no state at all.
        if (!v || (v & (v - 1))) nexerr("expected list of (single) states");
        state_of[i] = flobix(v);
    }
    int16_t (*costs)[32] = stepmatrix[n];
    // States missing from the type's list keep these values: no cost to stay, 1 for a change to or
    // from any other state.
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) costs[a][b] = a == b ? 0 : 1;
    for (int r = 0; r < states; ++r)
        for (int k = 0; k < states; ++k) {
            int c = nexus_gtnb(), cost;
            if (c == '-') {
                cost = 0;
            } else if (c == 'i') {
                cost = FORBIDDEN_COST;
            } else if (isdigit(c)) {
                // The digit already taken is put back so that gtnu sees the whole number; without
                // this "12" would be read as 2.
                ungtch();
                cost = gtnu();
                if (cost > MAX_COST) nexerr(("costs of usertypes cannot exceed " + std::to_string(MAX_COST)).c_str());
            } else {
                nexerr("expected cost");
            }
            // Rows and columns follow the order of the state list, not the state numbers. If the
            // list gave states 2 and 0, the second entry of the first row goes to costs[2][0].
            // Diagonal entries must be present in the input but are stored as 0 whatever they say.
            costs[state_of[r]][state_of[k]] = static_cast<int16_t>(r == k ? 0 : cost);
        }
    ++nexus_usertypes;
    defstepmat[n] = 1;
}

// Commands of the block that are passed over (TYPESET, WTSET, EXSET and
// OPTIONS hold the types, weights and exclusions other programs save): one
// warning names them, so that nobody takes their settings as applied.
static void warn_skipped(const std::vector<std::string>& skipped)
{
    if (skipped.empty()) return;
    std::string list;
    for (const std::string& w : skipped) {
        if (!list.empty()) list += ", ";
        for (char c : w) list += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    warnem("Commands of the ASSUMPTIONS block skipped (what they set is not applied):", list);
}

// The word passed in only decides whether the loop is entered; it is not run as a command. Each
// command reads its own arguments, and the last word read decides whether to go on.
void read_nexus_assumptions(const char* name)
{
    std::string word = name;
    std::vector<std::string> skipped;
    // The block also ends at a word of fewer than three letters or at the end of the file. The
    // inner loop passes over any ';' still standing, such as the one after a usertype matrix,
    // which read_nexus_usertypes does not read.
    while (namediff(word.c_str(), "endblock") && word.size() >= 3) {
        while (nexus_peep() == ';' && !nexus_ended()) nexus_gtnb();
        if (nexus_ended()) break;
        nexus_word();
        word = cmdname;
        if (!namediff(word.c_str(), "ctype")) read_nexus_ctype();
        else if (!namediff(word.c_str(), "exclude")) read_nexus_exclude(0);
        else if (!namediff(word.c_str(), "include")) read_nexus_exclude(1);
        else if (!namediff(word.c_str(), "weights")) read_nexus_weights();
        else if (!namediff(word.c_str(), "usertype")) read_nexus_usertypes();
        else {
            // the words that end the block are no commands
            bool ends = !namediff(word.c_str(), "endblock") || word.size() < 3;
            // A command skipped several times is named once, in the order of first appearance.
            if (!ends && std::find(skipped.begin(), skipped.end(), word) == skipped.end()) skipped.push_back(word);
            gott(';');
        }
        nexus_peep();
    }
    warn_skipped(skipped);
}
