// "dcomp": the command line (prefixes, options in parentheses, the output and
// data file names), the reading passes over the two data files, and the order
// of the steps of a comparison. Everything the command line names is checked
// before anything is read, created or destroyed; the data in memory are held
// aside (data/held.h) while the files are read and matched, and come back as
// they were when the comparison stops before the combined file is complete.
#include "dcomp/dcomp.h"
#include "dcomp/fits.h"
#include "dcomp/merge.h"
#include "data/blocks.h"
#include "data/ccode.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/held.h"
#include "data/reader.h"
#include "data/symbols.h"
#include "parallel/parallel.h"
#include "script/expr.h"
#include "script/script_state.h"
#include "script/treevars.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/infile.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/safefile.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/newick.h"
#include "trees/trees_state.h"
#include <cctype>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <unistd.h>

// A variable reference of the scripting language: its first cell, and in
// cells the number of cells from it that the list may fill.
int get_comp_list(int& cells)
{
    // The bound on the list depends on macprotmod: when set, a one-dimensional array offers its
    // own data cells and any other variable just one; when clear, the list may run on to the end
    // of all variables, so a reference to cell 10 offers Maxvars - 10 cells.
    int cell = user_variable_cell();
    if (macprotmod && varnumdims[cell] == 1) {
        int first = 0;
        cells = array_data_cells(cell, &first);
        return first;
    }
    cells = macprotmod ? 1 : Maxvars - cell;
    return cell;
}

// A negative first cell marks a list nobody asked for and passes. For a requested list, 100 cells
// stop the command at 120 items, while exactly 120 cells pass.
void chk_dcomp_array(int first, int cells, int items, const char* label)
{
    if (first >= 0 && cells < items)
        myerr("%s needs %i cells: the variable holds %i", label, items, cells);
}

// With base at -1 the call does nothing, so callers need not ask whether the list was requested.
// The offset is not checked here; dcompcom compares the list sizes with chk_dcomp_array
// beforehand.
void setvar_for_dcomp(int base, int cell, int value)
{
    if (base >= 0) putvar(base + cell, value);
}

namespace {

// Filled by read_command_line before any data are read. decisions_in serves only to compare names,
// since read_options opens that file itself, whereas decisions_out is just a name until dcompcom
// opens it.
struct command_line {
    dcomp_files files;
    std::string names_file;               // file of taxon names (tree comparisons)
    std::string decisions_out;            // opened once the files have been read
    std::string decisions_in;
};

// A name read as one token by the file-name reader; at most 159 characters.
std::string short_name(const char* what)
{
    // The name is copied out of cmdname, the shared token buffer, before another read can replace
    // it. A name of 159 characters passes and one of 160 stops the command.
    std::string s = cmdname;
    if (s.size() > 159) errmsg(what, "too long (max.: 159 characters):", s);
    return s;
}

// Whether a file could be written (created, or written over) without
// creating or changing it.
bool can_write(const std::string& name)
{
    // An existing file needs write permission on itself; a new one needs write and search
    // permission on its directory, which is "." when the name has no path.
    if (!access(name.c_str(), F_OK)) return !access(name.c_str(), W_OK);
    char dir[2048] = "";
    const char* d = getpathin(name.c_str(), dir);
    return !access(d == name.c_str() ? "." : d, W_OK | X_OK);
}

// Device and inode are compared so that two paths or links leading to one file count as the same.
// When either file cannot be examined, for instance because it does not exist yet, only identical
// names match.
bool same_file(const std::string& a, const std::string& b)
{
    if (a == b) return true;
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) || stat(b.c_str(), &sb)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Bit k of set stands for entry k of kinds, whose order must stay that of the letter string in
// read_options. An empty set means all nine: "(n)" answers everything with 'n', while "(tcn)"
// gives set = 3 and changes only taxa and characters.
void apply_answer(unsigned set, int answer)
{
    int* kinds[9] = {&autoresponse_taxa,     &autoresponse_chars,   &autoresponse_states,
                     &autoresponse_data,     &autoresponse_missing, &autoresponse_settings,
                     &autoresponse_stateseq, &autoresponse_contin,  &autoresponse_landmarks};
    for (int k = 0; k < 9; ++k)
        if (!set || (set >> k & 1)) *kinds[k] = answer;
}

// A file name after '>', '<' or 'f': true when it ended the options with ')'.
bool option_file(std::string& name, const char* missing)
{
    // The name reader takes a closing ')' along with the name, so it is stripped here and reported
    // to the caller, which must then not wait for another. "log)" gives "log" and true; ")" alone
    // leaves an empty name and is refused.
    if (!rdfilename()) errmsg(missing);
    name = short_name("File name");
    bool ends = !name.empty() && name.back() == ')';
    if (ends) name.pop_back();
    if (name.empty()) errmsg(missing);
    return ends;
}

// Letters of kinds pile up in set until an answer ('y', 'n', 'b', '?' or 'i') applies to them and
// clears it, so one pair of parentheses can hold several groups, as in "(tcy sn)".
void read_options(command_line& cl)
{
    static const char kinds[] = "tcsdmoaql";
    unsigned set = 0;
    bool have_in = false, have_out = false;
    for (;;) {
        int c = gtnb();
        if (c == ')') return;
        // The test on c matters because strchr would find a zero at the string's terminator and
        // yield bit 9, which belongs to no kind.
        if (const char* k = c ? strchr(kinds, c) : nullptr) {
            set |= 1u << (k - kinds);
        } else if (c == 'y' || c == 'n' || c == 'b') {
            apply_answer(set, c);
            set = 0;
        } else if (c == '?') {
            apply_answer(set, 0);
            set = 0;
        } else if (c == 'i') {
            // Bit 4 is the position of 'm' in kinds. Only the answer for missing entries is set,
            // even if other letters were collected with it.
            if (!(set & 1u << 4)) errmsg("Option \"i\" is only for missing entries (\"m\")");
            autoresponse_missing = 'i';
            set = 0;
        } else if (c == '>' || c == '<') {
            if (c == '>' ? have_out : have_in) myerr("Unexpected option: %c\n", c);
            std::string name;
            bool ends = option_file(name, "Filename expected after \">\" or \"<\"");
            if (c == '>') {
                // The output for decisions is only tested here; dcompcom creates it after both
                // files have passed the first reading, so an earlier error leaves an existing file
                // as it was.
                if (!can_write(name)) myerr("Sorry, can't open file \"%s\"", name.c_str());
                cl.decisions_out = name;
                have_out = true;
            } else {
                // This file stays open from here on, which is why dcompcom closes the decisions
                // files when the rest of the command line fails.
                autoresponse_infile = open_for_reading(name.c_str(), false);
                if (!autoresponse_infile)
                    myerr("Sorry, can't open file \"%s\"%s", name.c_str(), is_folder(name.c_str()) ? " (it is a folder)" : "");
                have_in = true;
                cl.decisions_in = name;
            }
            // Tested after each of the two names, so the clash is found whichever of '>' and '<'
            // comes first.
            if (have_in && have_out && same_file(cl.decisions_in, cl.decisions_out))
                errmsg("Cannot store decisions in the file they are read from:", name);
            myp("Opening file \"%s\" for %s decisions\n", name.c_str(), c == '>' ? "storing " : "retrieving");
            if (ends) return;
        } else if (c == 'f') {
            // The stored name doubles as the "already given" flag; reset_run_settings clears it
            // for each command. The file is opened below just to prove that it can be read, and
            // only its name is kept.
            if (forced_matches_filename[0]) errmsg("Can open only one file for forced matches");
            std::string name;
            bool ends = option_file(name, "Filename expected after \"f\"");
            FILE* f = open_for_reading(name.c_str());
            if (!f) errmsg("Cannot open file", name, "for reading", folder_note(name.c_str()));
            fclose(f);
            snprintf(forced_matches_filename, sizeof forced_matches_filename, "%s", name.c_str());
            if (ends) return;
        } else {
            myerr("Unrecognized option for action: %c", c);
        }
    }
}

// ":" with a letter code and a variable: a list of correspondences sent to a
// scripting array.
void read_list_prefix()
{
    // Letters are counted in any order up to the first character that is not a code letter, and
    // that character is consumed too. The sums checked below accept "cs" and "sc" but refuse "ct"
    // and "cc".
    int chars = 0, taxa = 0, shared = 0, match = 0;
    for (;;) {
        int c = gtch();
        if (c == 'c') ++chars;
        else if (c == 't') ++taxa;
        else if (c == 's') ++shared;
        else if (c == 'm') ++match;
        else break;
    }
    if (chars + taxa != 1) errmsg("Must specify either 'c' or 't' --and only one of those");
    if (shared + match != 1) errmsg("Must specify either 's' or 'm' --and only one of those");
    int cells = 0;
    int first = get_comp_list(cells);
    // Bits 1 and 2 stand for characters and taxa, 4 and 8 for matched and shared. They add up over
    // several prefixes: ":tm" gives 6, and a further ":cs" makes it 15. Which pairs were asked for
    // is then told by the first cells, which stay -1 for the others.
    savetorays |= (chars ? 1 : 2) | (match ? 4 : 8);
    if (chars) (shared ? savcshared : savcmatch) = first, (shared ? shifcshared : shifcmatch) = cells;
    else (shared ? savtshared : savtmatch) = first, (shared ? shiftshared : shiftmatch) = cells;
}

// A character is looked at before it is taken, so the first one that is no prefix is still there
// for the output file name.
void read_prefixes(command_line& cl)
{
    bool slash_read = false;
    for (;;) {
        int c = peep();
        // '/' is both a prefix and the start of an absolute path; after one has been used as a
        // prefix, the next begins the file name. In "/2/tmp/out" the level is 2 and the name is
        // "/tmp/out".
        if (c == '/' && slash_read) return;
        if (!c || !strchr("!-+]<>/*&|:(", c)) return;
        gtnb();
        switch (c) {
        case '!': exact_names = 1; break;
        case '-': compare_states = 0; break;
        case '+':
            complete_the_trees = 1;
            if (peep() == '+') {
                gtnb();
                keep_added_taxa = 1;
            }
            break;
        case ']': skip_svgs = 1; break;
        case '<': show_critical &= ~4; break;
        case '>': show_scoring_diffs = 1; break;
        case '/': {
            slash_read = true;
            long n = isdigit(peep()) ? gtnu() : -1;
            if (n < 0 || n > 4) errmsg("Number 0-4 expected after \"/\"");
            // Levels 0 to 3 replace the low two bits and keep bit 4, which '<' clears: from the
            // initial 7, "/1" gives 5 and a following '<' gives 1. Level 4 instead adds bits,
            // turning 7 into 15.
            if (n <= 3) show_critical = (show_critical & 4) | static_cast<int>(n);
            else show_critical |= 1 | 2 | 8;
            break;
        }
        case '*': use_taxorder = 1; break;
        case '&': {
            user_wants_brems |= 1;
            bremer_difflim = 5;
            // The number after '&' is optional. Only a digit or a point is taken as its start, so
            // that a following prefix or file name is not read as a number; otherwise the limit
            // stays 5.
            int d = peep();
            if (isdigit(d) || d == '.') bremer_difflim = gtdouble();
            break;
        }
        case '|': user_wants_brems |= 2; break;
        case ':':
            if (!domacros) errmsg("To save lists to arrays, macros must be ON");
            read_list_prefix();
            break;
        case '(': read_options(cl); break;
        default: break;
        }
    }
}

// A data file name: characters up to white space or ';' (the ';' stays).
bool read_data_name(std::string& name)
{
    // Returning false means that the list of names has ended. The terminator goes back to the
    // input, so the ';' is still there to close the command.
    name.clear();
    int c = gtnb();
    if (c == ';' || !c || end_of_input()) {
        ungtch();
        return false;
    }
    while (c > ' ' && c != ';') {
        name += static_cast<char>(c);
        c = gtch();
    }
    ungtch();
    if (name.size() > 159) errmsg("File name too long (max.: 159 characters):", name);
    return true;
}

// Prefixes come first because '!' sets exact_names, which the check on inner typos depends on.
// Clashes among files are tested last, when all names are known, including those given inside the
// option parentheses.
void read_command_line(command_line& cl)
{
    read_prefixes(cl);
    if (!exact_names && admit_typos && admit_inner_typos)
        errmsg("Must run comparison without admitting inner typos (i.e. \"help <;\"");
    if (!rdfilename()) errmsg("Must specify an output file for the combined data");
    cl.files.out = short_name("File name");
    refuse_held(cl.files.out.c_str());
    if (!access(cl.files.out.c_str(), F_OK)) warnem("File", cl.files.out, "will be overwritten");
    std::string names[3];
    // Two names are required and a third is optional: it is the file of taxon names. Reading stops
    // after three.
    int n = 0;
    while (n < 3 && read_data_name(names[n])) ++n;
    if (n < 2) errmsg("Must specify TWO input files");
    for (int i = 0; i < n; ++i) {
        FILE* f = open_for_reading(names[i].c_str());
        if (!f) errmsg("Can't open input file", names[i], folder_note(names[i].c_str()));
        fclose(f);
    }
    cl.files.first = names[0];
    cl.files.second = names[1];
    cl.names_file = n > 2 ? names[2] : "";
    // nothing the comparison reads may be written over
    const std::string* outputs[] = {&cl.files.out, &cl.decisions_out};
    // Both outputs are tested against every input by file identity, not just by name, since a
    // different path could still lead to an input. Names that were not given are empty and
    // skipped.
    for (const std::string* o : outputs) {
        if (o->empty()) continue;
        refuse_held(o->c_str());
        for (const std::string* in : {&cl.files.first, &cl.files.second, &cl.names_file})
            if (!in->empty() && same_file(*o, *in)) errmsg("Cannot write over input file", *in);
        if (forced_matches_filename[0] && same_file(*o, forced_matches_filename))
            errmsg("Cannot write over input file", forced_matches_filename);
    }
    if (!cl.decisions_out.empty() && same_file(cl.decisions_out, cl.files.out))
        errmsg("Cannot store decisions in the output file", cl.files.out);
    if (!can_write(cl.files.out)) errmsg("Sorry, error creating file", cl.files.out);
}

// Called before the command line is read, so the options of an earlier comparison do not linger
// and each prefix changes only its own setting.
void reset_run_settings()
{
    double difflim = bremer_difflim;
    int rays = savetorays;
    exact_names = 0;
    compare_states = 1;
    complete_the_trees = keep_added_taxa = skip_svgs = show_scoring_diffs = 0;
    show_critical = 7;
    use_taxorder = user_wants_brems = 0;
    // -1 says that no variable was named for the list; chk_dcomp_array and setvar_for_dcomp both
    // ignore a negative first cell.
    savtshared = savtmatch = savcshared = savcmatch = -1;
    shiftshared = shiftmatch = shifcshared = shifcmatch = 0;
    autoresponse_taxa = autoresponse_chars = autoresponse_states = autoresponse_data = 'y';
    autoresponse_settings = autoresponse_stateseq = autoresponse_contin = autoresponse_landmarks = 'y';
    autoresponse_missing = 'i';
    forced_matches_filename[0] = 0;
    trees_are_fake = 0;
    numcombs = bignumcombs = maxnumelems = capped_searches = 0;
    bremer_difflim = difflim;
    savetorays = rays;
}

void header_line(const dcomp_files& f)
{
    std::string a = wipepath(f.first.c_str()), b = wipepath(f.second.c_str()), o = wipepath(f.out.c_str());
    myp("\n%15sCombining datasets %s and %s into %s\n%14s", "", a.c_str(), b.c_str(), o.c_str(), "");
    // The fixed words and spaces of the title take 30 characters. The rule has 33 and starts one
    // column further left, so it sticks out by one on the left and two on the right.
    std::string rule(a.size() + b.size() + o.size() + 33, '-');
    myp("%s\n", rule.c_str());
}

// --- the reading passes ------------------------------------------------------------------

void sankoff_to_nonadditive()
{
    // Inactive characters are converted without a word; the first active one triggers the warning,
    // once per comparison, as dcompcom clears warned_sankoff at its start.
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (!r.sankoff) continue;
        if (r.active && !warned_sankoff) {
            warned_sankoff = 1;
            // The passes run with output suppressed, so the user's own level is put in force for
            // this warning; the previous values return at the end of the block.
            keep_setting<unsigned char> s(silent, ussilent);
            keep_setting<unsigned char> t(tmpsilent, 0);
            warnem("Sankoff characters in matrix combination/comparison not yet implemented.\nSankoff characters will "
                   "be converted to non-additive");
        }
        r.sankoff = r.additive = 0;
    }
    ccodetag = 0;
}

// Reads each file once to check it, count its taxa and characters and note which commands it
// holds. write_combined_file reads the files again later, so what must outlast this pass goes into
// the counters, f and dcomp_tables.
void first_pass(dcomp_files& f)
{
    const std::string* names[2] = {&f.first, &f.second};
    std::vector<std::string> taxa[2];     // the taxon names of each file
    for (int i = 0; i < 2; ++i) {
        dildit(i, 2, "Checking data...");
        int reads = 0;
        int words = scan_file(*names[i], [&](scan_word w) {
            switch (w) {
            case W_XREAD:
                if (reads++) errmsg("Only one data set per file allowed");
                xreadcom();
                // A matrix that left no data adds nothing to the totals, and the per-file work
                // after the scan is skipped for it as well. dcompcom stops if neither file had
                // taxa.
                if (!datonlytag) break;
                total_chars += nc;
                total_taxa += nt;
                (i ? sectax : firstax) = nt;
                (i ? secnc : firstnc) = nc;
                break;
            // Trees are noted but not read, since their taxon numbers in the combined file depend
            // on the matching, which comes later; write_tree_pass reads them then.
            case W_TREAD:
                f.has_trees = true;
                skip_to_semicolon();
                break;
            case W_BLOCKS: blockscom(); break;
            case W_CCODE:
                ccodecom();
                f.has_ccode = true;
                break;
            case W_CNAMES: cnamescom(); break;
            default: return false;
            }
            return true;
        }, true, true);
        if (!words || !reads) errmsg(*names[i], "contains no data!");
        if (!datonlytag) continue;
        if (nblocks) f.has_blocks = true;
        sankoff_to_nonadditive();
        int cont = 0;
        for (int c = 0; c < nc; ++c)
            if (charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE) ++cont;
        (i ? seccont : firstcont) = cont;
        totcont = firstcont + seccont;
        // Copied before straighten_taxon_names can change taxname, so that an error can quote the
        // names as the user wrote them.
        std::vector<std::string> read_as(taxname, taxname + nt);
        straighten_taxon_names(names[i]->c_str());
        check_all_chars_named(i + 1);
        // the names as the combined file will hold them: two alike would be
        // one taxon there, and the file could not be read back; the refusal
        // names the taxa as the file holds them
        std::unordered_map<std::string, int> seen;
        for (int k = 0; k < nt; ++k) {
            // When the name is already in the map, emplace keeps the old entry and at gives the
            // earlier taxon's index. Equal original names mean a plain repeat; different ones
            // became alike through straightening, which gets its own message.
            auto [at, fresh] = seen.emplace(taxname[k], k);
            if (!fresh) {
                const std::string& before = read_as[static_cast<size_t>(at->second)];
                const std::string& now = read_as[static_cast<size_t>(k)];
                if (before == now) errmsg("Cannot compare/combine matrices: taxon", now, "appears twice in", *names[i]);
                errmsg("Cannot compare/combine matrices: taxa", before, "and", now, "of", *names[i],
                       "would both be named", taxname[k]);
            }
            taxa[i].push_back(taxname[k]);
        }
    }
    erdil();
    auto& t = dcomp_tables;
    // One list holds the first file's names and then the second's, and taxcorresp runs parallel to
    // it. With 10 taxa in the first file, taxon 3 of the second is entry 13; other functions rely
    // on this offset of firstax. Every entry starts at -1, without a partner.
    t.totnames = taxa[0];
    t.totnames.insert(t.totnames.end(), taxa[1].begin(), taxa[1].end());
    t.taxcorresp.assign(t.totnames.size(), -1);
}

// The output file name is kept in logfilename while the comparison runs.
struct kept_logname {
    // Being restored in a destructor, the user's log name comes back on a normal end and on an
    // error alike.
    std::string was = logfilename;
    ~kept_logname() { snprintf(logfilename, sizeof logfilename, "%s", was.c_str()); }
};

// With continuous characters the combined data hold, in order, the first
// file's continuous characters, the second file's, the first file's discrete
// ones and the second file's. Each of these parts becomes one block (the
// second file's continuous part only when it has any), so that the rewritten
// file keeps the two files' characters apart.
void renumber_combined_blocks()
{
    // With 3 continuous characters in the first file, none in the second, and 10 and 8 characters
    // in all, the parts are 3, 0, 7 and 8: characters 0-2 get block 0, 3-9 block 1 and 10-17 block
    // 2.
    const int parts[4] = {firstcont, seccont, firstnc - firstcont, secnc - seccont};
    int c = 0, block = 0;
    for (int part = 0; part < 4; ++part) {
        if (part == 1 && !seccont) continue;
        for (int k = 0; k < parts[part] && c < nc; ++k) charcodes[c++].block = static_cast<int16_t>(block);
        ++block;
    }
}

}  // namespace

// Works in two stages. Until the combined file is written, the old data are only held and any
// error brings them back. After that they are erased, the combined file is read in their place,
// its characters, trees and cells are compared and merged, and the final version is written.
void dcompcom()
{
    keep_setting<unsigned char> status(report_status);
    ussilent = silent;
    show_critical = 7;
    compare_states = 1;
    inited_report = 0;
    // Keeps the name size in force before it is raised to at least 2048 for the comparison.
    trunamesize = Namesize;
    warned_straightening = warned_sankoff = 0;
    if (peep() == ';') return;
    not_in_slave();
    close_decisions_files();
    reset_run_settings();
    command_line cl;
    // An error in a later option or name may come after read_options has opened the decisions
    // input, so that file is closed before the error goes on.
    try {
        read_command_line(cl);
    } catch (...) {
        close_decisions_files();
        throw;
    }
    dcomp_files& f = cl.files;
    dcomp_fits.names_file = cl.names_file;
    snprintf(nam1pt, sizeof nam1pt, "%s", f.first.c_str());
    snprintf(nam2pt, sizeof nam2pt, "%s", f.second.c_str());
    // getpathin returns the buffer only if the name has a path; otherwise outdir is emptied again.
    outdir[0] = 0;
    const char* dir = getpathin(f.out.c_str(), outdir);
    if (dir != outdir) outdir[0] = 0;
    header_line(f);
    if (datatag) warnem("Data from", dataname, "will be replaced");
    kept_logname logname;
    snprintf(logfilename, sizeof logfilename, "%s", f.out.c_str());
    held_data held({"dcomp"});
    try {
        exit_parallel_mode();
        held.hold_in_new_arena();
        if (Namesize < 2048) Namesize = 2048;
        if (!exact_names && admit_typos) wipetag(&admit_typos);
        tmpsilent = 1;
        celldim = 4;
        maxstate = 32;
        data_type = 1;
        initialize_mask();
        ignore_quotes = 1;
        // -1 marks a file that has given no matrix, as distinct from one with 0 characters. A
        // requested list then passes the size check below, since no cell count is under -1.
        firstnc = secnc = -1;
        firstax = sectax = 0;
        firstcont = seccont = totcont = 0;
        total_taxa = total_chars = 0;
        first_pass(f);
        tmpsilent = 0;
        if (!total_taxa) errmsg("No file contains any data");
        // The lists are sized by the first file's characters or taxa, which are known only after
        // first_pass. Checking here still comes before the decisions file is opened and the
        // combined file written.
        chk_dcomp_array(savcshared, shifcshared, firstnc, "List of shared characters");
        chk_dcomp_array(savcmatch, shifcmatch, firstnc, "List of best-matched characters");
        chk_dcomp_array(savtshared, shiftshared, firstax, "List of shared taxa");
        chk_dcomp_array(savtmatch, shiftmatch, firstax, "List of best-matched taxa");
        if (!cl.decisions_out.empty()) open_decisions_outfile(cl.decisions_out);
        write_decisions_header();
        check_decisions_header();
        // The data read last can go: the taxon names needed for matching were copied into
        // dcomp_tables, and the matrices are read again from the files when written.
        drop_file_data();
        reset_diff_counters();
        match_taxa();
        {
            // The inner block limits to_reports to the taxon report, so it is gone before
            // write_combined_file redirects the log to its own file.
            report_channels to_reports;
            newln();
            sharedt = report_unmatched_taxa();
        }
        // Must follow match_taxa, because the names and tree numbers written come from taxcorresp.
        write_combined_file(f);
    } catch (...) {
        held.release();
        close_decisions_files();
        ignore_quotes = 0;
        throw;
    }
    ignore_quotes = 0;
    // the data in memory go for good: the combined data take their place,
    // in the arena the files were read in (sized for them, its pages in use)
    uint64_t arena_size = 0;
    char* arena = held.release_keeping_arena(arena_size);
    try {
        // From the release until ram_adopt_block the arena is in this function's hands, so both
        // the normal path and the error path must pass it on.
        keep_setting<unsigned char> quiet(warning, 0);
        erase_data();
    } catch (...) {
        if (arena) ram_adopt_block(arena, arena_size);
        throw;
    }
    if (arena) ram_adopt_block(arena, arena_size);
    try {
        if (!exact_names && admit_typos) wipetag(&admit_typos);
        if (Namesize < 2048) Namesize = 2048;
        std::string text = "p " + f.out + ";\x01";
        fake_cmd_loop_for_dcomp(text.c_str());
        // Makes room when fewer than six tree places are free: with 100 trees and maxtrees at 105,
        // space for 110 is requested.
        if (trees_in_mem + 5 >= maxtrees) fake_cmd_loop_for_dcomp(("hold " + std::to_string(trees_in_mem + 10) + ";\x01").c_str());
        if (!datonlytag) errmsg("Could not read the combined data from", f.out);
        straighten_taxon_names(f.first.c_str());
        check_all_chars_named(0);
        if (totcont) renumber_combined_blocks();
        // From here the names go without their paths, as they are used in the titles of the
        // "Unique_to_" groups of the final file.
        snprintf(nam1pt, sizeof nam1pt, "%s", wipepath(f.first.c_str()).c_str());
        snprintf(nam2pt, sizeof nam2pt, "%s", wipepath(f.second.c_str()).c_str());
        // trees_are_fake is set if even one file had to be given a placeholder tree, whose groups
        // say nothing about support, so the request made with '&' or '|' is dropped.
        if (trees_are_fake) user_wants_brems = 0;
        check_char_idents();
        reset_landmark_advice();
        compare_the_trees();
        do_matrix_cell_merge();
        close_decisions_files();
        // Comes last because it erases the merged data after writing them and reads the result
        // back as the current data set; character numbers can change then, since inactive
        // characters are left out of the numbering.
        reconvert_matrix(f.out.c_str());
    } catch (...) {
        close_decisions_files();
        throw;
    }
    tmpsilent = 0;
    print_final_report();
}
