// Tables of the standard libraries and of the platform variables, and the
// prelude built from them and from the program's library table. The prelude
// is built once per process.
#include "cscript/stdlibs.h"
#include "cscript/checked_writes.h"
#include "cscript/cscript.h"
#include "cscript/library_x.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

static const char* const ctype_protos[] = {
    "int isalnum(int);", "int isalpha(int);", "int isblank(int);", "int iscntrl(int);", "int isdigit(int);",
    "int isgraph(int);", "int islower(int);", "int isprint(int);", "int ispunct(int);", "int isspace(int);",
    "int isupper(int);", "int isxdigit(int);", "int tolower(int);", "int toupper(int);", nullptr};
static const char* const math_protos[] = {
    "double acos(double);", "double asin(double);", "double atan(double);", "double atan2(double,double);",
    "double ceil(double);", "double cos(double);", "double cosh(double);", "double exp(double);",
    "double fabs(double);", "double floor(double);", "double fmod(double,double);", "double frexp(double,int*);",
    "double ldexp(double,int);", "double log(double);", "double log10(double);", "double modf(double,double*);",
    "double pow(double,double);", "double round(double);", "double sin(double);", "double sinh(double);",
    "double sqrt(double);", "double tan(double);", "double tanh(double);", nullptr};
static const char* const stdio_protos[] = {
    "int printf(const char*,...);", "int sprintf(char*,const char*,...);",
    "int snprintf(char*,size_t,const char*,...);", "int fprintf(FILE*,const char*,...);",
    "FILE* fopen(const char*,const char*);", "int fclose(FILE*);", "int fgetc(FILE*);", "int getc(FILE*);",
    "char* fgets(char*,int,FILE*);", "int fputc(int,FILE*);", "int putc(int,FILE*);", "int fputs(const char*,FILE*);",
    "size_t fread(void*,size_t,size_t,FILE*);", "size_t fwrite(const void*,size_t,size_t,FILE*);",
    "int fscanf(FILE*,const char*,...);", "int sscanf(const char*,const char*,...);", "int putchar(int);",
    "int puts(const char*);", "int feof(FILE*);", "int ferror(FILE*);", "void clearerr(FILE*);", "int fflush(FILE*);",
    "int fseek(FILE*,long,int);", "long ftell(FILE*);", "void rewind(FILE*);", "int remove(const char*);",
    "int rename(const char*,const char*);", "FILE* tmpfile(void);", "int ungetc(int,FILE*);", "void perror(const char*);",
    nullptr};
static const char* const stdlib_protos[] = {
    "double atof(const char*);", "int atoi(const char*);", "long atol(const char*);",
    "double strtod(const char*,char**);", "long strtol(const char*,char**,int);",
    "unsigned long strtoul(const char*,char**,int);", "int rand(void);", "void srand(unsigned);",
    "void* malloc(size_t);", "void* calloc(size_t,size_t);", "void* realloc(void*,size_t);", "void free(void*);",
    "void exit(int);", "int abs(int);", "long labs(long);", "char* getenv(const char*);", "int system(const char*);",
    "void qsort(void*,size_t,size_t,int(*)(const void*,const void*));",
    "void* bsearch(const void*,const void*,size_t,size_t,int(*)(const void*,const void*));", nullptr};
static const char* const string_protos[] = {
    "void* memcpy(void*,const void*,size_t);", "void* memmove(void*,const void*,size_t);",
    "int memcmp(const void*,const void*,size_t);", "void* memchr(const void*,int,size_t);",
    "void* memset(void*,int,size_t);", "char* strcat(char*,const char*);", "char* strncat(char*,const char*,size_t);",
    "char* strchr(const char*,int);", "int strcmp(const char*,const char*);",
    "int strncmp(const char*,const char*,size_t);", "int strcoll(const char*,const char*);",
    "char* strcpy(char*,const char*);", "char* strncpy(char*,const char*,size_t);", "char* strerror(int);",
    "size_t strlen(const char*);", "size_t strspn(const char*,const char*);", "size_t strcspn(const char*,const char*);",
    "char* strpbrk(const char*,const char*);", "char* strrchr(const char*,int);", "char* strstr(const char*,const char*);",
    "char* strtok(char*,const char*);", nullptr};
static const char* const time_protos[] = {
    "time_t time(time_t*);", "clock_t clock(void);", "double difftime(time_t,time_t);", "char* ctime(const time_t*);",
    "char* asctime(const struct tm*);", "struct tm* gmtime(const time_t*);", "struct tm* localtime(const time_t*);",
    "time_t mktime(struct tm*);", "size_t strftime(char*,size_t,const char*,const struct tm*);", nullptr};
static const char* const unistd_protos[] = {
    "unsigned sleep(unsigned);", "int usleep(unsigned);", "int getpid(void);", "char* getcwd(char*,size_t);",
    "int chdir(const char*);", "int access(const char*,int);", "int isatty(int);", nullptr};

const std_library* std_libraries()
{
    static const std_library libs[NUM_STD_LIBRARIES] = {
        {"ctype", ctype_protos},   {"math", math_protos}, {"stdio", stdio_protos},  {"stdlib", stdlib_protos},
        {"string", string_protos}, {"time", time_protos}, {"unistd", unistd_protos}};
    return libs;
}

// Types, constants and macros of the C library that scripts may use without
// "#include". FILE is opaque; struct tm has the C library's layout.
static const char* const prelude_head =
    "#undef linux\n#undef unix\n"
    "typedef unsigned long size_t;\ntypedef long time_t;\ntypedef long clock_t;\n"
    "typedef struct vuk__FILE FILE;\nextern FILE *stdin, *stdout, *stderr;\n"
    "struct tm { int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;"
    " long tm_gmtoff; const char *tm_zone; };\n"
    "#define NULL ((void*)0)\n#define EOF (-1)\n#define BUFSIZ 8192\n#define FILENAME_MAX 4096\n"
    "#define SEEK_SET 0\n#define SEEK_CUR 1\n#define SEEK_END 2\n"
    "#define RAND_MAX 2147483647\n#define EXIT_SUCCESS 0\n#define EXIT_FAILURE 1\n"
    "#define CLOCKS_PER_SEC 1000000l\n#define R_OK 4\n#define W_OK 2\n#define X_OK 1\n#define F_OK 0\n"
    "#define M_E 2.7182818284590452354\n#define M_PI 3.14159265358979323846\n"
    "#define M_SQRT2 1.41421356237309504880\n#define M_LN2 0.69314718055994530942\n"
    "#define M_LN10 2.30258509299404568402\n"
    "#define bool _Bool\n#define true 1\n#define false 0\n"
    "int vuk__line;\nint vuk__cline;\nconst char *vuk__fn;\n"
    "static long long vuk__u(double d) { return d < 0 || d >= 4294967296.0 ? 0 : (int)(unsigned)d; }\n"
    "#define VUK__CV(x) _Generic((x), double: vuk__u(x), float: vuk__u(x), default: (long long)(x))\n"
    "#define VUK__CAT(a, b) VUK__CAT_(a, b)\n#define VUK__CAT_(a, b) a##b\n";

// Optional numbers: up to this many arguments in all are counted (more than
// MAX_OPTIONAL_ARGS optional ones are refused by the function itself).
constexpr int MAX_MACRO_ARGS = 24;
constexpr int MAX_FIXED = 4;
// Arguments of a call of sscanf or fscanf whose arrays are noted.
constexpr int MAX_SCAN_ARGS = 64;
// What a call with fewer arguments than the fixed ones expands to: an
// undeclared name, which the compiler reports and the run turns into "too
// few arguments" with the function's name.
constexpr const char* TOO_FEW = "vuk__too_few_arguments_to_";

// The arrays named in the arguments of a library call, with their sizes:
// the call can then check its count against the array itself and not only
// against the frame holding it. Each call starts the list afresh; an
// argument is noted when its type is an array (it differs from the type of
// its value, a pointer).
static void add_array_notes(std::string& p)
{
    static_assert((HINT_SLOTS & (HINT_SLOTS - 1)) == 0, "the slots are taken in turn by a mask");
    const std::string n = std::to_string(HINT_SLOTS), mask = std::to_string(HINT_SLOTS - 1);
    p += "void *vuk__hp[" + n + "];\nunsigned long vuk__hn[" + n + "];\nint vuk__hk;\n";
    p += "#define VUK__H(a) ({ void *vuk__h = (void *)(a); if (!__builtin_types_compatible_p(__typeof__(a), "
         "__typeof__(0 ? (a) : (a)))) { vuk__hp[vuk__hk & " + mask + "] = vuk__h; vuk__hn[vuk__hk & " + mask +
         "] = sizeof(a); vuk__hk++; } vuk__h; })\n";
    p += "#define VUK__H1(a, ...) VUK__H(a), ##__VA_ARGS__\n";
    p += "#define VUK__H2(a, b, ...) a, VUK__H(b), ##__VA_ARGS__\n";
}

// name(...): one more than the number of its arguments (given a first 0),
// for up to most - 1 of them.
static void add_counter(std::string& p, const char* name, int most)
{
    char num[64];
    p += std::string("#define ") + name + "(...) " + name + "_(__VA_ARGS__";
    for (int i = most; i >= 1; --i) {
        snprintf(num, sizeof num, ", %d", i);
        p += num;
    }
    p += std::string(")\n#define ") + name + "_(";
    for (int i = 1; i <= most; ++i) {
        snprintf(num, sizeof num, "_%d, ", i);
        p += num;
    }
    p += "N, ...) N\n";
}

static void add_counting_macros(std::string& p)
{
    char num[64];
    add_counter(p, "VUK__N", MAX_MACRO_ARGS);
    // VUK__A<k>_<m>(name, ...): m - 1 arguments, the first k as written, the
    // others as ints; fewer than k name the shortage. VUK__P<k>_<m> the
    // same, with the first argument noted when it is an array.
    for (const char* family : {"A", "P"})
        for (int k = 1; k <= MAX_FIXED; ++k)
            for (int m = 1; m <= MAX_MACRO_ARGS; ++m) {
                int n = m - 1;
                snprintf(num, sizeof num, "#define VUK__%s%d_%d(name", family, k, m);
                p += num;
                if (n < k) {
                    p += std::string(", ...) ") + TOO_FEW + "##name\n";
                    continue;
                }
                for (int i = 1; i <= n; ++i) {
                    snprintf(num, sizeof num, ", a%d", i);
                    p += num;
                }
                p += ")";
                for (int i = 1; i <= n; ++i) {
                    const char* form = i > k ? "%sVUK__CV(a%d)" : i == 1 && *family == 'P' ? "%sVUK__H(a%d)" : "%sa%d";
                    snprintf(num, sizeof num, form, i > 1 ? ", " : " ", i);
                    p += num;
                }
                p += "\n";
            }
    // VUK__E_<m>(...): the m - 1 arguments, each noted when it is an array
    // (the scanning functions: a format may have many destinations)
    add_counter(p, "VUK__NS", MAX_SCAN_ARGS);
    for (int m = 1; m <= MAX_SCAN_ARGS; ++m) {
        snprintf(num, sizeof num, "#define VUK__E_%d(", m);
        p += num;
        for (int i = 1; i < m; ++i) {
            snprintf(num, sizeof num, i > 1 ? ", a%d" : "a%d", i);
            p += num;
        }
        p += ")";
        for (int i = 1; i < m; ++i) {
            snprintf(num, sizeof num, i > 1 ? ", VUK__H(a%d)" : " VUK__H(a%d)", i);
            p += num;
        }
        p += "\n";
    }
    p += "#define VUK__HN(...) VUK__CAT(VUK__E_, VUK__NS(0, ##__VA_ARGS__))(__VA_ARGS__)\n";
}

const char* too_few_marker() { return TOO_FEW; }

// The number of parameters a fixed declaration names ("(void)" none).
static int fixed_parameters(const char* proto)
{
    const char* open = strchr(proto, '(');
    const char* close = open ? strchr(open, ')') : nullptr;
    if (!open || !close) return 0;
    std::string list(open + 1, close);
    if (list.find_first_not_of(" ") == std::string::npos || list == "void") return 0;
    int n = 1;
    for (char c : list) n += c == ',';
    return n;
}

// VUK__F<p>_<m>(name): a function of p parameters called with m - 1
// arguments; fewer than p name the shortage (more are left to the compiler).
static void add_fixed_count_macros(std::string& p, int most)
{
    char num[64];
    for (int k = 1; k <= most; ++k)
        for (int m = 1; m <= MAX_MACRO_ARGS; ++m) {
            snprintf(num, sizeof num, "#define VUK__F%d_%d(name) ", k, m);
            p += num;
            p += m - 1 < k ? std::string("(0, ") + TOO_FEW + "##name)\n" : std::string("name\n");
        }
}

// The name of a declaration: the identifier before its '('.
static std::string proto_name(const char* proto)
{
    const char* paren = strchr(proto, '(');
    const char* end = paren;
    while (end > proto && end[-1] == ' ') --end;
    const char* start = end;
    while (start > proto && (isalnum(static_cast<unsigned char>(start[-1])) || start[-1] == '_')) --start;
    return std::string(start, end);
}

// The first parameter of a declaration is an array the function may fill: a
// pointer to anything but char (the char pointers of the library are texts
// it reads).
static bool fills_first(const char* proto)
{
    const char* open = strchr(proto, '(');
    if (!open) return false;
    std::string first(open + 1, open + strcspn(open + 1, ",)") + 1);
    size_t at = first.find_first_not_of(' ');
    if (at != std::string::npos && first.compare(at, 6, "const ") == 0) at += 6;
    return first.find('*') != std::string::npos && first.compare(at, 4, "char") != 0;
}

// The declaration of a numbers function as it is called: its count first.
static std::string counted_declaration(const char* proto, const std::string& name)
{
    std::string s(proto);
    size_t at = s.find(name + "(");
    if (at == std::string::npos) at = s.find(name + " (");
    size_t paren = s.find('(', at);
    return s.substr(0, at) + "vukx_" + name + "(int, " + s.substr(paren + 1);
}

static std::string build_prelude()
{
    std::string p = prelude_head;
    add_array_notes(p);
    add_counting_macros(p);
    int most = 0;
    for (int i = 0; i < num_xfunctions(); ++i)
        if (xfunctions()[i].varpart == xargs::fixed) most = std::max(most, fixed_parameters(xfunctions()[i].prototype));
    add_fixed_count_macros(p, most);
    for (int l = 0; l < NUM_STD_LIBRARIES; ++l)
        for (const char* const* q = std_libraries()[l].prototypes; *q; ++q) p += std::string(*q) + "\n";
    // the program's versions of these record the line (and name) of each call too
    for (const char* f : {"malloc", "calloc", "realloc", "free", "exit"})
        p += std::string("#define ") + f + "(...) (vuk__line = __LINE__, vuk__fn = \"" + f + "\", " + f +
             "(__VA_ARGS__))\n";
    // the checked writing functions keep their line apart: a fault or a stop
    // after them is placed at the last library call, as before
    for (const checked_write* f = checked_writes(); f->name; ++f) {
        const char* args = f->noted == noted_args::first    ? "VUK__H1(__VA_ARGS__)"
                           : f->noted == noted_args::second ? "VUK__H2(__VA_ARGS__)"
                                                            : "VUK__HN(__VA_ARGS__)";
        p += std::string("#define ") + f->name + "(...) (vuk__cline = __LINE__, vuk__hk = 0, " + f->name + "(" + args +
             "))\n";
    }
    const xfunction_rec* rows = xfunctions();
    for (int i = 0; i < num_xfunctions(); ++i) {
        const xfunction_rec& r = rows[i];
        std::string name = proto_name(r.prototype);
        // a function that fills its first argument has it noted when it is an array
        const bool fills = fills_first(r.prototype);
        const std::string start = "(vuk__line = __LINE__, vuk__fn = \"" + name + "\", vuk__hk = 0, ";
        const char* args = fills ? "VUK__H1(__VA_ARGS__)" : "__VA_ARGS__";
        if (r.varpart == xargs::numbers) {
            std::string k = std::to_string(r.nfixed);
            p += counted_declaration(r.prototype, name) + "\n";
            // VUK__N(0, ...) is one more than the number of arguments, also
            // for none
            p += "#define " + name + "(...) " + start + "vukx_" + name + "(VUK__N(0, ##__VA_ARGS__) - 1 - " + k +
                 ", VUK__CAT(VUK__" + (fills ? "P" : "A") + k + "_, VUK__N(0, ##__VA_ARGS__))(" + name +
                 ", ##__VA_ARGS__)))\n";
        } else if (r.varpart == xargs::fixed && fixed_parameters(r.prototype) > 0) {
            // a fixed call has few arguments: counting them is safe
            std::string k = std::to_string(fixed_parameters(r.prototype));
            p += std::string(r.prototype) + "\n";
            p += "#define " + name + "(...) " + start + "VUK__CAT(VUK__F" + k + "_, VUK__N(0, ##__VA_ARGS__))(" + name +
                 ")(" + args + "))\n";
        } else {
            p += std::string(r.prototype) + "\n";
            p += "#define " + name + "(...) " + start + name + "(" + args + "))\n";
        }
    }
    for (int i = 0; i < num_platform_vars(); ++i) {
        const platform_var_rec& v = platform_vars()[i];
        if (v.declared) p += std::string("const ") + v.ctype + " " + v.name + ";\n";
    }
    return p;
}

const std::string& script_prelude()
{
    static const std::string prelude = build_prelude();
    return prelude;
}
