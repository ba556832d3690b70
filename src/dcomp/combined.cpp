// The combined data file of a comparison: the first version, written from
// the two data files in reading passes once the taxa are matched; the merge
// of the matched characters' cells; and the final version, written from the
// merged data in memory and read back as the current data set. Both versions
// are written under a temporary name and renamed over the output file when
// complete.
#include "dcomp/dcomp.h"
#include "dcomp/fits.h"
#include "data/blocks.h"
#include "data/ccode.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/held.h"
#include "data/longline.h"
#include "data/merge.h"
#include "data/reader.h"
#include "data/writer.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/safefile.h"
#include "trees/treeread.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The output file, written under a temporary name through the log.
struct output_file {
    std::string name, temp;
    FILE* f = nullptr;

    explicit output_file(const char* out, const char* mode, const char* failure) : name(out)
    {
        temp.assign(name.size() + TEMP_SUFFIX, '\0');
        f = open_temporary(out, mode, temp.data(), temp.size());
        if (!f) errmsg(failure, out);
        fbuf_flush();
        trulogfile = logfile;
        logfile = f;
    }
    // Back to the user's log; the file goes under its name, or away.
    void finish(bool keep)
    {
        fbuf_flush();
        if (trulogfile) logfile = trulogfile;
        trulogfile = nullptr;
        FILE* g = f;
        f = nullptr;
        if (!keep) {
            discard_temporary(g, temp.c_str());
            return;
        }
        if (!commit_temporary(g, temp.c_str(), name.c_str())) errmsg("Sorry, error writing file", name);
    }
    ~output_file()
    {
        if (!f) return;
        if (logfile == f && trulogfile) {
            logfile = trulogfile;
            trulogfile = nullptr;
        }
        discard_temporary(f, temp.c_str());
    }
};

// Reads a data file again (matrix and names, and the settings command of the
// pass) and writes its part with write.
void pass(const std::string& file, scan_word also, const char* progress, int i, const std::function<void()>& write)
{
    dildit(i, 2, progress);
    tmpsilent = 1;
    scan_file(file, [&](scan_word w) {
        if (w == W_XREAD) xreadcom();
        else if (w == W_CNAMES) cnamescom();
        else if (w == also && w == W_BLOCKS) blockscom();
        else if (w == also && w == W_CCODE) ccodecom();
        else if (w == also && w == W_TREAD) treadcom();
        else return false;
        return true;
    }, false, also == W_TREAD);
    tmpsilent = 2;
    if (datonlytag) write();
}

// The taxon names of a file's matrix as the combined file names them.
void rename_taxa(int file)
{
    const auto& t = dcomp_tables;
    for (int k = 0; k < nt; ++k) {
        int at = (file ? firstax : 0) + k;
        int p = t.taxcorresp[static_cast<size_t>(at)];
        // the names as checked and cleaned once, the same in both blocks
        std::string name = t.totnames[static_cast<size_t>(at)];
        if (p == -2) name += file ? "_B" : "_A";
        else if (file && p >= 0) name = t.totnames[static_cast<size_t>(p)];
        snprintf(taxname[k], static_cast<size_t>(Namesize), "%s", name.c_str());
    }
}

// The placeholder tree of a file of n taxa, in the combined numbers of its taxa.
void placeholder_tree(int n, const std::vector<int>& number)
{
    long_line line;
    std::string head = "(";
    head += std::to_string(number[0]);
    head += " (";
    line.add(head);
    for (int k = 1; k < n; ++k) line.add(std::to_string(number[static_cast<size_t>(k)]) + " ");
    line.add("))");
    line.end();
}

// The combined number of each taxon of a file: the first file's as they are;
// the second file's partners take their partner's number, the others the
// numbers after the first file's taxa, in their order.
std::vector<int> combined_numbers(int file)
{
    std::vector<int> number(static_cast<size_t>(file ? sectax : firstax));
    int next = firstax;
    for (size_t k = 0; k < number.size(); ++k) {
        if (!file) {
            number[k] = static_cast<int>(k);
            continue;
        }
        int p = dcomp_tables.taxcorresp[static_cast<size_t>(firstax) + k];
        number[k] = p >= 0 ? p : next++;
    }
    return number;
}

// The trees of both files in combined numbers; a file without trees (or
// without any "tread" in either file) gets the placeholder tree.
void write_tree_pass(const dcomp_files& f)
{
    trees_are_fake = 0;
    firsttrees = 0;
    const std::string* files[2] = {&f.first, &f.second};
    for (int i = 0; i < 2; ++i) {
        std::vector<int> number = combined_numbers(i);
        int written = 0;
        if (f.has_trees) {
            pass(*files[i], W_TREAD, "Saving trees...", i, [&] {
                if (!trees_in_mem) return;
                for (int t = 0; t < trees_in_mem; ++t)
                    if (complete_the_trees && mem_tree[t][0] != nt)
                        errmsg("Sorry, trees in files must be rooted on the first taxon");
                myp("\ntread\n'tree(s) from %s'\n", files[i]->c_str());
                for (int t = 0; t < trees_in_mem; ++t) {
                    if (t) myp(" * \n");
                    write_tree_text(mem_tree[t], number);
                }
                myp("\n;\n");
                written = trees_in_mem;
            });
        }
        if (!written) {
            trees_are_fake |= 1 << i;
            myp("\ntread\n'tree(s) %s %s'\n", f.has_trees ? "from" : "for", files[i]->c_str());
            placeholder_tree(static_cast<int>(number.size()), number);
            myp("\n;\n");
            written = 1;
        }
        if (!i) firsttrees = written;
    }
}

// The continuous characters of the file read last.
int file_cont(int file) { return file ? seccont : firstcont; }
int combined_number(int file, int c) { return file ? ortucurb(c) : ortucura(c); }

void write_code_list(const std::vector<std::string>& codes)
{
    myp("ccode\n");
    for (size_t k = 0; k < codes.size(); ++k) {
        myp("%s", codes[k].c_str());
        if ((k + 1) % 5 == 0) myp("\n");
    }
    myp(codes.size() % 5 ? "\n;\n" : ";\n");
}

void write_codes(const dcomp_files& f)
{
    std::vector<std::string> cont, disc;
    const std::string* files[2] = {&f.first, &f.second};
    for (int i = 0; i < 2; ++i)
        pass(*files[i], W_CCODE, "Saving ccodes...", i, [&] {
            for (int c = 0; c < nc; ++c) {
                charcode_rec& r = charcodes[c];
                if (r.sankoff) r.sankoff = r.additive = 0;
                char text[64];
                snprintf(text, sizeof text, "%c%c/%-2i %-4i ", r.additive ? '+' : '-', r.active ? '[' : ']', r.weight,
                         combined_number(i, c));
                (c < file_cont(i) ? cont : disc).push_back(text);
            }
        });
    write_code_list(cont);
    write_code_list(disc);
}

// The blocks of both files, each file's characters as it divides them, and
// their names. matrix_blocks: the blocks the combined matrix was written in.
void write_blocks(const dcomp_files& f, int matrix_blocks)
{
    merged_blocks blocks;
    const std::string* files[2] = {&f.first, &f.second};
    for (int i = 0; i < 2; ++i)
        pass(*files[i], W_BLOCKS, "Saving blocks...", i, [&] { blocks.add(i ? firstnc : 0); });
    if (!blocks.write(matrix_blocks)) return;
    for (int i = 0; i < 2; ++i) pass(*files[i], W_BLOCKS, "Saving blocks...", i, [&] { blocks.name(files[i]->c_str()); });
}

// The taxa found in one file only, as the taxon groups "Unique_to_" and the
// file's base name, numbered among the active taxa as the matrix is written.
void write_taxon_groups()
{
    const auto& F = dcomp_fits;
    if (!F.agroups_defined) return;
    for (int g = 0; g < 2; ++g) {
        myp(g ? ";\nagroup =1 (Unique_to_%s) " : "\nagroup =0 (Unique_to_%s) ", group_word(g ? nam2pt : nam1pt).c_str());
        int k = 0;
        for (int t = 0; t < nt && static_cast<size_t>(t) < F.agroup[g].size(); ++t) {
            if (!taxact[t]) continue;
            if (F.agroup[g][static_cast<size_t>(t)]) myp("%i ", k);
            ++k;
        }
    }
    myp(";\n");
}

}  // namespace

void write_combined_file(const dcomp_files& f)
{
    output_file out(f.out.c_str(), "w", "Sorry, error creating file");
    tmpsilent = 2;
    silent = 7;
    keep_setting<int> original_scale(display_in_original_scale, 1);
    keep_setting<int> precision(table_precision, 10);
    myp("nstates 32;\nxread\n'Data from \n   %s, %s\nmerged together'\n%i %i\n", f.first.c_str(), f.second.c_str(),
        total_chars, total_taxa);
    const std::string* files[2] = {&f.first, &f.second};
    // continuous characters first, as the reader needs them; each file's
    // discrete characters then form one block per run of one type (every
    // block has its type header, so none is written between the parts)
    if (totcont > 0) {
        for (int i = 0; i < 2; ++i)
            pass(*files[i], W_OTHER, "Saving data...", i, [&] {
                rename_taxa(i);
                if (file_cont(i)) save_data_range(0, file_cont(i), false);
            });
    }
    // a file of no characters gives its taxa as a block of none
    int matrix_blocks = 0;
    for (int i = 0; i < 2; ++i)
        pass(*files[i], W_OTHER, "Saving data...", i, [&] {
            rename_taxa(i);
            if (nc > file_cont(i) || !nc) save_data_range(file_cont(i), nc, totcont > 0);
            matrix_blocks += saved_block_count();
        });
    myp(";\n");
    if (f.has_ccode) write_codes(f);
    write_tree_pass(f);
    if (totcont > 0) {
        int block = 1;
        myp("cnames\n");
        if (firstcont) myp("[%i cont_%s ;\n", block++, f.first.c_str());
        if (seccont) myp("[%i cont_%s ;\n", block++, f.second.c_str());
        if (firstnc > firstcont) myp("[%i %s ;\n", block, f.first.c_str());
    } else if (f.has_blocks) {
        write_blocks(f, matrix_blocks);
    } else {
        myp("cnames\n[1 %s ;\n[2 %s ;\n", f.first.c_str(), f.second.c_str());
    }
    // the names in the order of the combined layout: continuous characters first
    for (int part = totcont > 0 ? 0 : 1; part < 2; ++part)
        for (int i = 0; i < 2; ++i)
            pass(*files[i], W_OTHER, "Saving char. names...", i, [&] {
                int from = 0, to = nc;
                if (totcont > 0) {
                    from = part ? file_cont(i) : 0;
                    to = part ? nc : file_cont(i);
                }
                for (int c = from; c < to; ++c) savecharnames(c, combined_number(i, c));
            });
    myp(";\n\n;\nproc/;\n");
    erdil();
    silent = ussilent;
    tmpsilent = 0;
    drop_file_data();
    out.finish(true);
}

// --- the final version ------------------------------------------------------------------------

std::string group_word(const char* name)
{
    std::string s = name;
    for (char& c : s)
        if (strchr("!&()*+-./;<=>[]{|}@", c)) c = '_';
    return s;
}

void reconvert_matrix(const char* name)
{
    wipetag(&opttag);
    wipetag(&schtag);
    output_file out(name, "wb", "Sorry, unknown error trying to write final matrix to");
    keep_setting<unsigned char> quiet(silent, 6);
    keep_setting<int> original_scale(display_in_original_scale, 1);
    keep_setting<int> precision(table_precision, 10);
    tmpsilent = 0;
    if (!num_continuous_chars)
        for (int c = 0; c < nc; ++c) charcodes[c].block = 0;
    savedatcom('-', nullptr);
    myp("\n;\n");
    myp("ccode \n");
    int k = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        myp("%c[/%-2i %-4i ", r.sankoff ? '(' : r.additive ? '+' : '-', r.weight, k);
        if (++k % 5 == 0) myp("\n");
    }
    myp(k % 5 ? "\n;\n" : ";\n");
    write_final_trees();
    int anc = 0;
    k = 0;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].active) continue;
        if (charcodes[c].ancfixed) myp(anc++ ? "%i " : "ancstates + %i ", k);
        ++k;
    }
    if (anc) myp(";\n");
    myp("\ncnames \n");
    k = 0;
    const auto& t = dcomp_tables;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].active) continue;
        long_line line;
        std::string head = "{";
        head += std::to_string(k++);
        head += ' ';
        head += charnames[c] ? charnames[c] : "";
        head += ' ';
        line.add(head);
        const auto& list = isfromfirst(c) && static_cast<size_t>(c) < t.gmatchst.size() ? t.gmatchst[static_cast<size_t>(c)]
                                                                                          : std::vector<signed char>();
        int c2 = static_cast<size_t>(c) < t.chartochar.size() ? t.chartochar[static_cast<size_t>(c)] : -1;
        if (!list.empty() && c2 >= 0) {
            for (int p = 0; p < 32; ++p) {
                int sa = list[static_cast<size_t>(2 * p)], sb = list[static_cast<size_t>(2 * p + 1)];
                if (sa < 0 && sb < 0) break;
                const char* n = sa >= 0 && statenames[c] ? statenames[c][sa] : nullptr;
                if (!n && sb >= 0 && statenames[c2]) n = statenames[c2][sb];
                line.add(std::string(n ? n : "") + " ");
            }
        } else if (statenames && statenames[c]) {
            // every named state, also one that no cell uses (a matched pair
            // without a state list names its states alike in both files); a
            // landmark configuration names its landmarks
            int most = std::min(is_configuration(c) ? charcodes[c].nstates : 32, state_name_slots(c));
            for (int s = 0; s < most && s < 32 && statenames[c][s]; ++s)
                line.add(std::string(statenames[c][s]) + " ");
        }
        line.add(";");
        line.end();
    }
    myp("\n;\n");
    write_taxon_groups();
    for (int g = 0; g < 2; ++g) {
        myp(g ? ";\nxgroup =1 (Unique_to_%s) " : "\nxgroup =0 (Unique_to_%s) ", group_word(g ? nam2pt : nam1pt).c_str());
        k = 0;
        for (int c = 0; c < nc; ++c) {
            if (!charcodes[c].active) continue;
            bool unique = (g ? isfromsecond(c) : isfromfirst(c)) && t.chartochar[static_cast<size_t>(c)] < 0;
            if (unique) myp("%i ", k);
            ++k;
        }
    }
    myp(";\n\nproc/;\n");
    tmpsilent = 1;
    erase_data();
    out.finish(true);
    std::string text = std::string("p ") + name + ";\x01";
    fake_cmd_loop_for_dcomp(text.c_str());
    silent = ussilent;
    tmpsilent = 0;
}
