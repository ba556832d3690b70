// "xread": the dispatch to the saving, editing and simulating forms, and the
// reader of matrices in the program's own format (plain rows or blocks).
#pragma once
#include "data/data_state.h"
#include <string>
#include <unordered_map>
#include <vector>

void xreadcom();
void read_matrix();
int name_lengther(const char* name);
void checkalpha(int symbol, int taxon, int c);
int needwunsch_matchdiff(const char* name, int taxon, int taxon_cut);
char** movearaydown(char** array, int oldcount, int newcount);
void rescale_large_continuous(int count, double** low, double** high);
// The quoted title of a matrix, when one comes next, printed. Its quotes are
// the title's own: the scripting language does not read them as variables.
void matrix_title();
// The title in single quotes, read and returned as it is echoed (quotes
// included), or empty when no title follows.
std::string read_matrix_title();
// The data set in memory goes (with the warning that it is replaced) before a new one is read or made.
void replace_data_set();

// The taxon names a reader defines. Names are cut to Namesize-1 characters
// and their symbols cleaned, so that two rows may end with the same name;
// nothing could then tell the two taxa apart (tree files and exports written
// from them would not read back), and the second is refused.
class defined_names {
public:
    explicit defined_names(int taxa) : cut_(static_cast<size_t>(taxa > 0 ? taxa : 0)) {}
    // Taxon t takes the name (cut from a longer one when was_cut). A name that
    // an earlier taxon has is the error, both taxa numbered from 0, after
    // the words of where.
    void define(int t, const char* name, bool was_cut, const char* where);
    // Only the cut is noted, for a reader that matches names itself.
    void mark_cut(int t, bool was_cut)
    {
        if (t >= 0 && static_cast<size_t>(t) < cut_.size()) cut_[static_cast<size_t>(t)] = was_cut;
    }
    bool cut(int t) const { return t >= 0 && static_cast<size_t>(t) < cut_.size() && cut_[static_cast<size_t>(t)]; }

private:
    std::unordered_map<std::string, int> first_;
    std::vector<unsigned char> cut_;
};
// The error of a row whose name another row has: after where, the name and,
// unless first is negative, the two taxa; when a cut made the names equal,
// how to keep longer names.
[[noreturn]] void repeated_name_error(const std::string& where, const char* name, int first, int second, bool cut);
