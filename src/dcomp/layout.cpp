// The layout of the combined data of a comparison: the translations between
// each file's character numbers and the combined ones, the file-name helpers
// and the line of the equivalence tables.
#include "dcomp/dcomp.h"
#include "data/data.h"
#include "shell/output.h"
#include <cstring>

dcomp_tables_rec dcomp_tables;

int ortucura(int a) { return totcont > 0 && a >= firstcont ? a + seccont : a; }
int curtoora(int a) { return totcont > 0 && a >= firstcont ? a - seccont : a; }
int ortucurb(int a) { return totcont > 0 && a < seccont ? a + firstcont : a + firstnc; }

int curtoorb(int a)
{
    if (!totcont) return a - firstnc;
    return a < firstcont + seccont ? a - firstcont : a - firstnc;
}

bool isfromfirst(int a)
{
    if (!totcont) return a < firstnc;
    // the continuous characters of both files come first (counted from the
    // layout: merging makes the second file's inactive)
    if (a < totcont) return a < firstcont;
    return a < seccont + firstnc;
}

bool is_cont_char(int c) { return charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE; }

const char* getpathin(const char* name, char* dest)
{
    const char* slash = strrchr(name, '/');
    if (!slash) return name;
    size_t n = static_cast<size_t>(slash - name) + 1;
    memcpy(dest, name, n);
    dest[n] = 0;
    return dest;
}

std::string cut45(const char* s)
{
    std::string t = s ? s : "";
    if (t.size() > 45) t.resize(45);
    return t;
}

void talk(const char* name1, const char* name2, int sign, int star)
{
    report_channels to_reports;
    myp(star ? "     %45s  %c* %-45s" : "     %45s  %c  %-45s", cut45(name1).c_str(), sign, cut45(name2).c_str());
    newln();
}

report_channels::report_channels() : was(silent) { silent = static_cast<unsigned char>(ussilent | 2); }
report_channels::~report_channels() { silent = was; }
