// The combined data file of a comparison: the first version, written from
// the two data files in reading passes once the taxa are matched; the merge
// of the matched characters' cells; and the final version, written from the
// merged data in memory and read back as the current data set. Both versions
// are written under a temporary name and renamed over the output file when
// complete.
#include "dcomp/dcomp.h"
#include "data/blocks.h"
#include "data/ccode.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/held.h"
#include "data/longline.h"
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
        std::string name = taxname[k];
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

void write_codes(const dcomp_files& f)
{
    myp("ccode\n;\nccode\n");
    int number = 0;
    const std::string* files[2] = {&f.first, &f.second};
    for (int i = 0; i < 2; ++i)
        pass(*files[i], W_CCODE, "Saving ccodes...", i, [&] {
            for (int c = 0; c < nc; ++c) {
                charcode_rec& r = charcodes[c];
                if (r.sankoff) r.sankoff = r.additive = 0;
                myp("%c%c/%-2i %-4i ", r.additive ? '+' : '-', r.active ? '[' : ']', r.weight, number);
                if (++number % 5 == 0) myp("\n");
            }
        });
    myp(number % 5 ? "\n;\n" : ";\n");
}

void write_blocks(const dcomp_files& f)
{
    myp("blocks \n");
    const std::string* files[2] = {&f.first, &f.second};
    for (int i = 0; i < 2; ++i) {
        int offset = i ? firstnc : 0;
        pass(*files[i], W_BLOCKS, "Saving blocks...", i, [&] {
            if (!nblocks) {
                myp("%i ", offset);
                return;
            }
            int counter = 0;
            for (int c = 0; c < nc; ++c)
                if (charcodes[c].block != counter) {
                    myp("%i ", offset + c);
                    ++counter;
                }
        });
    }
    myp("\n;\ncnames\n");
    int next = 1;
    for (int i = 0; i < 2; ++i)
        pass(*files[i], W_BLOCKS, "Saving blocks...", i, [&] {
            const char* file = files[i]->c_str();
            if (!nblocks) {
                myp("[%i %s;\n", next++, file);
                return;
            }
            for (int b = 1; b <= nblocks; ++b) {
                if (blockname && blockname[b]) myp("[%i %s_(%s);\n", next++, blockname[b], file);
                else myp("[%i block_%i_(%s);\n", next++, b, file);
            }
        });
}

}  // namespace

void write_combined_file(const dcomp_files& f)
{
    output_file out(f.out.c_str(), "w", "Sorry, error creating file");
    tmpsilent = 2;
    silent = 7;
    myp("nstates 32;\nxread\n'Data from \n   %s, %s\nmerged together'\n%i %i\n", f.first.c_str(), f.second.c_str(),
        total_chars, total_taxa);
    const std::string* files[2] = {&f.first, &f.second};
    for (int i = 0; i < 2; ++i)
        pass(*files[i], W_OTHER, "Saving data...", i, [&] {
            rename_taxa(i);
            savedatcom('$', nullptr);
        });
    myp(";\n");
    if (f.has_ccode) write_codes(f);
    write_tree_pass(f);
    if (f.has_blocks) write_blocks(f);
    else myp("cnames\n[1 %s ;\n[2 %s ;\n", f.first.c_str(), f.second.c_str());
    for (int i = 0; i < 2; ++i) {
        int offset = i ? firstnc : 0;
        pass(*files[i], W_OTHER, "Saving char. names...", i, [&] {
            for (int c = 0; c < nc; ++c) savecharnames(c, offset + c);
        });
    }
    myp(";\n\n;\nproc/;\n");
    erdil();
    silent = ussilent;
    tmpsilent = 0;
    drop_file_data();
    out.finish(true);
}

// --- merging the cells of matched characters ---------------------------------------------------

namespace {

// Which data set a combined taxon comes from: 0 both, 1 the first only, 2 the second only.
int taxon_source(int t)
{
    const auto& tc = dcomp_tables.taxcorresp;
    if (t < firstax) return tc[static_cast<size_t>(t)] >= 0 ? 0 : 1;
    return 2;
}

// Both cells of every taxon of a matched character in the merged numbering of its state list.
void compatibilize_disc_states(int c1)
{
    int c2 = dcomp_tables.chartochar[static_cast<size_t>(c1)];
    const auto& list = dcomp_tables.gmatchst[static_cast<size_t>(c1)];
    if (list.empty()) return;
    int n = 0;
    while (n < 32 && !(list[static_cast<size_t>(2 * n)] < 0 && list[static_cast<size_t>(2 * n + 1)] < 0)) ++n;
    for (int t = 0; t < nt; ++t) {
        uint32_t a = cellof(t, c1), b = cellof(t, c2);
        if (a == MISSING && b == MISSING) continue;
        uint32_t na = 0, nb = 0;
        for (int k = 0; k < n; ++k) {
            int sa = list[static_cast<size_t>(2 * k)], sb = list[static_cast<size_t>(2 * k + 1)];
            if (a != MISSING && sa >= 0 && (a >> sa & 1)) na |= 1u << k;
            if (b != MISSING && sb >= 0 && (b >> sb & 1)) nb |= 1u << k;
        }
        setcell(t, c1, na ? na : MISSING);
        setcell(t, c2, nb ? nb : MISSING);
    }
}

}  // namespace

void merge_matrix_cells()
{
    auto& t = dcomp_tables;
    for (int r = 0; r < nt; ++r) {
        int source = taxon_source(r);
        if (!source) continue;
        int scored = 0;
        for (int c = 0; c < nc; ++c)
            if (cellof(r, c) != MISSING) ++scored;
        (source == 1 ? comp_addtax_scored : comp_deltax_scored) += scored;
    }
    for (int c1 = 0; c1 < nc; ++c1) {
        int c2 = t.chartochar[static_cast<size_t>(c1)];
        if (!isfromfirst(c1) || c2 < 0) continue;
        compatibilize_disc_states(c1);
        for (int r = 0; r < nt; ++r) {
            uint32_t a = cellof(r, c1), b = cellof(r, c2);
            if (a == b) continue;
            int source = taxon_source(r);
            bool a_missing = a == MISSING, b_missing = b == MISSING;
            if (a_missing != b_missing && source != 2) {
                t.typeofdiff[static_cast<size_t>(a_missing ? c1 : c2)] |= 0x10;
                if (!source) {
                    ++comp_missing;
                    ++(a_missing ? comp_missing_del : comp_missing_add);
                }
            }
            if (source == 2) {
                // a taxon of the second data set only keeps its entries
                setcell(r, c1, b);
                continue;
            }
            if (a_missing != b_missing && source == 1) continue;
            ++comp_cells;
            t.typeofdiff[static_cast<size_t>(c1)] |= 0x01;
            t.typeofdiff[static_cast<size_t>(c2)] |= 0x01;
        }
        charcodes[c2].active = 0;
    }
    ccodetag = 0;
    set_charcodes();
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
    tmpsilent = 0;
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
            for (int s = 0; s < charcodes[c].nstates && s < 32 && statenames[c][s]; ++s)
                line.add(std::string(statenames[c][s]) + " ");
        }
        line.add(";");
        line.end();
    }
    myp("\n;\n");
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
