// "dmerge": several matrix files merged into one data file, which is then read
// as the data set; with '|' files of landmark configurations converted
// (tps.cpp), with '*' characters of equal names fused (fuse.cpp).
//
// The merge does not join arrays: each input file is read by the matrix
// reader, once per pass, and its part of the merged file written by the
// matrix and settings writers; the merged file, read at the end, matches the
// rows of its blocks by taxon name. All passes run on a data set of their
// own in an arena of their own, the data in memory held aside meanwhile, and
// the merged file is read back once before they go: an error in any input
// file, or a merged file that would not read back, leaves the data in memory
// and an earlier output file as they were.
#include "data/merge.h"
#include "data/blocks.h"
#include "data/ccode.h"
#include "data/cnames.h"
#include "data/costs.h"
#include "data/data.h"
#include "data/fuse.h"
#include "data/held.h"
#include "data/nstates.h"
#include "data/reader.h"
#include "data/symbols.h"
#include "data/tps.h"
#include "data/writer.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/safefile.h"
#include "shell/settings.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// --- the command line ------------------------------------------------------------------

// One item of the list: a word ended by a blank or ';' (the ';' stays).
static bool read_item(std::string& word)
{
    word.clear();
    int c = gtnb();
    if (c == ';' || end_of_input()) {
        ungtch();
        return false;
    }
    while (c > ' ' && c != ';') {
        word += static_cast<char>(c);
        c = gtch();
    }
    if (c == ';') ungtch();
    return true;
}

static std::vector<std::string> read_input_list()
{
    std::vector<std::string> files;
    std::string prefix, word;
    while (read_item(word)) {
        if (word == "=") {
            if (!read_item(word)) break;
            prefix = word + "/";
        } else if (word[0] == '=') {
            prefix = word.substr(1) + "/";
        } else {
            std::string name = prefix + word;
            if (name.size() > 159) errmsg("File name too long (max.: 159 characters):", name);
            files.push_back(name);
            continue;
        }
        if (prefix.size() > 159) errmsg("Directory name too long (max.: 159 characters):", prefix);
    }
    return files;
}

// --- the blocks of merged data -----------------------------------------------------------

void merged_blocks::add(int first_char)
{
    if (!nc) return;
    if (!nblocks) {
        starts += std::to_string(first_char) + " ";
        ++count;
        return;
    }
    int counter = 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].block != counter) {
            starts += std::to_string(first_char + c) + " ";
            ++count;
            ++counter;
        }
}

bool merged_blocks::write(int matrix_blocks) const
{
    if (count > 1) {
        myp("blocks \n%s\n;\n", starts.c_str());
    } else if (matrix_blocks != 1) {
        myp("blocks 0 \n;\ncnames\n");
        return false;
    }
    myp("cnames\n");
    return true;
}

void merged_blocks::name(const char* file)
{
    if (!nc) return;
    if (!nblocks) {
        myp("[%i %s;\n", next_name++, file);
        return;
    }
    for (int b = 1; b <= nblocks; ++b) {
        if (blockname && blockname[b]) myp("[%i %s_(%s);\n", next_name++, blockname[b], file);
        else myp("[%i block_%i_(%s);\n", next_name++, b, file);
    }
}

// --- the merge ---------------------------------------------------------------------------

namespace {

// How a matrix is read: "nstates" and the format words of the blocks change
// it, and each input file is read from the settings in force when the merge
// began, as it would be read alone.
struct reading_settings {
    int width = celldim, type = data_type, gaps = read_gaps_as_missing;
    double match = name_match_limit;
    void restore() const
    {
        set_cell_width(width);
        data_type = type;
        read_gaps_as_missing = gaps;
        name_match_limit = match;
        initialize_mask();
    }
};

struct merge_run {
    std::vector<std::string> files;
    int total_chars = 0, total_taxa = 0, width = 8;
    bool ccode_seen = false, costs_seen = false, ancstates_seen = false, cnames_seen = false, blocks_present = false;
    // the merged matrix cannot name its blocks when it holds landmarks: they
    // are named in the settings then, as when an input file has "cnames"
    bool landmarks_present = false;
    bool other_than_continuous = false;    // a file read so far has a character that is not continuous
    int matrix_blocks = 0;                 // the blocks ("&") of the merged matrix as written
    std::vector<int> first_char;           // global number of each file's first character
    reading_settings start;

    void progress(size_t i, const char* text) { dildit(static_cast<int>(i), static_cast<int>(files.size()), text); }
    bool names_in_settings() const { return cnames_seen || landmarks_present; }

    // Scans one file, read as at the start: its "nstates" before its matrix
    // set how the matrix is read (the other forms of the command and one
    // after the matrix are passed over); act takes every other word.
    template <class A> int scan(const std::string& file, A act, bool need_end = false)
    {
        start.restore();
        bool matrix_read = false;
        return scan_file(file, [&](scan_word w) {
            if (w == W_NSTATES) {
                if (matrix_read) return false;
                drop_file_data();
                return nstates_for_reading();
            }
            if (w == W_XREAD) matrix_read = true;
            return act(w);
        }, need_end);
    }

    // The merged file begins its continuous characters with the first file's:
    // a file with continuous characters after one with others cannot merge.
    void check_continuous(size_t i)
    {
        int continuous = 0;
        for (int c = 0; c < nc; ++c) continuous += charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE;
        if (continuous && other_than_continuous)
            errmsg("Cannot merge: the continuous characters of", files[i],
                   "would follow characters of other types\n(continuous characters must precede all others: give "
                   "the files with continuous characters first)");
        if (continuous < nc || !nc) other_than_continuous = true;
    }

    void check_files()
    {
        for (size_t i = 0; i < files.size(); ++i) {
            progress(i, "Checking data...");
            // the title of the merged data lists the files between quotes
            if (files[i].find('\'') != std::string::npos)
                errmsg("Cannot merge", files[i], "(a file name with a quote cannot stand in the title of the merged data)");
            int reads = 0;
            int words = scan(files[i], [&](scan_word w) {
                switch (w) {
                case W_XREAD:
                    if (reads++) errmsg("Only one data set per file allowed");
                    xreadcom();
                    if (!datonlytag) return true;
                    first_char.push_back(total_chars);
                    total_chars += nc;
                    total_taxa += nt;
                    width = std::max(width, declared_states());
                    if (landnc) landmarks_present = true;
                    return true;
                case W_BLOCKS: blockscom(); return true;
                case W_CCODE: ccode_seen = true; return false;
                case W_COSTS: costs_seen = true; return false;
                case W_ANCSTATES: ancstates_seen = true; return false;
                case W_CNAMES:
                    cnamescom();
                    cnames_seen = true;
                    return true;
                default: return false;
                }
            });
            if (datonlytag && nblocks) blocks_present = true;
            if (!words || !reads) errmsg(files[i], "contains no data!");
            if (datonlytag) check_continuous(i);
            if (first_char.size() != i + 1) first_char.push_back(total_chars);
        }
    }

    int distinct_taxa()
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < files.size(); ++i) {
            progress(i, "Checking data...");
            scan(files[i], [&](scan_word w) {
                if (w == W_XREAD) {
                    xreadcom();
                    for (int t = 0; datonlytag && t < nt; ++t) names.push_back(taxname[t]);
                } else if (w == W_CNAMES) {
                    cnamescom();
                } else {
                    return false;
                }
                return true;
            });
        }
        int distinct = static_cast<int>(names.size());
        for (size_t k = names.size(); k-- > 1;) {
            if (names[k].empty()) continue;
            for (size_t j = 0; j < k; ++j)
                if (!names[j].empty() && names[j] == names[k]) {
                    names[j].clear();
                    --distinct;
                }
        }
        return distinct;
    }

    void header(int distinct)
    {
        std::string text = "nstates " + std::to_string(width) + ";\nxread\n'Data from ";
        for (size_t i = 0; i < files.size(); ++i) {
            if (i) text += ", ";
            if (i % 10 == 0) text += "\n   ";
            text += files[i];
        }
        text += "\nmerged together'\n" + std::to_string(total_chars) + " " + std::to_string(distinct) + "\n";
        tojoin(text.c_str());
        spewjn();
    }

    // Reads the file's matrix quietly, then runs what = the settings command
    // of the pass when the file has it (for the costs also "ccode", which
    // makes characters use them; W_OTHER: none); write is called with the
    // file's data. Every other command of the file is passed over up to its
    // ';' by the scan, never run.
    template <class W> void pass(const char* text, scan_word what, W write)
    {
        for (size_t i = 0; i < files.size(); ++i) {
            progress(i, text);
            tmpsilent = 1;
            scan(files[i], [&](scan_word w) {
                if (w == W_XREAD) xreadcom();
                else if (w == W_CNAMES) cnamescom();
                else if (w == what && w == W_BLOCKS) blockscom();
                else if (w == W_CCODE && (what == W_CCODE || what == W_COSTS)) return run_file_command("ccode");
                else if (w == what && w == W_COSTS) return run_file_command("costs");
                else if (w == what && w == W_ANCSTATES) return run_file_command("ancstates");
                else return false;
                return true;
            });
            tmpsilent = 2;
            if (datonlytag) write(i);
        }
    }

    void matrix_pass()
    {
        for (size_t i = 0; i < files.size(); ++i) {
            progress(i, "Saving data...");
            tmpsilent = 1;
            scan(files[i], [&](scan_word w) {
                if (w == W_XREAD) {
                    xreadcom();
                    tmpsilent = 2;
                    savedatcom('$', names_in_settings() ? nullptr : files[i].c_str());
                    matrix_blocks += saved_block_count();
                    tmpsilent = 1;
                } else if (w == W_CNAMES) {
                    cnamescom();
                } else {
                    return false;
                }
                return true;
            });
        }
        tmpsilent = 2;
        myp(";\n");
    }

    void ccode_section()
    {
        myp("ccode\n");
        pass("Saving ccodes...", W_CCODE, [&](size_t i) {
            for (int c = 0; c < nc; ++c) {
                const charcode_rec& r = charcodes[c];
                int n = first_char[i] + c;
                myp("%c%c/%-2i %-4i ", r.sankoff ? '(' : r.additive ? '+' : '-', r.active ? '[' : ']', r.weight, n);
                if ((n + 1) % 5 == 0) myp("\n");
            }
        });
        myp(total_chars % 5 ? "\n;\n" : ";\n");
    }

    // The blocks of the merged data: one per file without blocks, one per
    // block of a file with blocks; a file of no characters has none.
    void blocks_section()
    {
        merged_blocks blocks;
        pass("Saving blocks...", W_BLOCKS, [&](size_t i) { blocks.add(first_char[i]); });
        if (!blocks.write(matrix_blocks)) return;
        pass("Saving char. names...", W_BLOCKS, [&](size_t i) { blocks.name(files[i].c_str()); });
    }

    void cnames_section()
    {
        if (!blocks_present) {
            myp("cnames\n");
            for (size_t i = 0; i < files.size(); ++i) myp("[%i %s ;\n", static_cast<int>(i) + 1, files[i].c_str());
        }
        pass("Saving char. names...", W_OTHER, [&](size_t i) {
            if (!charnames) return;
            for (int c = 0; c < nc; ++c) savecharnames(c, first_char[i] + c);
        });
        myp(";\n");
    }

    void costs_section()
    {
        pass("Saving costs...", W_COSTS, [&](size_t i) {
            for (int c = 0; c < nc; ++c) saveonevukcost(c, first_char[i] + c);
        });
        myp(";\n");
    }

    void ancstates_section()
    {
        myp(" ancstates\n");
        pass("Saving ancstates...", W_ANCSTATES, [&](size_t i) {
            for (int c = 0; c < nc; ++c) {
                int n = first_char[i] + c;
                myp("%c%-4i ", charcodes[c].ancfixed ? '+' : '-', n);
                if ((n + 1) % 10 == 0) myp("\n");
            }
        });
        myp(total_chars % 10 ? "\n;\n" : ";\n");
    }

    void run()
    {
        tmpsilent = 1;
        check_files();
        tmpsilent = 0;
        if (!total_taxa) errmsg("No file contains any data");
        tmpsilent = 1;
        int distinct = distinct_taxa();
        tmpsilent = 2;
        header(distinct);
        matrix_pass();
        if (ccode_seen) ccode_section();
        if (names_in_settings() && blocks_present) blocks_section();
        if (names_in_settings()) cnames_section();
        if (costs_seen) costs_section();
        // a section the merged file could not read back is left out
        int row = command_index("ancstates");
        if (ancstates_seen && row >= 0 && cmdtable[row].handler) ancstates_section();
        erdil();
        myp("proc/;\n");
        tmpsilent = 0;
    }

    // The merged file, written whole, is read as the command loop will read
    // it, while the data in memory are still held: a merge whose file would
    // not read back is refused with them as they were.
    void read_back(const std::string& merged)
    {
        tmpsilent = 1;
        try {
            scan(merged, [&](scan_word w) {
                switch (w) {
                case W_XREAD: xreadcom(); return true;
                case W_BLOCKS: blockscom(); return true;
                case W_CNAMES: cnamescom(); return true;
                case W_CCODE: return run_file_command("ccode");
                case W_COSTS: return run_file_command("costs");
                case W_ANCSTATES: return run_file_command("ancstates");
                default: return false;
                }
            }, true);
            if (!datonlytag) errmsg("The merged file holds no data");
        } catch (...) {
            tmpsilent = 0;
            myp("The merged data do not read back: nothing merged, the data in memory are kept\n");
            throw;
        }
        tmpsilent = 0;
    }
};

}  // namespace

// The merged file is written under a temporary name and renamed over OUT
// only when it is complete: a merge that fails leaves OUT as it was.
static FILE* open_merged_temporary(const char* out, std::string& temp)
{
    refuse_held(out);
    if (FILE* f = fopen(out, "r")) {
        fclose(f);
        warnem("File", out, "will be overwritten");
    }
    temp.assign(strlen(out) + TEMP_SUFFIX, '\0');
    FILE* f = open_temporary(out, "w", temp.data(), temp.size());
    if (!f) errmsg("Sorry, error creating file", out);
    return f;
}

static void commit_merged_file(FILE* f, const std::string& temp, const char* out)
{
    if (!commit_temporary(f, temp.c_str(), out)) errmsg("Sorry, error writing file", out);
}

// The passes write the merged file through the log, which returns to the
// screen when they end.
static void log_to_merged_file(FILE* f, const char* out)
{
    close_log_file();
    log_write_errno = 0;
    logfile = f;
    snprintf(logfilename, sizeof logfilename, "%s", out);
}

static FILE* log_back_to_screen()
{
    fbuf_flush();
    FILE* f = logfile;
    logfile = stderr;
    return f;
}

void xmergecom()
{
    int c = peep();
    if (c == ';') return;
    if (c == '*') {
        gtnb();
        merge_chars();
        return;
    }
    bool tps = c == '|';
    if (tps) gtnb();
    if (silent & 1) errmsg("Must turn silent off before merging data files");
    // converting TPS files only writes a file: the data in memory stay
    if (datonlytag && !tps) warnem("Data from", dataname, "will be replaced");
    not_in_slave();
    if (!rdfilename()) return;
    std::string out = cmdname, temp;
    if (tps) {
        std::vector<std::string> files = read_input_list();
        FILE* f = open_merged_temporary(out.c_str(), temp);
        int taxa;
        try {
            if (files.empty()) errmsg("No input files specified");
            taxa = merge_tps(f, files);
        } catch (...) {
            discard_temporary(f, temp.c_str());
            throw;
        }
        commit_merged_file(f, temp, out.c_str());
        myp("Saved to %s data set with %i configs. and %i taxa...\n", out.c_str(), static_cast<int>(files.size()), taxa);
        return;
    }
    std::vector<std::string> files;
    FILE* merged = open_merged_temporary(out.c_str(), temp);
    log_to_merged_file(merged, out.c_str());
    bool logging = true;
    held_data held;
    try {
        files = read_input_list();
        if (files.empty()) errmsg("No input files specified");
        held.hold_in_new_arena();
        merge_run run;
        run.files = files;
        run.run();
        log_back_to_screen();
        logging = false;
        // a write that failed (a full disk) is named before the cut file is read
        int failure = fflush(merged) ? errno : log_write_errno;
        if (failure || ferror(merged))
            errmsg("Sorry, error writing file", out + " (" + strerror(failure ? failure : EIO) + ")");
        run.read_back(temp);
        held.release();
    } catch (...) {
        held.release();
        if (logging) log_back_to_screen();
        discard_temporary(merged, temp.c_str());
        throw;
    }
    commit_merged_file(merged, temp, out.c_str());
    erase_data();
    snprintf(cmdname, sizeof cmdname, "%s", out.c_str());
    newproc();
}
