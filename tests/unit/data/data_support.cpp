#include "data_support.h"
#include "data/ccode.h"
#include "data/reader.h"
#include "shell/tokens.h"
#include <cstdio>
#include <cstring>

bool read_text(const std::string& args)
{
    init_input_stack(args.c_str());
    return !fails([] { xreadcom(); });
}

bool read_file(const std::string& path)
{
    init_input_stack("");
    strcpy(cmdname, path.c_str());
    newproc();
    return !fails([] {
        for (;;) {
            while (!end_of_input() && gotc(';')) {
            }
            if (end_of_input() || !rdcmd()) return;
            if (!strcmp(cmdname, "xread")) xreadcom();
            else if (!strcmp(cmdname, "ccode")) ccodecom();
            else errmsg("unexpected command in test file:", cmdname);
        }
    });
}

std::string saved(const std::string& form)
{
    FILE* f = tmpfile();
    trulogfile = logfile;
    logfile = f;
    tmpsilent = 2;
    init_input_stack(form.c_str());
    bool ok = !fails([] { xreadcom(); });
    tmpsilent = 0;
    if (ok) {
        logfile = trulogfile;
        trulogfile = nullptr;
    }
    std::string text;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
    fclose(f);
    return ok ? text : "error";
}
