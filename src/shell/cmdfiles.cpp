// Command files: "procedure" opens a file of commands as a new input record, or
// closes the current one. Run files, goto and background instruction files are
// looked up here as well.
#include "shell/cmdfiles.h"
#include "data/fasta.h"
#include "data/newick.h"
#include "data/nexus.h"
#include "script/macro.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstring>

// The first non-blank characters of a file just opened, looked at without
// moving on: "#NEXUS" and a whitespace character hand the file to the NEXUS
// reader, with the read position after those seven characters.
static bool at_nexus_header()
{
    int c = gtnb();
    ungtch();
    if (c != '#') return false;
    input_record_rec* r = curproc;
    size_t have = strlen(input_at);
    if (have < 7 && r->stream && !r->at_end) {
        // the header is cut by the end of a block: read on behind it
        memmove(r->text, input_at, have + 1);
        input_at = r->text;
        size_t n = fread(r->text + have, 1, INPUT_BLOCK - have, r->stream);
        for (size_t i = have; i < have + n; ++i)
            if (!r->text[i]) r->text[i] = ' ';
        r->text[have + n] = 0;
    }
    if (strncmp(input_at, "#NEXUS", 6) || !isspace(static_cast<unsigned char>(input_at[6]))) return false;
    input_at += 7;
    set_macro_getnext(input_at);
    return true;
}

void procedure_handler()
{
    int c = peep();
    if (c == '&') {
        gtnb();
        gotc('=');
        int length = gtnu();
        if (length < 0) length = 0;
        if (!rdfilename()) errmsg("Must specify name of FASTA file");
        newproc();
        read_fasta_file(length);
        return;
    }
    if (c == '[') {
        gtnb();
        nodaterror("reading Newick trees");
        if (!rdfilename()) errmsg("Must specify name of Newick tree file");
        read_newick_trees();
        return;
    }
    if (c == '-' || c == '/') {
        gtnb();
        int next = gtch();
        ungtch();
        if (c == '-' || next == ';' || next <= ' ') {
            closeproc();
            notime();
            return;
        }
        ungtch();  // a '/' that begins an absolute file name
    }
    if (!rdfilename()) {
        closeproc();
        notime();
        return;
    }
    newproc();
    notime();
    if (at_nexus_header()) importcom();
}

int find_run_file() { return 0; }

int reset_from_background() { return 0; }

void call_do_goto() {}

void forget_goto_target_at(int level)
{
    if (goto_error_level >= 1 && goto_error_level <= level) goto_error_level = -1;
}
