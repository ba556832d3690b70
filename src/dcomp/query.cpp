// The answers to the questions of a comparison: from the preset of the
// question's kind, from a decisions file read ("<"), or from the keyboard
// (one byte of standard input when it is not a terminal); every answer asked
// is recorded in the decisions file written (">"). Also the header of
// decisions files.
#include "dcomp/dcomp.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/safefile.h"
#include "shell/screen.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

static void to_terminal(const char* text)
{
    fbuf_flush();
    fputs(text, stderr);
    fflush(stderr);
}

void close_autoresponse_infile()
{
    if (autoresponse_infile) fclose(autoresponse_infile);
    autoresponse_infile = nullptr;
}

// The decisions file written goes under a temporary name beside its own and
// takes that name when it is closed, at the end of the comparison or when the
// comparison stops: a killed run leaves the old file whole, and a link at the
// name is never written through.
static std::string outfile_name, outfile_temp;

void open_decisions_outfile(const std::string& name)
{
    std::string temp(name.size() + TEMP_SUFFIX, '\0');
    autoresponse_outfile = open_temporary(name.c_str(), "wb", temp.data(), temp.size());
    if (!autoresponse_outfile) myerr("Sorry, can't open file \"%s\"", name.c_str());
    outfile_name = name;
    outfile_temp = temp.c_str();
}

void close_decisions_files()
{
    close_autoresponse_infile();
    FILE* f = autoresponse_outfile;
    autoresponse_outfile = nullptr;
    if (!f) return;
    if (!commit_temporary(f, outfile_temp.c_str(), outfile_name.c_str()))
        warnem("Sorry, error writing file", outfile_name);
}

// One key: the terminal's when the screen is open, else the next byte of
// standard input (through the base input, which may already hold it); an
// input that has ended answers as ESC.
static int keyboard_key()
{
    if (screen_open) return tolower(answer_key_or(27));
    if (procnest && curproc == procnest) {
        if (end_of_input()) return 27;
        int c = normal_gtch();
        return !c || end_of_input() ? 27 : tolower(c);
    }
    int c = getc(stdin);
    return c == EOF ? 27 : tolower(c);
}

int read_answer(int preset, const char* accepted, const char* question, bool single_key)
{
    if (preset) return preset;
    erdil();
    if (question) to_terminal(question);
    int answer = 0;
    if (autoresponse_infile) {
        for (;;) {
            int c = getc(autoresponse_infile);
            if (c == EOF || c == 27) {
                to_terminal("\n(end of infile, switching to screen now)\n");
                close_autoresponse_infile();
                break;
            }
            if (strchr(accepted, c)) {
                answer = c;
                break;
            }
        }
    }
    if (!answer) {
        if (single_key) prepare_query(1);
        for (;;) {
            int c = keyboard_key();
            if (c == 27 || (c && strchr(accepted, c))) {
                answer = c;
                break;
            }
        }
        if (single_key) prepare_query(0);
    }
    to_terminal("\r\n");
    if (autoresponse_outfile) {
        fputc(answer, autoresponse_outfile);
        fflush(autoresponse_outfile);
    }
    if (answer == 27) errmsg("User interrupt");
    return answer;
}

// --- decisions-file header -----------------------------------------------------------------

static std::string caret_form(const char* name)
{
    std::string s = name;
    for (char& c : s)
        if (c == ' ') c = '^';
    return s;
}

static void header_bytes(unsigned char* b)
{
    b[0] = exact_names ? 0 : 1;
    b[1] = static_cast<unsigned char>(compare_states);
    b[2] = static_cast<unsigned char>(autoresponse_chars);
    b[3] = static_cast<unsigned char>(autoresponse_taxa);
    b[4] = static_cast<unsigned char>(autoresponse_missing);
    b[5] = static_cast<unsigned char>(autoresponse_settings);
    b[6] = static_cast<unsigned char>(autoresponse_states);
    b[7] = static_cast<unsigned char>(autoresponse_data);
    b[8] = static_cast<unsigned char>(autoresponse_landmarks);
    b[9] = static_cast<unsigned char>(autoresponse_stateseq);
    b[10] = use_taxorder ? 1 : 0;
}

void write_decisions_header()
{
    if (!autoresponse_outfile) return;
    unsigned char b[11];
    header_bytes(b);
    fwrite(b, 1, sizeof b, autoresponse_outfile);
    fprintf(autoresponse_outfile, "%s\n%s\n@", caret_form(nam1pt).c_str(), caret_form(nam2pt).c_str());
    fflush(autoresponse_outfile);
}

[[noreturn]] static void wrongfile(const char* option)
{
    myerr("\nSorry, file to take responses from was\ncreated with a different option for\n%s\n", option);
}

// A word of the decisions file: non-blank characters after white space.
static std::string header_word(FILE* f)
{
    std::string w;
    int c = getc(f);
    while (c != EOF && isspace(c)) c = getc(f);
    while (c != EOF && !isspace(c)) {
        w += static_cast<char>(c);
        c = getc(f);
    }
    if (c != EOF) ungetc(c, f);
    return w;
}

void check_decisions_header()
{
    if (!autoresponse_infile) return;
    static const char* const options[11] = {"string-matching",       "comparing state names",
                                            "matching characters",   "matching taxa",
                                            "missing entries",       "character settings",
                                            "matching states",       "different observed entries",
                                            "landmark configurations", "sequence of states in additive characters",
                                            "using taxon (instead of char) sequence"};
    unsigned char want[11];
    header_bytes(want);
    for (int i = 0; i < 11; ++i) {
        int c = getc(autoresponse_infile);
        if (c != want[i]) wrongfile(options[i]);
    }
    if (header_word(autoresponse_infile) != caret_form(nam1pt) || header_word(autoresponse_infile) != caret_form(nam2pt))
        wrongfile("input files");
}
