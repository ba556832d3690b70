// cscript_args: every function of the C-script library called with bad
// arguments, each call in a run of its own, on a fixture of every data type.
//
//   cscript_args VUK_BINARY FIXTURE WORK_DIR [PART/PARTS] [-v]
//
// With PART/PARTS only the calls whose number leaves PART over PARTS run, in
// a session of their own (the parts run side by side; together they make
// the whole sweep).
//
// Each call starts from a valid one; one argument at a time is replaced: an
// int by values out of every range, an array the function reads or writes by
// a null pointer, a string literal, a block of one byte, a freed block and a
// place outside the script's memory, any other pointer or string by a null
// pointer; a function with optional numbers also gets sixteen of them. Every
// run must either run the call or end with a C-script error line that names
// the function and says what is wrong; nothing may crash, and no sanitizer
// may report anything. The fixture is read again after the calls of the
// functions that change what later runs see. With -v the calls that ran are
// listed with their answers.
//
// Exit status: 0 when every call was refused or ran as said, 1 otherwise, 2
// on a runner error.

#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The valid calls. Int literals are varied; so are the names of the arrays
// (read or written), the other pointers, and string literals.
const char* const CALLS = R"(
anc(0, 1)
blockend(1)
blocklist(L, 0)
blockstart(1)
bremlist(V, "")
charlist(B)
charsingp(0)
chkbreak()
collectable(V)
combine(L, "cb", 4, 2)
comnod(0, 1, 2)
contmins(0, 1)
contmaxs(0, 1, 0)
contmin(0, 1)
contmax(0, 9, 0)
contscale(0, 1.5)
cost(1, 0, 1)
dcomp("")
deslist(L, 0, 8)
discoeff("")
disptable(V, 3, "t")
distnode(0, 1, 2)
downlist(L, 0)
downstates(M, 0)
editcost(0, 1)
eqgroup(0, 9, 1)
eqtrees(0, 1)
error("x")
firstdes(0, 8)
fit(0, 1)
fixlik(0, V)
flipd(0, 1, 2)
freeall()
freetag(0)
freqlist(L, "")
freqdlist(L, "")
gcomp(0, 9, 1, 9)
getarep(0, 8)
gettree(L, 0)
getvardims("v")
gfreq(0, 9)
grouplist(L, 0, 9)
grpdist("")
grptogrp(L, 0, 1)
havetgp("first")
homo(0, 1)
implik(0)
impwtlist(V, 1)
intpol(V, 1.0)
isact(1)
isactax(1)
isadd(1)
isanc(0, 8, 1)
iscateg(0)
iscont(0)
isinagroup(0, "apes")
isinagroup(0, NULL, 1)
isinfo(1, 1)
isinhgroup(0, NULL, 0)
isinstring("abc", "b")
isintgroup(0, "first")
isintgroup(0, NULL, 0)
isintree(0, 1)
isinxgroup(0, "front")
isinxgroup(0, NULL, 0)
islmark(8)
ismono(0, 1, 2)
issank(1)
iterrecs(V, "cbd", 0, 1)
lastsibyl(0)
lastvardim(0)
length(0, 1)
lik(0)
lmdims(8)
lmfactor(8, 0)
lmmaxdist(8, 0)
lmnpoints(8)
lmscore(0, 8, 0)
lmwt(8, 0)
lmxcell(8, 0)
lmxcoord(8, 0, 0, 1)
lmycell(8, 0)
lmycoord(8, 0, 0, 1)
lmzcell(8, 0)
lmzcoord(8, 0, 0, 1)
matchtax(L, 0, 0, "")
maxstate(1)
Maxstate(1)
maxsteps(1, 0)
maxstepsact(1)
maxtrans("")
maxval(V, 3)
mdscaling(XY, 2, D, 3, NULL, 0)
meanval(V, 3)
minsteps(1)
minstepsact(1, 0)
mintrans("")
minval(V, 3)
mklik(0)
mono(0)
mplik(0)
name("taxon", 0)
nextdirent()
nnodes(0)
Nnodes(0)
nodfork(0, 8)
nstates(1)
namtonum("taxon", "Alpha", 1)
numbits(3)
numclads(6)
numdes(0, 8)
numhosts()
nummissing(0)
prepdir("nothing*")
progress(0, 10, "x")
randomlist(L, 5, 1)
repspoly(L, 0, 8)
rfdist("")
rrfdist("")
rfdistp("")
rrfdistp("")
score(0, 1)
setats(M, 10, 8)
settree(L, 0)
simgroup(0, 9, 1)
simplik(0)
sister(0, 1, 1)
smplik(0)
softfit(0, 1)
softhomo(0, 1)
softlength(0, 1)
softscore(0, 1)
sortlist(L, V, 3)
splitgroup(L, 0, 9, 1, 0.5)
sprdiff(0, 1, 1, 1)
sprsim(0, 1, 1, 1)
statediff(1, 2, 1)
states(L, 0, 1, 1)
stddev(V, 3)
stringsim("abc", "abd")
swaptree("cb3", 0, 1)
symcoeff("")
tagmem()
tagset(0, "x")
tagtree(0)
taxingp(1)
taxlist(B, 0)
vuk("quote x")
taxinblock(0, 1)
tnodes(0)
vuklog(stdout, "x")
vukprintf("x")
travtree("up", "cb", 0, 8)
treesingp(0)
tsize(0)
treelist(B)
uplist(L, 0, 8, 1)
vardec("w", 2)
vardel("w")
varget(V, "v", 1)
varset(V, "v", 1)
weight(1)
whomo(1)
xval("1 + %d", 1)
)";

// What each function answers: printed for a call that runs.
const std::set<std::string> VOID = {"chkbreak", "collectable", "disptable", "freeall", "freetag", "iterrecs",
                                    "progress", "randomlist", "setats", "sortlist", "vardec", "vardel", "varget",
                                    "varset"};
const std::set<std::string> TEXT = {"name", "nextdirent"};
// Functions with optional numbers (a 16th is refused).
const std::set<std::string> COUNTED = {
    "contmins", "contmaxs", "contmin", "contmax", "downlist", "downstates", "editcost", "fit", "flipd", "gettree",
    "homo", "impwtlist", "isinagroup", "isinfo", "isinhgroup", "isintgroup", "isinxgroup", "iterrecs", "length",
    "lmscore", "maxsteps", "maxstepsact", "minsteps", "minstepsact", "name", "namtonum", "randomlist", "score",
    "settree", "sister", "softfit", "softhomo", "softlength", "softscore", "statediff", "states", "swaptree",
    "taxlist", "travtree", "uplist", "vardec", "varget", "varset", "combine", "comnod", "ismono", "disptable"};
// Functions that change what the next runs see: the fixture is read again after them.
const std::set<std::string> CHANGING = {"setats", "settree",  "tagset",     "tagtree",  "vardec",   "vardel",
                                        "varset", "vuk",      "swaptree",   "progress", "mklik",    "collectable",
                                        "bremlist", "freqlist", "freqdlist", "matchtax"};
const std::set<std::string> ARRAYS = {"L", "V", "M", "XY", "B", "D"};
const std::set<std::string> POINTERS = {"stdout"};

const std::vector<std::string> BAD_INTS = {"-1", "2147483647", "(-2147483647 - 1)", "1000000000", "65536"};
const std::vector<std::string> BAD_ARRAYS = {"NULL", "(void *)\"ab\"", "(void *)TINY", "(void *)FREED",
                                             "(void *)(B + 400000)"};

const char* const PREAMBLE =
    "int L[4096]; double V[4096]; char B[4096]; int R[16][64], *M[16];\n"
    "double DR[16][64], *D[16], X[64], Y[64], *XY[2]; char *TINY, *FREED;\n"
    "int cb(int n) { return 0; } int cb3(int a, int b, int c) { return 0; } int cbd(double s) { return 0; }\n"
    "int main() { int i; for (i = 0; i < 16; i++) { M[i] = R[i]; D[i] = DR[i]; }\n"
    "XY[0] = X; XY[1] = Y; TINY = malloc(1); FREED = malloc(64); free(FREED);\n";

struct sweep_case {
    std::string name, call;
};

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The top-level arguments of a call's text.
std::vector<std::string> split_args(const std::string& text)
{
    std::vector<std::string> args;
    std::string cur;
    int depth = 0;
    bool quote = false;
    for (char ch : text) {
        if (quote) {
            cur += ch;
            if (ch == '"') quote = false;
            continue;
        }
        if (ch == '"') quote = true;
        else if (ch == '(' || ch == '[') ++depth;
        else if (ch == ')' || ch == ']') --depth;
        if (ch == ',' && depth == 0) {
            args.push_back(trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!trim(cur).empty()) args.push_back(trim(cur));
    return args;
}

std::string join_call(const std::string& name, const std::vector<std::string>& args)
{
    std::string s = name + "(";
    for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + args[i];
    return s + ")";
}

void add_variants(const std::string& call, std::vector<sweep_case>& out)
{
    size_t paren = call.find('(');
    std::string name = call.substr(0, paren);
    std::vector<std::string> args = split_args(call.substr(paren + 1, call.size() - paren - 2));
    static const std::regex integer("-?[0-9]+");
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::vector<std::string> bad;
        if (std::regex_match(a, integer)) bad = BAD_INTS;
        else if (ARRAYS.count(a)) bad = BAD_ARRAYS;
        else if (POINTERS.count(a) || a[0] == '"') bad = {"NULL"};
        for (const std::string& b : bad) {
            std::vector<std::string> v = args;
            v[i] = b;
            out.push_back({name, join_call(name, v)});
        }
    }
    if (COUNTED.count(name)) {
        std::vector<std::string> v = args;
        v.insert(v.end(), 16, "1");
        out.push_back({name, join_call(name, v)});
    }
}

std::string run_text(const sweep_case& c)
{
    std::string show;
    if (VOID.count(c.name)) show = c.call + "; vukprintf(\"NOT REFUSED\\n\");";
    else if (TEXT.count(c.name)) show = "vukprintf(\"NOT REFUSED %s\\n\", " + c.call + " ? \"text\" : \"null\");";
    else show = "vukprintf(\"NOT REFUSED %.17g\\n\", (double)(" + c.call + "));";
    return std::string("runc !\n") + PREAMBLE + show + "\nreturn 0; }\n!";
}

// Runs vuk in dir with input on its standard input and both outputs into
// output; its exit status, or -1 when it had to be stopped.
int run_vuk(const std::string& vuk, const fs::path& dir, const fs::path& input, const fs::path& output, int seconds)
{
    pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in = open(input.c_str(), O_RDONLY);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
        execl(vuk.c_str(), vuk.c_str(), ";", static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: cscript_args VUK_BINARY FIXTURE WORK_DIR [PART/PARTS] [-v]\n";
    if (argc < 4) {
        std::cerr << usage;
        return 2;
    }
    const std::string vuk = fs::absolute(argv[1]).string();
    const fs::path fixture = argv[2], work = argv[3];
    bool verbose = false;
    size_t part = 0, parts = 1;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        unsigned long k = 0, n = 0;
        char end = 0;
        if (a == "-v") {
            verbose = true;
        } else if (sscanf(a.c_str(), "%lu/%lu%c", &k, &n, &end) == 2 && n > 0 && k < n) {
            part = k;
            parts = n;
        } else {
            std::cerr << usage;
            return 2;
        }
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    fs::copy_file(fixture, work / "fixture.vuk", fs::copy_options::overwrite_existing);
    std::vector<sweep_case> all, cases;
    std::istringstream lines(CALLS);
    for (std::string line; std::getline(lines, line);)
        if (!trim(line).empty()) add_variants(trim(line), all);
    for (size_t k = part; k < all.size(); k += parts) cases.push_back(all[k]);
    {
        std::ofstream text(work / "sweep.vuk");
        text << "macro=;\nreport-;\nprocedure fixture.vuk;\nvar: v[3];\n";
        for (size_t k = 0; k < cases.size(); ++k) {
            text << "quote SWEEP " << k << ";\n" << run_text(cases[k]) << "\n";
            if (CHANGING.count(cases[k].name)) text << "procedure fixture.vuk;\n";
        }
        text << "quote SWEEP END;\n";
    }
    int status = run_vuk(vuk, work, work / "sweep.vuk", work / "sweep.out", 1500);
    std::ifstream in(work / "sweep.out", std::ios::binary);
    std::map<std::string, std::vector<std::string>> pieces;
    std::vector<std::string>* piece = nullptr;
    static const std::regex marker("^SWEEP (\\S+) *$");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, marker)) {
            piece = &pieces[m[1]];
            continue;
        }
        if (piece) piece->push_back(line);
    }
    static const std::regex error_line("^C-script '[^']*'(?: \\([0-9]+\\))?: (.*)$");
    std::vector<std::string> failures;
    int refused = 0, ran = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        const sweep_case& c = cases[k];
        auto found = pieces.find(std::to_string(k));
        if (found == pieces.end()) {
            failures.push_back(c.call + ": no output (the program ended before it)");
            continue;
        }
        std::vector<std::string> messages;
        std::string answer;
        bool sanitizer = false, answered = false;
        for (const std::string& line : found->second) {
            std::smatch m;
            if (std::regex_match(line, m, error_line)) messages.push_back(m[1]);
            if (line.rfind("NOT REFUSED", 0) == 0) answered = true, answer = line.substr(11);
            if (line.find("runtime error") != std::string::npos || line.find("Sanitizer") != std::string::npos)
                sanitizer = true;
        }
        if (sanitizer) {
            failures.push_back(c.call + ": sanitizer report");
            continue;
        }
        if (answered && messages.empty()) {
            ++ran;
            if (verbose) std::cout << "ran: " << c.call << answer << "\n";
            continue;
        }
        if (messages.size() != 1) {
            failures.push_back(c.call + ": " + std::to_string(messages.size()) + " error lines");
            continue;
        }
        std::string message = trim(messages[0]);
        const std::string head = c.name + ": ";
        bool named = message.rfind(head, 0) == 0 && !trim(message.substr(head.size())).empty();
        if (!named && message.find(c.name + "(") == std::string::npos) {
            failures.push_back(c.call + ": the error line does not name the function and the fault: \"" + message +
                               "\"");
            continue;
        }
        ++refused;
    }
    if (!pieces.count("END")) failures.push_back("the sweep did not reach its end");
    if (status != 0) failures.push_back("exit status " + std::to_string(status));
    std::cout << cases.size() << " calls with bad arguments: " << refused << " refused, " << ran << " ran, "
              << failures.size() << " failed\n";
    for (const std::string& f : failures) std::cout << "FAIL: " << f << "\n";
    return failures.empty() ? 0 : 1;
}
