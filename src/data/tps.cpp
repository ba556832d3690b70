// TPS import ("dmerge |"): files of landmark configurations converted into
// one data file of the program's own format, one landmark character per file
// and one taxon per distinct specimen name. Every file is parsed and checked
// whole before anything is written. The data in memory are not touched: the
// written file is read afterwards like any data file.
#include "data/tps.h"
#include "data/data.h"
#include "shell/errors.h"
#include "shell/infile.h"
#include "shell/output.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr double ABSENT = 9999;           // x and y both 9999: an absent point
// The mark of a missing point that the program's own TPS export writes; any
// other x below MISSING_BELOW would read as missing and is refused.
constexpr double OWN_MISSING_MARK = -1000001;
constexpr double MISSING_BELOW = -1000000;

struct tps_config {
    std::string name;
    std::vector<double> coords;           // dim values per point
};

struct tps_file {
    int dim = 0, points = -1;
    std::vector<tps_config> configs;
};

// A TPS file read line by line.
struct tps_parser {
    const std::string& file;               // its name, for the messages
    std::string text;
    size_t at = 0;

    [[noreturn]] void fail(const char* what) { errmsg(what, file); }

    bool next_line(std::string& line)
    {
        if (at >= text.size()) return false;
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    // The first word of a line, lower-cased: at most 10 letters, ended by
    // '=', a blank or a digit; the position after it.
    static std::string first_word(const std::string& line, size_t* after)
    {
        size_t i = 0;
        while (i < line.size() && isblank(static_cast<unsigned char>(line[i]))) ++i;
        std::string word;
        while (i < line.size() && isalpha(static_cast<unsigned char>(line[i])) && word.size() < 10)
            word += static_cast<char>(tolower(static_cast<unsigned char>(line[i++])));
        *after = i;
        return word;
    }

    // The name after "ID": blanks inside become '_', trailing blanks go.
    std::string specimen(const std::string& line, size_t i)
    {
        while (i < line.size() && isblank(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size() || line[i] != '=') fail("Sorry, cannot parse file");
        std::string name = line.substr(i + 1);
        while (!name.empty() && isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        if (static_cast<int>(name.size()) > Namesize - 1) name.resize(static_cast<size_t>(Namesize - 1));
        for (char& c : name)
            if (isspace(static_cast<unsigned char>(c))) c = '_';
        if (name.empty()) fail("Sorry, cannot parse file");
        return name;
    }

    // The numbers of a configuration, read across lines, in double precision
    // (what a single-precision value keeps of six decimals is not the number).
    double number()
    {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
        const char* start = text.c_str() + at;
        char* end = nullptr;
        double v = strtod(start, &end);
        if (end == start) fail("Sorry, cannot parse file");
        at += static_cast<size_t>(end - start);
        return v;
    }

    // An x the data cannot hold as observed: below the mark of missing points,
    // and not that mark itself.
    void check_coordinates(const tps_config& c, int dim)
    {
        for (size_t p = 0; p < c.coords.size(); p += static_cast<size_t>(dim)) {
            double x = c.coords[p];
            if (x < MISSING_BELOW && x != OWN_MISSING_MARK) {
                char what[200];
                snprintf(what, sizeof what,
                         "specimen %s, point %i: x coordinate is %.10g, below %.0f, which marks a missing point "
                         "(write 9999 9999 for one)",
                         c.name.c_str(), static_cast<int>(p) / dim, x, MISSING_BELOW);
                errmsg("Sorry, cannot read file", file + ":", what);
            }
        }
    }

    void parse(tps_file& f)
    {
        std::string line, last_name;
        size_t after = 0;
        bool pending = false;             // a configuration start was read ahead
        for (;;) {
            if (!pending) {
                bool found = false;
                while (!found && next_line(line)) found = first_word(line, &after).compare(0, 2, "lm") == 0 &&
                                                         after >= 2;
                if (!found) break;
            }
            pending = false;
            // "LM" itself: what follows the two letters decides the dimension
            size_t i = 0;
            while (isblank(static_cast<unsigned char>(line[i]))) ++i;
            i += 2;
            int dim = 2;
            if (i < line.size() && (line[i] == '2' || line[i] == '3')) {
                dim = line[i++] - '0';
                while (i < line.size() && isblank(static_cast<unsigned char>(line[i]))) ++i;
                if (i >= line.size() || line[i] != '=') fail("Sorry, cannot parse file");
            } else if (i >= line.size() || line[i] != '=') {
                fail("Sorry, cannot parse file: dimensions must be either 2-3");
            }
            char* end = nullptr;
            long points = strtol(line.c_str() + i + 1, &end, 10);
            if (end == line.c_str() + i + 1 || points < 1 || points > 1000000) fail("Sorry, cannot parse file");
            if (f.points >= 0 && points != f.points) fail("Sorry, cannot parse file: different numbers of points!");
            if (f.dim && dim != f.dim) fail("Sorry, cannot parse file: dimensions must be either 2-3");
            f.points = static_cast<int>(points);
            f.dim = dim;
            tps_config config;
            for (long p = 0; p < points * dim; ++p) config.coords.push_back(number());
            if (at < text.size()) {
                size_t end_of_line = text.find('\n', at);
                at = end_of_line == std::string::npos ? text.size() : end_of_line + 1;
            }
            // the lines up to the specimen's name (or the next configuration)
            bool named = false;
            while (next_line(line)) {
                std::string word = first_word(line, &after);
                if (word == "id") {
                    last_name = specimen(line, after);
                    named = true;
                    break;
                }
                if (word.compare(0, 2, "lm") == 0 && word.size() >= 2) {
                    pending = true;
                    break;
                }
            }
            // a configuration without an "ID" line takes the name read last
            if (!named && last_name.empty()) fail("Sorry, cannot parse file");
            config.name = last_name;
            check_coordinates(config, dim);
            f.configs.push_back(std::move(config));
        }
    }
};

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int merge_tps(FILE* out, const std::vector<std::string>& files)
{
    std::vector<tps_file> parsed(files.size());
    std::vector<std::string> specimens;
    for (size_t k = 0; k < files.size(); ++k) {
        tps_parser p{files[k], {}, 0};
        FILE* in = open_for_reading(files[k].c_str());
        if (!in) errmsg("Sorry, can't open file", files[k], folder_note(files[k].c_str()));
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) p.text.append(buffer, n);
        fclose(in);
        p.parse(parsed[k]);
        for (const tps_config& c : parsed[k].configs) {
            bool known = false;
            for (const std::string& s : specimens) known = known || s == c.name;
            if (!known) specimens.push_back(c.name);
        }
    }
    if (specimens.empty()) errmsg("Sorry, input files don't seem to be in TPS format");
    // every file is a character: one without configurations has no block to give
    for (size_t k = 0; k < files.size(); ++k)
        if (parsed[k].configs.empty()) tps_parser{files[k], {}, 0}.fail("Sorry, cannot parse file");
    fprintf(out, "xread\n'Landmark data, imported from TPS to VUK'\n%i %i\n", static_cast<int>(files.size()),
            static_cast<int>(specimens.size()));
    for (const tps_file& f : parsed) {
        fprintf(out, "\n&[ landmark %id ]\n", f.dim);
        for (const tps_config& c : f.configs) {
            fprintf(out, "%s ", c.name.c_str());
            for (size_t p = 0; p + static_cast<size_t>(f.dim) <= c.coords.size(); p += static_cast<size_t>(f.dim)) {
                bool absent = (c.coords[p] == ABSENT && c.coords[p + 1] == ABSENT) || c.coords[p] < MISSING_BELOW;
                if (absent) fputs("?", out);
                else {
                    fprintf(out, "%f,%f", c.coords[p], c.coords[p + 1]);
                    if (f.dim == 3) fprintf(out, ",%f", c.coords[p + 2]);
                }
                fputs(" ", out);
            }
            fputs("\n", out);
        }
    }
    fputs("\n;\ncnames \n", out);
    for (size_t k = 0; k < files.size(); ++k) fprintf(out, "{%i %s;\n", static_cast<int>(k), base_name(files[k]).c_str());
    fputs("\n;\nproc/;\n", out);
    return static_cast<int>(specimens.size());
}
