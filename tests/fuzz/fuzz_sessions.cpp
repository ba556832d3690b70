// fuzz_sessions: writes one random command session for vuk, the same for the
// same seed on every platform (a plain 64-bit generator, no library
// distribution). sessions.sh runs these sessions under the sanitizers.
//
//   fuzz_sessions CASES_DIR SEED > session.vuk
//
// A session is a random data set (discrete, DNA, continuous, landmark or a
// mixture of blocks, 4 to 16 taxa), sometimes trees, then 20 to 200 commands:
// command lines of the end-to-end cases (CASES_DIR/*/*.vuk, split at their
// ';'), and words of the command table with arguments taken from those lines;
// a fifth of them are mutated (characters cut, added or changed, numbers
// replaced by others and by limits, words moved, a ';' dropped). Commands
// that would reach outside the work folder or start other programs (the
// system shell, other folders, paths, memory size, waiting for keys, C
// scripts, the parallel mode) are never written; nor are "quit", "rseed",
// "timeout" and the scripting language, whose loops may run for ever by
// design: the session sets a seed and a time-out for searches first. Half of
// the sessions also run bodies: the blocks of "resample", "qnelsen",
// "resample sibyl" and "sectsch", and, with the scripting language on, the
// bodies of "tbrit", "sprit", "bandb", "combine", "iterrecs", "travtree",
// "loop" and a C script's vuk(), each with a few commands that make, replace
// or free what outlives them (data read from the files of tests/bodies/data,
// which sessions.sh puts in the work folder, names, constraints, tags, groups,
// trees, tree space) and others; every body ends after a run or two.
#include "command_words.h"
#include "shell/commands.h"
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

uint64_t state = 0;

uint64_t next_u64()
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

int below(int n) { return n > 0 ? static_cast<int>(next_u64() % static_cast<uint64_t>(n)) : 0; }
bool chance(int percent) { return below(100) < percent; }
template <class T> const T& pick(const std::vector<T>& v) { return v[static_cast<size_t>(below(static_cast<int>(v.size())))]; }

// Rows of the command table a session never names: they run the system shell
// or other programs (C scripts, the parallel mode), leave or read other
// folders, resize memory, wait for keys or answers, end the program, make
// runs depend on the clock, or turn the scripting language on.
const char* const kRefused[] = {"system", "cdir",      "rdir",     "mxram",    "bground", "slaveproc", "dido",
                                "slaveget", "slaveset", "txtsize",  "pause",    "view",    "warn",      "cls",
                                "break",    "mxproc",   "chkbreak", "forfiles", "hifile",  "killfiles", "goto",
                                "runc",     "run",      "quit",     "zzz",      "rseed",   "timeout",   "macro",
                                "loop",     "setloop",  "label",    "recurse",  "return",  "travtree",  "sprit",
                                "tbrit",    "bandb",    "combine",  "iterrecs", "private", "var",       "set",
                                "setarray", "progress", "macreport", "macseed", "macfloat", "resettime", "watch"};

// Whether the scripting language is on in the session being written: its
// own commands (conditions, loops, blocks) are then never drawn at random,
// only written whole by the bodies below.
bool scripting_on = false;

// The first row of the scripting language's commands (after the table's
// "MACROS:" heading).
int first_script_row()
{
    static int first = -1;
    if (first < 0)
        for (int r = 0; r < NUM_COMMANDS; ++r)
            if (cmdtable[r].name && cmdtable[r].name[0] == '\n') first = r + 1;
    return first;
}

bool refused_row(int row)
{
    for (const char* name : kRefused)
        if (!strcmp(cmdtable[row].name, name)) return true;
    return scripting_on && row >= first_script_row();
}

// A '/' that may start a path from the root (a name, a dot, a home or a
// pattern after it); a blank, a digit or ';' after it is the syntax of the
// commands (taxa left out, the last tree, ranges).
bool path_at(const std::string& text, size_t at)
{
    char next = at + 1 < text.size() ? text[at + 1] : ' ';
    return isalpha(static_cast<unsigned char>(next)) || strchr("._~?[-$%#&\\*", next) != nullptr;
}

// Whether a command text may be written: no word that names a refused row
// (every word is looked up as a command would be, abbreviations included),
// no path.
bool safe(const std::string& text)
{
    for (const char* bad : {"..", "~", "/dev", "/proc", "/sys", "/tmp", "/etc", "/home", "/usr", "/work"})
        if (text.find(bad) != std::string::npos) return false;
    for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
        if (path_at(text, at)) return false;
    return !names_refused_word(text, 40, [](const std::string&, int row) { return row >= 0 && refused_row(row); });
}

// --- the command lines of the cases -----------------------------------------------------------

struct pool {
    std::map<int, std::vector<std::string>> by_row;   // statements by the row of their first word
    std::vector<int> rows;                            // rows that have statements
    std::vector<std::string> tokens;                  // the words and signs of the non-data statements
};

std::string first_word(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string w;
    while (i < s.size() && isalpha(static_cast<unsigned char>(s[i]))) w += static_cast<char>(tolower(static_cast<unsigned char>(s[i++])));
    return w;
}

// Runs of five digits or more outside the data become small numbers: counts
// of millions (replications, trees, random trees) would make a session run
// for minutes without any fault.
std::string clamp_numbers(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (isdigit(static_cast<unsigned char>(s[i]))) {
            size_t j = i;
            while (j < s.size() && isdigit(static_cast<unsigned char>(s[j]))) ++j;
            if (j - i >= 5) out += std::to_string(1 + below(50));
            else out.append(s, i, j - i);
            i = j;
        } else out += s[i++];
    }
    return out;
}

void add_tokens(pool& p, const std::string& s)
{
    std::string cur;
    auto flush = [&] {
        if (!cur.empty() && cur.size() < 30) p.tokens.push_back(cur);
        cur.clear();
    };
    for (char c : s) {
        if (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_') cur += c;
        else {
            flush();
            if (!isspace(static_cast<unsigned char>(c)) && c != ';') p.tokens.push_back(std::string(1, c));
        }
    }
    flush();
}

// The statements of one case: split at each ';' outside square brackets (the
// command blocks of resampling, sectors and the like hold their own ';').
void read_case(pool& p, const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string text, line;
    while (std::getline(in, line))
        if (line.compare(0, 2, "#>")) text += line + "\n";
    std::string cur;
    int depth = 0;
    for (char c : text) {
        cur += c;
        if (c == '[') ++depth;
        else if (c == ']' && depth > 0) --depth;
        else if (c == ';' && depth == 0) {
            std::string w = first_word(cur);
            int row = w.empty() ? -1 : find_command(w.c_str());
            if (row >= 0 && cur.size() < 3000) {
                bool data = cmdtable[row].flags & CMD_DATA_BLOCK;
                std::string s = data ? cur : clamp_numbers(cur);
                size_t start = s.find_first_not_of(" \t\r\n");
                s = s.substr(start);
                if (safe(s)) {
                    p.by_row[row].push_back(s);
                    if (!data) add_tokens(p, s);
                }
            }
            cur.clear();
        }
    }
}

pool read_cases(const char* dir)
{
    pool p;
    std::vector<std::filesystem::path> files;
    // C scripts are never run (their code is C, not commands)
    for (const auto& d : std::filesystem::directory_iterator(dir))
        if (d.is_directory() && d.path().filename() != "cscript")
            for (const auto& f : std::filesystem::directory_iterator(d.path()))
                if (f.path().extension() == ".vuk") files.push_back(f.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) read_case(p, f);
    for (const auto& [row, list] : p.by_row) p.rows.push_back(row);
    return p;
}

// --- data ---------------------------------------------------------------------------------------

std::string number_text(int lo, int hi, bool fraction)
{
    int v = lo + below(hi - lo + 1);
    std::string s = std::to_string(v);
    if (fraction && chance(60)) s += "." + std::to_string(below(100));
    return s;
}

std::string discrete_cell()
{
    int r = below(100);
    if (r < 8) return "?";
    if (r < 11) return "-";
    if (r < 15) return "[" + std::to_string(below(3)) + std::to_string(3 + below(3)) + "]";
    if (r < 18) return std::to_string(4 + below(6));
    return std::to_string(below(r < 60 ? 2 : 4));
}

std::string dna_cell()
{
    const char* common = "ACGT";
    const char* rare = "NRYSWKM?-";
    if (chance(85)) return std::string(1, common[below(4)]);
    return std::string(1, rare[below(static_cast<int>(strlen(rare)))]);
}

std::string cont_cell()
{
    if (chance(8)) return "?";
    if (chance(15)) return number_text(0, 5, true) + "-" + number_text(5, 9, true);
    return number_text(0, 9, true);
}

std::string point(int dims)
{
    if (chance(6)) return "?";
    std::string s;
    for (int d = 0; d < dims; ++d) {
        if (d) s += ",";
        if (chance(20)) s += "-";
        s += number_text(0, 20, true);
    }
    return s;
}

struct block {
    std::string head;                     // "&[dna]" and the like; empty for plain numbers
    int chars;
    std::string (*cell)();
    int dims = 0;                         // landmark configurations: dimensions and points
    int points = 0;
};

std::string row_of(const block& b)
{
    std::string s;
    if (b.dims) {
        if (chance(5)) return "?";
        for (int c = 0; c < b.chars; ++c) {
            if (c) s += " | ";
            for (int p = 0; p < b.points; ++p) s += (p ? " " : "") + point(b.dims);
        }
        return s;
    }
    bool wide = b.cell == cont_cell;
    for (int c = 0; c < b.chars; ++c) {
        std::string x = b.cell();
        if (wide && c) s += " ";
        s += x;
    }
    return s;
}

std::string random_tree(int taxa)
{
    std::vector<std::string> parts;
    for (int t = 0; t < taxa; ++t) parts.push_back(std::to_string(t));
    while (parts.size() > 1) {
        size_t i = static_cast<size_t>(below(static_cast<int>(parts.size())));
        std::string a = parts[i];
        parts.erase(parts.begin() + static_cast<long>(i));
        size_t j = static_cast<size_t>(below(static_cast<int>(parts.size())));
        // now and then a polytomy of three
        if (parts.size() > 2 && chance(15)) {
            std::string b = parts[j];
            parts.erase(parts.begin() + static_cast<long>(j));
            size_t k = static_cast<size_t>(below(static_cast<int>(parts.size())));
            parts[k] = "(" + a + " " + b + " " + parts[k] + ")";
        } else parts[j] = "(" + a + " " + parts[j] + ")";
    }
    return parts[0];
}

std::string data_set(int& taxa)
{
    taxa = 4 + below(chance(70) ? 9 : 13);
    std::vector<block> blocks;
    auto chars = [] { return 1 + below(chance(70) ? 12 : 30); };
    int kind = below(5);
    bool cont = false;
    switch (kind) {
    case 0: blocks.push_back({"", chars(), discrete_cell}); break;
    case 1: blocks.push_back({"&[dna]", chars(), dna_cell}); break;
    case 2:
        cont = true;
        blocks.push_back({"&[cont]", chars(), cont_cell});
        if (chance(50)) blocks.push_back({"&[num]", chars(), discrete_cell});
        break;
    case 3: {
        // landmark optimization is slow (and slower under the sanitizers):
        // few taxa, configurations and points
        taxa = std::min(taxa, 10);
        int dims = chance(70) ? 2 : 3;
        blocks.push_back({dims == 2 ? "&[landmark 2d]" : "&[landmark 3d]", 1 + below(2), nullptr, dims, 3 + below(3)});
        if (chance(50)) blocks.push_back({"&[num]", chars(), discrete_cell});
        break;
    }
    default:
        cont = chance(50);
        blocks.push_back({"&[dna]", chars(), dna_cell});
        blocks.push_back({"&[num]", chars(), discrete_cell});
        if (cont) blocks.push_back({"&[cont]", chars(), cont_cell});
        if (chance(50)) {
            taxa = std::min(taxa, 10);
            blocks.push_back({"&[landmark 2d]", 1 + below(2), nullptr, 2, 3 + below(3)});
        }
        break;
    }
    int total = 0;
    for (const block& b : blocks) total += b.chars;
    std::string s = cont ? "nstates 32;\n" : "";
    s += "xread\n" + std::to_string(total) + " " + std::to_string(taxa) + "\n";
    for (const block& b : blocks) {
        if (!b.head.empty()) s += b.head + "\n";
        for (int t = 0; t < taxa; ++t) s += "t" + std::to_string(t) + " " + row_of(b) + "\n";
    }
    return s + ";\n";
}

// --- commands -----------------------------------------------------------------------------------

// The words of the commands whose faults these sessions were made to find
// (rebuilding, fusing, hybridization, consensus and supports, pruning,
// resampling, collapsing, weighting), drawn more often from the table.
const char* const kFavoured[] = {"rebuild", "tfuse", "hybrid",  "xmult",   "mult",   "nelsen",  "majority", "bsupport",
                                 "pcrprune", "resample", "condense", "collapse", "outgroup", "zolf", "subopt", "ttags",
                                 "apo",     "tchoose", "ratchet", "drift",   "sectsch", "freqdifs", "prunnelsen", "hold"};

std::string table_command(const pool& p)
{
    int row;
    do {
        if (chance(50)) row = find_command(kFavoured[below(static_cast<int>(std::size(kFavoured)))]);
        else row = below(NUM_COMMANDS);
    } while (row < 0 || !cmdtable[row].name || refused_row(row));
    std::string s = cmdtable[row].name;
    int n = below(6);
    if (n && chance(50)) s += chance(50) ? " =" : " :";
    for (int i = 0; i < n; ++i) s += " " + pick(p.tokens);
    return s + ";";
}

std::string random_number()
{
    static const char* const limits[] = {"0",     "-1",    "255",        "256",        "32767",      "32768",
                                         "65535", "65536", "2147483647", "2147483648", "4294967296", "999999999999"};
    if (chance(10)) return limits[below(static_cast<int>(std::size(limits)))];
    return std::to_string(below(chance(80) ? 10 : 200));
}

std::string mutate(const pool& p, std::string s)
{
    static const char signs[] = ";[](){}=:/*+-.,?!&|<>\\\"' 0123456789abcdefghijklmnopqrstuvwxyz";
    int edits = 1 + below(3);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = static_cast<size_t>(below(static_cast<int>(s.size())));
        switch (below(7)) {
        case 0: s.erase(at, static_cast<size_t>(1 + below(5))); break;
        case 1: s.insert(at, 1, signs[below(static_cast<int>(sizeof signs - 1))]); break;
        case 2: s[at] = signs[below(static_cast<int>(sizeof signs - 1))]; break;
        case 3: {
            // a number replaced
            size_t d = s.find_first_of("0123456789", at);
            if (d == std::string::npos) d = s.find_first_of("0123456789");
            if (d == std::string::npos) break;
            size_t end = s.find_first_not_of("0123456789", d);
            s.replace(d, (end == std::string::npos ? s.size() : end) - d, random_number());
            break;
        }
        case 4: s.insert(at, " " + pick(p.tokens) + " "); break;
        case 5: {
            // a word or sign repeated
            size_t end = s.find_first_of(" ;", at);
            s.insert(at, s.substr(at, (end == std::string::npos ? s.size() : end) - at));
            break;
        }
        default:
            // the ';' dropped: the command runs into the next one
            if (!s.empty() && s.back() == ';') s.pop_back();
            break;
        }
    }
    return s;
}

std::string next_command(const pool& p)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string s;
        if (chance(65) && !p.rows.empty()) s = pick(p.by_row.at(pick(p.rows)));
        else s = table_command(p);
        if (chance(20)) s = mutate(p, s);
        if (safe(s)) return s;
    }
    return "length;";
}

// --- bodies -------------------------------------------------------------------------------------

// The commands that make, replace or free what outlives them, drawn for the
// bodies from the lines of the cases; and forms that read the data files of
// the work folder.
const char* const kBodyWords[] = {"xread",  "procedure", "dmerge", "cnames", "force",  "constrain", "taxcode",
                                  "taxname", "ttags",    "tgroup", "agroup", "tchoose", "keep",     "hold",
                                  "tread",  "tsave",     "nstates", "mrp",   "xwipe",   "xcomp",    "blocks"};
const char* const kBodyFiles[] = {"procedure other.xread;", "procedure & seqs.fas;", "procedure matrix.nex;",
                                  "dmerge merged.xread other.xread;", "dmerge | tps.xread one.tps two.tps;"};

std::string body_command(const pool& p)
{
    if (chance(40)) return next_command(p);
    if (chance(25)) return kBodyFiles[below(static_cast<int>(std::size(kBodyFiles)))];
    for (int attempt = 0; attempt < 20; ++attempt) {
        int row = find_command(kBodyWords[below(static_cast<int>(std::size(kBodyWords)))]);
        auto it = p.by_row.find(row);
        if (it == p.by_row.end()) continue;
        std::string s = pick(it->second);
        if (chance(20)) s = mutate(p, s);
        if (safe(s)) return s;
    }
    return next_command(p);
}

bool lower_text_has(const std::string& text, std::initializer_list<const char*> words)
{
    std::string lower;
    for (char c : text) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const char* w : words)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

// Whether a command can stand in a body: a block in brackets ends at the
// first ']' (and holds 600 characters), a scripting block at the words that
// close it, a C string at a quote; a "continue" would let a rearrangement
// loop run on past the "endswap" that ends it after one run.
bool fits_body(const std::string& s, int kind)
{
    if (s.size() > 150 || s.find('\n') != std::string::npos) return false;
    if (lower_text_has(s, {"continue", "endswap", "resetswap", "killrecs", "killtrav", "killcomb"})) return false;
    switch (kind) {
    case 0: case 1: case 2: case 3: return s.find(']') == std::string::npos;
    case 4: case 5: case 6: case 10:
        return !lower_text_has(s, {"stop", "loop", "sprit", "tbrit", "bandb", "forfiles"});
    case 7: case 8: case 9:
        return !lower_text_has(s, {"endcomb", "endrecs", "endtrav", "combine", "iterrecs", "travtree"});
    default: return s.find('"') == std::string::npos && s.find('\\') == std::string::npos;
    }
}

// A body of one to three commands, run once or twice: kinds 0-3 need no
// scripting language, the others turn it on first (with the variables the
// iterations write).
std::string body(const pool& p, int taxa, bool sectors)
{
    int kind = below(12);
    if (kind == 3 && !sectors) kind = 0;
    std::string out;
    if (kind >= 4 && !scripting_on) {
        scripting_on = true;
        out += "macro=;\nvar: fzc[4] fzr[80] fzt;\n";
    }
    std::string cmds;
    for (int k = 0, n = 1 + below(3), tries = 0; k < n && tries < 30; ++tries) {
        std::string s = body_command(p);
        if (!fits_body(s, kind)) continue;
        if (!s.empty() && s.back() != ';') s += ';';
        cmds += (k ? " " : "") + s;
        ++k;
    }
    if (cmds.empty()) cmds = "length;";
    switch (kind) {
    case 0: return out + "resample rep 2 allow [ mult 1; " + cmds + " ];";
    case 1: return out + "qnelsen rep 2 [ mult 1; " + cmds + " ];";
    case 2: return out + "resample sibyl rep 2 allow [ mult 1; " + cmds + " ];";
    case 3: return out + "sectsch = rss [ " + cmds + " ];";
    case 4: return out + "tbrit 0 " + cmds + " endswap; stop";
    case 5: return out + "sprit 0 " + cmds + " endswap; stop";
    case 6: return out + "bandb " + cmds + " endswap; stop";
    case 7: return out + "combine 2 1 fzc " + cmds + " endcomb";
    case 8: return out + "iterrecs 0 0 \\2 fzr " + cmds + " endrecs";
    case 9: return out + "travtree des 0 " + std::to_string(taxa) + " fzt " + cmds + " endtrav";
    case 10: return out + "loop 1 2 " + cmds + " stop";
    default: return out + "runc !\nvuk(\"" + cmds + "\");\n!\n;";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: fuzz_sessions CASES_DIR SEED\n");
        return 2;
    }
    state = strtoull(argv[2], nullptr, 10) * 0x2545f4914f6cdd1dull + 1;
    pool p = read_cases(argv[1]);
    if (p.rows.empty() || p.tokens.empty()) {
        fprintf(stderr, "fuzz_sessions: no command lines in %s\n", argv[1]);
        return 2;
    }
    std::string out = "rseed " + std::to_string(1 + below(1000)) + ";\ntimeout 0:00:05;\nreport -;\n";
    bool bodies = chance(50);
    // the instructions for sectors need a recursion level set before the data
    bool sectors = bodies && chance(50);
    if (sectors) out += "sectsch: recurse 1;\n";
    int taxa = 0;
    std::string data = data_set(taxa);
    // every landmark tree costs its own optimization: the supports or the
    // moves of a hundred of them take minutes under the sanitizers
    if (data.find("&[landmark") != std::string::npos) out += "hold " + std::to_string(5 + below(10)) + ";\n";
    else if (chance(30)) out += "hold " + std::to_string(10 + below(200)) + ";\n";
    out += data;
    int r = below(100);
    if (r < 35) out += "mult;\n";
    else if (r < 60) {
        std::string trees = "tread";
        for (int k = 0, n = 1 + below(4); k < n; ++k) trees += (k ? " * " : " ") + random_tree(taxa);
        out += trees + ";\n";
    }
    int commands = 20 + below(181);
    for (int i = 0; i < commands; ++i) out += (bodies && chance(15) ? body(p, taxa, sectors) : next_command(p)) + "\n";
    out += ";\nquit;\n";
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
