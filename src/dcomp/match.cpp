// Matching the two data sets of a comparison: the checks that every name can
// be compared, taxa and characters paired by name (exactly, ignoring case,
// then by similarity with a question), pairs fixed in a forced-matches file,
// states paired per matched character into state lists, and the reports of
// what stayed unmatched with the closest names.
#include "dcomp/dcomp.h"
#include "data/data.h"
#include "shell/errors.h"
#include "shell/infile.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/typo.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <tuple>
#include <unordered_map>

// A null pointer gives an empty string, so callers that must tell a missing name from an empty one
// check first, as same_name does. The cast to unsigned char is needed because tolower is undefined
// for negative char values.
std::string lower(const char* s)
{
    std::string t = s ? s : "";
    for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return t;
}

// A null name equals nothing, not even another null.
bool same_name(const char* a, const char* b) { return a && b && lower(a) == lower(b); }

namespace {

// A warning of the comparison, shown through the user's own output channels
// also while the reading passes suppress everything else.
void user_warning(const char* text)
{
    keep_setting<unsigned char> s(silent, ussilent);
    keep_setting<unsigned char> t(tmpsilent, 0);
    warnem(text);
}

// Works in place, one byte for one byte, so the name keeps its length and its pointer. A letter
// stored as two bytes above 127 therefore becomes two underscores. Quotes and angle brackets are
// replaced in taxon names only.
void straighten(char* name, bool taxon, const char* what, int number, const char* file)
{
    if (!name) return;
    bool changed = false;
    for (char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c > 127 || (taxon && (c == '"' || c == '\'' || c == '<' || c == '>'))) {
            *p = '_';
            changed = true;
        }
    }
    // The flag holds back only the message: later names are still altered, but the user is told
    // once, with the first altered name as the example.
    if (!changed || warned_straightening) return;
    warned_straightening = 1;
    char text[600];
    snprintf(text, sizeof text,
             "Invalid symbols in taxon/char/state names\n(e.g. %s %i of %s,\ninvalid for an SVG file)\nwill be "
             "changed to \"_\"",
             what, number, file);
    user_warning(text);
}

// Negative arguments select the message: both negative when the name tables are absent, s alone
// when the character has no name or no state table, neither when one state is unnamed. The output
// settings are put back by plain assignment because control does not return to the caller.
[[noreturn]] void nonamerr(int c, int s, int dataset)
{
    tmpsilent = 0;
    silent = ussilent;
    myp("Error reading dataset %i\n", dataset);
    if (c < 0 && s < 0) errmsg("Cannot compare/combine matrices: all characters and states must be named");
    if (s < 0) errmsg("Cannot compare/combine matrices: character", intvert(c), "is not named");
    myerr("Cannot compare/combine matrices: character %i (%s), state %i is unnamed", c, charnames[c], s);
}

// Similarity of two names, 1.0 for names equal but for case.
double similarity(const char* a, const char* b, double limit)
{
    // This test comes before the exact_names one, so with exact_names the result is either 1.0 or
    // 0.0 and no alignment is computed.
    if (same_name(a, b)) return 1.0;
    if (exact_names) return 0.0;
    return needwunsch_cmp(a, b, nullptr, nullptr, limit);
}

const char* match_dashes = "                              --------------------     -------------------- \n";

void table_heading(const char* title)
{
    // Prints once until inited_report is cleared again; match_taxa clears it before its
    // approximate pass, so the heading appears only if a question comes up there.
    if (inited_report) return;
    inited_report = 1;
    report_channels to_reports;
    myp("%s", title);
    myp("     %45s     %-45s", cut45(nam1pt).c_str(), cut45(nam2pt).c_str());
    newln();
    myp("%s", match_dashes);
}

// Both arguments are numbers in the combined table, where taxon k of the second file sits at
// firstax + k. Writing both directions keeps the table symmetric, which the later passes rely on
// when they look up either side.
void pair_taxa(int a, int b)
{
    dcomp_tables.taxcorresp[static_cast<size_t>(a)] = b;
    dcomp_tables.taxcorresp[static_cast<size_t>(b)] = a;
}

// Scores fall in three bands: 1.0 is accepted silently, anything below name_match_limit is refused
// silently, and what lies between is put to the user. With a limit of 0.8, a score of 0.85 asks
// and 0.75 does not. The numbers n1 and n2 are each file's own and serve only the question.
int taxisident(const char* name1, int n1, const char* name2, int n2)
{
    if (exact_names) return same_name(name1, name2);
    double s = similarity(name1, name2, name_match_limit);
    if (s == 1.0) return 1;
    if (s < name_match_limit) return 0;
    erdil();
    table_heading("Equivalence between taxa ( =same !different):\n\n");
    char q[5000];
    snprintf(q, sizeof q, "\nTaxa:\n\n  %3i in %s - %s\n  %3i in %s - %s\n\nare they the same ? ", n1, nam1pt, name1, n2,
             nam2pt, name2);
    int a = read_answer(autoresponse_taxa, "yn", q);
    talk(name1, name2, a == 'y' ? '=' : '!', 0);
    return a == 'y';
}

}  // namespace

void straighten_taxon_names(const char* filename)
{
    for (int t = 0; t < nt; ++t) straighten(taxname[t], true, "taxon", t, filename);
}

void check_all_chars_named(int dataset)
{
    if (!nc) return;
    if (!charnames || !statenames) nonamerr(-1, -1, dataset);
    // This pass over all characters comes first because the next loop indexes statenames[c]
    // without testing it. It includes continuous and landmark characters, which are excused below
    // from having named states.
    for (int c = 0; c < nc; ++c)
        if (!charnames[c] || !statenames[c]) nonamerr(c, -1, dataset);
    const char* file = dataset == 2 ? nam2pt : nam1pt;
    for (int c = 0; c < nc; ++c) {
        if (charcodes[c].cont || charcodes[c].type == LANDMARK_TYPE) continue;
        straighten(charnames[c], false, "char.", c, file);
        for (int s = 0; s < charcodes[c].nstates && s < 32; ++s) {
            if (!statenames[c][s]) nonamerr(c, s, dataset);
            straighten(statenames[c][s], false, "char.", c, file);
        }
    }
}

// --- the forced-matches file -----------------------------------------------------------------

void read_forced_matches(int kind)
{
    // Reads one section of the file, taxa for kind 0 or characters for kind 1, and enters its
    // pairs in the matching table before any pairing by name. A section starts with a star and its
    // word, holds pairs such as "3 5" (same) or "3 !5" (different) in each file's own numbering,
    // and ends at the next star or the end of the file.
    if ((kind != 0 && kind != 1) || !forced_matches_filename[0]) return;
    const char* fname = forced_matches_filename;
    FILE* f = open_for_reading(fname);
    if (!f) errmsg("Cannot open file", fname, "for reading", folder_note(fname));
    std::string text;
    // The int keeps EOF distinct from a byte of value 255.
    for (int c; (c = getc(f)) != EOF;) text += static_cast<char>(c);
    fclose(f);
    auto bad = [&]() { myerr("Sorry, error in list of taxa/characters (%s)", fname); };
    size_t p = text.find('*');
    if (p == std::string::npos) bad();
    // Returns the word after the star at the given position, blanks skipped, together with the
    // position just past it, where the number pairs begin.
    auto section_word = [&](size_t at) {
        size_t q = at + 1;
        while (q < text.size() && isspace(static_cast<unsigned char>(text[q]))) ++q;
        size_t e = q;
        while (e < text.size() && !isspace(static_cast<unsigned char>(text[e])) && text[e] != '*') ++e;
        return std::make_pair(text.substr(q, e - q), e);
    };
    auto wanted = [&](const std::string& w) { return kind == 0 ? w == "taxa" : w.rfind("characters", 0) == 0; };
    // plain variables, not a structured binding: the lambdas below capture them
    std::string word;
    size_t at = 0;
    std::tie(word, at) = section_word(p);
    // The sections may come in either order, so a second one is tried when the first is not
    // wanted. Its absence is no error: the table is left as it was.
    if (!wanted(word)) {
        p = text.find('*', at);
        if (p == std::string::npos) return;
        std::tie(word, at) = section_word(p);
        if (!wanted(word)) return;
    }
    int n1 = kind ? firstnc : firstax, n2 = kind ? secnc : sectax;
    std::vector<int>& table = kind ? dcomp_tables.chartochar : dcomp_tables.taxcorresp;
    auto skip_ws = [&]() {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
    };
    auto number = [&](long& v) {
        skip_ws();
        if (at >= text.size()) return false;
        const char* start = text.c_str() + at;
        char* end = nullptr;
        // Base 0 follows C notation, so "0x10" reads as 16 and "010" as 8. The position moves only
        // when digits were found.
        v = strtol(start, &end, 0);
        if (end == start) return false;
        at += static_cast<size_t>(end - start);
        return true;
    };
    bool any = false;
    keep_setting<unsigned char> s(silent, ussilent);
    for (;;) {
        skip_ws();
        if (at >= text.size() || text[at] == '*') break;
        long a = 0, b = 0;
        if (!number(a)) bad();
        skip_ws();
        bool differ = at < text.size() && text[at] == '!';
        if (differ) ++at;
        if (!number(b)) bad();
        // The range is tested while the values are still long, so a huge number is refused instead
        // of wrapping when cast to int.
        if (a < 0 || a >= n1 || b < 0 || b >= n2) bad();
        // Translates to combined numbers. With firstax 20, taxon 4 of the second file becomes 24.
        // With 3 and 2 continuous characters, character 4 of the first file becomes 6 and
        // character 1 of the second becomes 4.
        int x = kind ? ortucura(static_cast<int>(a)) : static_cast<int>(a);
        int y = kind ? ortucurb(static_cast<int>(b)) : firstax + static_cast<int>(b);
        // An entry of -1 is still free, so naming an item twice is an error, also when its earlier
        // pair was marked different.
        if (table[static_cast<size_t>(x)] != -1 || table[static_cast<size_t>(y)] != -1) bad();
        if (!any) myp(kind ? "\nCharacter correspondences, pre-defined in %s:\n\n" : "\nTaxon correspondences, pre-defined in %s:\n\n", fname);
        any = true;
        const char* na = kind ? charnames[x] : dcomp_tables.totnames[static_cast<size_t>(x)].c_str();
        const char* nb = kind ? charnames[y] : dcomp_tables.totnames[static_cast<size_t>(y)].c_str();
        myp("     %45s %c %-45s\n", na ? na : "", differ ? '!' : '=', nb ? nb : "");
        // Items declared different point to themselves: no longer -1, so the passes by name skip
        // them, yet without a partner. With firstax 20, "3 !5" for taxa sets entry 3 to 3 and
        // entry 25 to 25.
        table[static_cast<size_t>(x)] = differ ? x : y;
        table[static_cast<size_t>(y)] = differ ? y : x;
    }
    if (any) newln();
}

// --- taxa ----------------------------------------------------------------------------------

void match_taxa()
{
    auto& t = dcomp_tables;
    // Forced pairs must be entered first, since the passes below touch only entries still at -1.
    read_forced_matches(0);
    // exact pass: each unmatched name of the first file takes the first
    // unmatched taxon of the second file of the same name
    std::unordered_map<std::string, std::deque<int>> seconds;
    // The queues keep file order, so duplicate names pair in sequence: the first "Homo" of one
    // file with the first of the other, the second with the second.
    for (int k = 0; k < sectax; ++k) {
        const std::string& n = t.totnames[static_cast<size_t>(firstax + k)];
        if (!n.empty() && t.taxcorresp[static_cast<size_t>(firstax + k)] == -1) seconds[lower(n.c_str())].push_back(firstax + k);
    }
    for (int i = 0; i < firstax; ++i) {
        if (t.taxcorresp[static_cast<size_t>(i)] != -1 || t.totnames[static_cast<size_t>(i)].empty()) continue;
        auto it = seconds.find(lower(t.totnames[static_cast<size_t>(i)].c_str()));
        if (it == seconds.end()) continue;
        std::deque<int>& q = it->second;
        while (!q.empty() && t.taxcorresp[static_cast<size_t>(q.front())] != -1) q.pop_front();
        if (q.empty()) continue;
        pair_taxa(i, q.front());
        q.pop_front();
    }
    // approximate pass, over the taxa still unmatched
    inited_report = 0;
    std::vector<int> left;
    for (int k = firstax; k < firstax + sectax; ++k)
        if (t.taxcorresp[static_cast<size_t>(k)] == -1) left.push_back(k);
    for (int i = 0; i < firstax && !left.empty(); ++i) {
        if (t.taxcorresp[static_cast<size_t>(i)] != -1) continue;
        for (size_t j = 0; j < left.size(); ++j) {
            int k = left[j];
            if (t.taxcorresp[static_cast<size_t>(k)] != -1) continue;
            // The first candidate accepted is taken, not the most similar one; a refused candidate
            // stays available to later taxa.
            if (taxisident(t.totnames[static_cast<size_t>(i)].c_str(), i, t.totnames[static_cast<size_t>(k)].c_str(),
                           k - firstax)) {
                pair_taxa(i, k);
                left.erase(left.begin() + static_cast<long>(j));
                break;
            }
        }
    }
    // A pair counts as one taxon in the combined data, so each takes one off total_taxa. Taxa
    // declared different still hold their own number here, which p != i leaves out.
    for (int i = 0; i < firstax; ++i) {
        int p = t.taxcorresp[static_cast<size_t>(i)];
        if (p >= 0 && p != i) --total_taxa;
    }
    // From here on a non-negative entry means a real partner, the test report_unmatched_taxa uses;
    // -2 marks a taxon the user declared different.
    for (size_t i = 0; i < t.taxcorresp.size(); ++i)
        if (t.taxcorresp[i] == static_cast<int>(i)) t.taxcorresp[i] = -2;
    // Can be checked only after every pass has had its chance to pair the two first taxa. With
    // firstax 20, entry 20 must hold 0.
    if (sectax && t.taxcorresp[static_cast<size_t>(firstax)] != 0)
        errmsg("Cannot compare matrices: first taxon must be the same in both matrices");
}

namespace {

// The closest names among the unmatched items of the two sets: each item of
// the first set whose best partner has it as its own best, at 0.3333 or more.
template <class Name, class Print>
void closest_names(const std::vector<int>& a, const std::vector<int>& b, Name name, Print print)
{
    std::vector<double> besta(a.size(), -1), bestb(b.size(), -1);
    std::vector<int> whoa(a.size(), -1), whob(b.size(), -1);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) {
            double s = similarity(name(a[i]), name(b[j]), -1);
            // The strict comparison keeps the earliest of equally good partners, here and for the
            // second set.
            if (s > besta[i]) {
                besta[i] = s;
                whoa[i] = static_cast<int>(j);
            }
            if (s > bestb[j]) {
                bestb[j] = s;
                whob[j] = static_cast<int>(i);
            }
        }
    for (size_t i = 0; i < a.size(); ++i) {
        int j = whoa[i];
        // The choice must be mutual. If a0 scores 0.6 and a1 scores 0.8 with b0, b0 prefers a1, so
        // a0 prints nothing even if b0 is its best. An index of -1 means the second set was empty.
        if (j < 0 || besta[i] < 0.3333 || bestb[static_cast<size_t>(j)] < 0.3333 || whob[static_cast<size_t>(j)] != static_cast<int>(i))
            continue;
        print(a[i], b[static_cast<size_t>(j)], besta[i]);
    }
}

}  // namespace

int report_unmatched_taxa()
{
    // Needs the table as match_taxa leaves it: both -1 and -2 count as unmatched. Returns the
    // number of pairs, while the comp_taxa counters grow by the unmatched taxa of either file.
    auto& t = dcomp_tables;
    int shared = 0;
    std::vector<int> ua, ub;
    for (int i = 0; i < firstax; ++i) {
        if (t.taxcorresp[static_cast<size_t>(i)] >= 0) {
            ++shared;
            continue;
        }
        ++comp_taxa;
        ++comp_taxa_add;
        if (ua.empty()) myp("\nUnmatched taxa (numbering: original -> combined):\n\n   %s:\n", nam1pt);
        ua.push_back(i);
        myp("      %s (%i -> %i)\n", t.totnames[static_cast<size_t>(i)].c_str(), i, i);
    }
    for (int k = 0; k < sectax; ++k) {
        if (t.taxcorresp[static_cast<size_t>(firstax + k)] >= 0) continue;
        ++comp_taxa;
        ++comp_taxa_del;
        if (ub.empty()) myp(ua.empty() ? "\nUnmatched taxa:\n\n   %s:\n" : "\n\n   %s:\n", nam2pt);
        // The combined number is firstax plus the count of unmatched taxa listed before this one,
        // since paired taxa take no new place. With firstax 20, the third unmatched taxon shows
        // 22, whatever its k.
        myp("      %s (%i -> %i)\n", t.totnames[static_cast<size_t>(firstax + k)].c_str(), k,
            firstax + static_cast<int>(ub.size()));
        ub.push_back(firstax + k);
    }
    for (int i = 0; i < firstax; ++i) {
        int p = t.taxcorresp[static_cast<size_t>(i)];
        // Stores the partner in the second file's own numbering, or -1. The closest-name entry
        // starts at -1 for every taxon and is filled below only where a mutual best match is
        // printed.
        setvar_for_dcomp(savtshared, i, p >= 0 ? p - firstax : -1);
        setvar_for_dcomp(savtmatch, i, -1);
    }
    if ((!ua.empty() || !ub.empty()) && !exact_names) {
        bool first = true;
        closest_names(ua, ub, [&](int x) { return t.totnames[static_cast<size_t>(x)].c_str(); },
                      [&](int x, int y, double s) {
                          if (first) myp("\nBest matches for unmatched taxa:\n");
                          first = false;
                          myp("\n   %s (%i of %s, similarity=%.3f): \n", t.totnames[static_cast<size_t>(x)].c_str(), x,
                              nam1pt, s);
                          myp("        %s (%i of %s)\n", t.totnames[static_cast<size_t>(y)].c_str(), y - firstax, nam2pt);
                          setvar_for_dcomp(savtmatch, x, y - firstax);
                      });
    }
    return shared;
}
