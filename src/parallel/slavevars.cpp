// The scripting commands "slaveget" and "slaveset": a master script reads
// variables of its running tasks (optionally combining the tasks' values with
// an array operator) and runs assignments in them. Both sides live here: the
// master reads the command, sends control word 11 or 10 and waits for the
// answers (tag 13); the task finds the variable asked for, checks its shape
// against what the master expects, and answers, or runs the assignment as a
// "set" of its own. A task that is gone is no longer waited for.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/reader.h"
#include "script/set.h"
#include "script/vars.h"
#include "script/arrayops.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

constexpr size_t TEXT_MAX = 8000;         // characters of a "slaveset" text
// The task accepts 16 characters more than this, which leaves room for the closing quote, the " ;
// " and the final zero that are added after the length checks.
constexpr size_t REF_MAX = 490;           // characters of the variable asked for

namespace {

// The subscripts of one element while the remaining dimensions are walked.
struct var_walk {
    // The cell that stands for the variable; its number of dimensions and their sizes are looked
    // up with it.
    int base = 0;
    int total = 0;                        // dimensions of the variable
    // The caller fills in the leading subscripts, and each() overwrites those from its starting
    // dimension on.
    int subs[MAXDIMS] = {};
    // Calls f once for each element, the last subscript running fastest: with sizes 2 and 3 left
    // it goes 0 0, 0 1, 0 2, 1 0 and so on. When no dimension is left f runs once, for the single
    // cell. The task sends its values in this order and the master stores them in it, so they
    // travel without subscripts.
    template <class F> void each(int dim, F f)
    {
        if (dim >= total) {
            f();
            return;
        }
        int size = var_sizes(base)[dim];
        for (int i = 0; i < size; ++i) {
            subs[dim] = i;
            each(dim + 1, f);
        }
    }
};

// "[J T]": the job's record and the task (-1: all of them).
parallel_job_rec& slave_job_and_task(int& task, bool one_means_task0)
{
    // An empty pair of brackets after the job leaves the task at -1, meaning all tasks. A task
    // number must lie between 0 and job.tasks - 1.
    if (gtnb() != '[') errmsg("Expected opening brackets");
    parallel_job_rec& job = joblist[get_a_job_num()];
    task = -1;
    if (peep() != ']') {
        task = gtnu();
        if (task < 0 || task >= job.tasks) myerr("P-VUK: no task %i in job %s", task, job.name);
    }
    matchbra();
    // With one task there is nothing to combine or to spread over a dimension, so slaveget treats
    // the request as one for task 0 and the target needs no extra dimension.
    if (task < 0 && one_means_task0 && job.tasks == 1) task = 0;
    return job;
}

// The message must already be packed; this decides only whether it goes to one task or to the
// whole job.
void send_to(const parallel_job_rec& job, int task, int tag)
{
    if (task < 0) pvm_transport->mcast(job.tids, job.tasks, tag);
    else pvm_transport->send(job.tids[task], tag);
}

void name_of(int cell, std::string& out)
{
    if (usvarname && usvarname[cell]) out += usvarname[cell];
    else out += pfmt("%i", cell);
}

// A variable reference as messages write it: name or number, then "[ i j]".
std::string spewvar(int cell, int first, int last, const int* subs)
{
    // The subscripts from first up to last - 1 are shown: a nameless cell 12 with subscripts 3 and
    // 4 gives "12[ 3 4]", and an empty range gives just the name or number.
    std::string s;
    name_of(cell, s);
    if (last > first) {
        s += "[";
        for (int i = first; i < last; ++i) s += pfmt(" %i", subs[i]);
        s += "]";
    }
    return s;
}

// Each operator has a bit of its own in the low 16, which is the part handed on in daopis. The
// colon is the sum (4) with OP_AVERAGE added, since an average is built as a sum and divided at
// the end.
int operator_code(int c)
{
    switch (c) {
    case '*': return 1;
    case '/': return 2;
    case '+': return 4;
    case '-': return 8;
    case '&': return 16;
    case '|': return 32;
    case '>': return 64;
    case '<': return 128;
    case '^': return 256;
    case ':': return 0x20004;
    default: return -1;
    }
}

constexpr int OP_KEEP = 0x10000;          // "+=" and the like: the old values take part
// Marks the sum that is divided by the number of answers once the waiting is over.
constexpr int OP_AVERAGE = 0x20000;

// The operator after the target, or -1.
int read_operator()
{
    int c = peep();
    // The test for 0 is needed because strchr also finds the zero that ends the string.
    if (!c || !strchr("!&*+-/:<=>?^|", c)) return -1;
    gtnb();
    int d = gtch();
    // These two must be doubled: "==" gives 1024 and "!=" gives 2048, while a single one is an
    // error.
    if (c == '=' || c == '!') {
        if (d != '=') myerr("Invalid operator: =%c", d);
        return c == '=' ? 1024 : 2048;
    }
    if (c == '?') {
        if (d != '>' && d != '<') myerr("Invalid operator (?%c)", d);
        int e = gtch();
        if (e == '=') return d == '>' ? 0x4000 : 0x8000;
        // The character after "?>" or "?<" was read only to look for "="; as it belongs to what
        // follows, it is put back.
        ungtch();
        return d == '>' ? 4096 : 8192;
    }
    int code = operator_code(c);
    // "+=" gives 4 with OP_KEEP added. The colon, "<" and ">" refuse a following "=".
    if (d == '=') {
        if (c == ':' || c == '<' || c == '>') myerr("Invalid operator (%c=)", c);
        code |= OP_KEEP;
    } else {
        ungtch();
    }
    return code;
}

// The identity of the operator, or none (nan: the old values take part).
bool identity_of(int code, double& v)
{
    if (code & OP_KEEP) return false;
    // Products and quotients start from 1, sums, differences and the two bitwise operators "|" and
    // "^" from 0, and "&" from 1073741823, which is 2^30 - 1 with its thirty bits set. The colon
    // contains the bit of the sum and so starts from 0. For the others no starting value exists
    // and false is returned.
    if (code & (1 | 2)) v = 1;
    else if (code & (4 | 8 | 32 | 256)) v = 0;
    else if (code & 16) v = 1073741823;
    else return false;
    return true;
}

// The variable asked for in the tasks, as the request text (without " ; ").
std::string read_source_text(bool& quoted)
{
    std::string text;
    quoted = false;
    // Quotes must arrive as plain characters here, because they are part of the reference being
    // copied. The setting is put back on leaving, also after an error.
    keep_setting<int> raw(ignore_quotes, 1);
    gtnb();
    ungtch();
    int c = peep();
    int quote = 0;
    if (isdigit(c)) {
        int n = imacnu();
        // A variable given by number is evaluated here in the master and sent as digits; it must
        // lie between 0 and Maxvars - 1.
        if (n < 0 || n >= Maxvars) errmsg("Only", intvert(Maxvars), "variables available");
        text = pfmt("%i", n);
    } else {
        if (c == '\'' || c == '"') {
            quote = clean_gtch();
            quoted = true;
            // Either kind of quote is sent as a double quote; the closing one, added at the end,
            // must match the kind that was opened.
            text.assign(1, '"');
        }
        for (;;) {
            int ch = clean_gtch();
            // A name ends at a blank, at one of these characters or at the length limit, and the
            // character that ended it is put back for the code below.
            if (ch <= ' ' || strchr("!\"&'()*+,-./;<=>@[]{|}", ch) || text.size() >= REF_MAX) {
                ungtch();
                break;
            }
            text += static_cast<char>(ch);
        }
    }
    int next = peep();
    if (next == '[') {
        gtnb();
        text += '[';
        // The subscripts are copied as text, so the task works them out itself. At an apostrophe
        // the character is put back and read again through gtch, with this setting on, instead of
        // being copied raw.
        keep_setting<int> master_values(reading_parallel_insts, 1);
        for (;;) {
            int ch = clean_gtch();
            if (ch == '\'') {
                ungtch();
                ch = gtch();
            }
            if (ch <= 0 || ch == ';') errmsg("Need closing brackets");
            if (text.size() >= REF_MAX) errmsg("P-VUK: the variable to get is too long");
            text += static_cast<char>(ch);
            if (ch == ']') break;
        }
    }
    if (quote) {
        if (clean_gtch() != quote) errmsg("Unbalanced quotes in expression");
        text += "\"";
    }
    return text;
}

} // namespace

// --- the master ------------------------------------------------------------------------------

static void dotheslaveget()
{
    int task;
    parallel_job_rec& job = slave_job_and_task(task, true);
    gtnb();
    ungtch();
    if (peep() == '=') gtnb();
    if (peep() == ';') return;
    var_ref_rec target;
    read_var_ref(target);
    int g = numdims;
    var_walk walk;
    walk.base = target.base;
    walk.total = var_ndims(target.base);
    // The subscripts given for the target are copied at once, since dimis and numdims are shared
    // with the parser and a later reference would overwrite them.
    for (int i = 0; i < g && i < MAXDIMS; ++i) walk.subs[i] = dimis[i];
    int code;
    {
        keep_setting<int> raw(ignore_quotes, 1);
        code = read_operator();
    }
    if (task >= 0 && code >= 0 && (code & OP_AVERAGE))
        errmsg("When retrieving from a single task, cannot use \":\" operator");
    if (peep() == '=') gtnb();
    if (peep() == ';') errmsg("Slaveget requires the variable to get");
    bool quoted;
    std::string source = read_source_text(quoted) + " ; ";
    int left = walk.total - g;
    // For all tasks without an operator, the first open dimension of the target is indexed by task
    // number. With sizes 4 and 10, no subscript given and 4 tasks, task k fills row k and the
    // tasks are told to expect one dimension of 10. That dimension must be at least as large as
    // the number of tasks.
    bool slices = task < 0 && code < 0;
    if (slices) {
        if (left < 1 || var_sizes(walk.base)[g] < job.tasks) {
            joinem("Var. ", spewvar(walk.base, 0, g, walk.subs));
            joinem(pfmt(quoted ? " can't hold values from %i slaves" : " can't hold arrays from %i slaves", job.tasks));
            newln();
            errmsg();
        }
    } else if (quoted && left) {
        joinem("Var. ", spewvar(walk.base, 0, g, walk.subs), " can't be set to an individual value");
        newln();
        errmsg();
    }
    // In slices the dimension that holds the task number is the master's own, so it is left out of
    // the shape sent to the tasks.
    int from = slices ? g + 1 : g;
    std::vector<int> sizes;
    for (int d = from; d < walk.total; ++d) sizes.push_back(var_sizes(walk.base)[d]);
    // The task unpacks in this order: the word, the length with the final zero, the text, the
    // number of dimensions, then their sizes if there are some.
    pvm_transport->initsend(EncodType);
    pk_int(cw_get_var);
    pk_int(static_cast<int>(source.size()) + 1);
    pk_bytes(source.c_str(), static_cast<int>(source.size()) + 1);
    pk_int(static_cast<int>(sizes.size()));
    if (!sizes.empty()) pk_ints(sizes.data(), static_cast<int>(sizes.size()));
    send_to(job, task, tag_control);
    joinem(pfmt("Copying from %s (task", job.name));
    if (task < 0) tojoin(pfmt("s 0-%i) to var. ", job.tasks - 1));
    else tojoin(pfmt(" %i) to var. ", task));
    std::string name;
    name_of(walk.base, name);
    tojoin(name.c_str());
    newln();
    if (!inbground) set_getkey(1);
    // While these settings hold, set_one_cell_in_array combines a new value with the one in the
    // cell. They are put back when the method ends, also after an error.
    keep_setting<int> op(daopis, code >= 0 ? (code & 0xffff) : 0);
    keep_setting<operate_fn> how(operate_on, code >= 0 ? array_operation : nullptr);
    // the cells of one task's answer: its slice, or the whole target
    auto each_cell = [&](int k, auto f) {
        var_walk w = walk;
        if (slices) w.subs[g] = k;
        w.each(from, [&] { f(w); });
    };
    double identity;
    // The target first gets the identity by a plain store, so that its old contents do not count:
    // answers of 3 and 5 under "+" give 0 + 3 + 5 = 8. With "+=" and an old value of 10 nothing is
    // written here, and the result is 18.
    if (code >= 0 && identity_of(code, identity)) {
        keep_setting<int> plain(daopis, 0);
        each_cell(0, [&](var_walk& w) { set_one_cell_in_array(w.base, w.subs, w.total, identity); });
    }
    int first = task < 0 ? 0 : task, last = task < 0 ? job.tasks : task + 1;
    // 0 means still waited for, 1 stored, and 255 given up, be it for a lost task, a refusal or a
    // malformed answer.
    std::vector<unsigned char> received(static_cast<size_t>(job.tasks), 0);
    int answered = 0, empty = 0, extra = -1;
    double start;
    timeset(&start);
    for (;;) {
        int waiting = 0;
        for (int k = first; k < last; ++k) {
            if (received[static_cast<size_t>(k)]) continue;
            int tid = job.tids[k];
            if (pvm_transport->probe(tid, tag_user_var) <= 0) {
                // A task may send its answer and end between the first probe and the status check,
                // so a task that is gone is probed once more before it is given up.
                if (pvm_transport->pstat(tid) != 0 && pvm_transport->probe(tid, tag_user_var) <= 0) received[static_cast<size_t>(k)] = 255;
                else ++waiting;
                continue;
            }
            pvm_transport->recv(tid, tag_user_var);
            msg_in in;
            try {
                int status = in.get_count(0, 1, "the status of the answer");
                if (!status) {
                    spewem(pfmt("P-VUK: slaveget: syntax error in task %i", k));
                    received[static_cast<size_t>(k)] = 255;
                    continue;
                }
                // The values are read completely before one is stored. An answer that is too short
                // raises the error during reading and leaves the cells as they were.
                std::vector<double> values;
                each_cell(k, [&](var_walk&) { values.push_back(in.get_double()); });
                size_t i = 0;
                each_cell(k, [&](var_walk& w) { set_one_cell_in_array(w.base, w.subs, w.total, values[i++]); });
                received[static_cast<size_t>(k)] = 1;
                ++answered;
            } catch (bad_message& e) {
                spewem(pfmt("P-VUK: slaveget: the answer of task %i was refused (%s)", k, e.what));
                received[static_cast<size_t>(k)] = 255;
            }
        }
        if (!waiting) break;
        // When the time is up extra becomes 1 and the tasks are looked at twice more, with one
        // sleep in between, before the wait ends. With giveuptime 0 there is no such limit.
        if (extra >= 0 && --extra < 0) break;
        if (extra < 0 && giveuptime && lapsed(start) > giveuptime) {
            extra = 1;
            continue;
        }
        if (inbground && have_some_intrupt()) break;
        if (!inbground && breakable && poll_key("\033.") && sure_you_want_stop()) break;
        ++empty;
        usleep(empty <= 20 ? 100000 : empty <= 80 ? 300000 : 1000000);
    }
    // Without an operator, the cells of a task whose answer was not stored are set to -1. With an
    // operator over all tasks the cells are shared, so they keep what the other answers gave.
    if (code < 0 || task >= 0) {
        for (int k = first; k < last; ++k)
            if (received[static_cast<size_t>(k)] != 1) each_cell(k, [&](var_walk& w) { set_one_cell_in_array(w.base, w.subs, w.total, -1.0); });
    }
    // Divides by the answers that were stored, not by the number of tasks: if 2 of 3 tasks
    // answered with a sum of 14, the cell becomes 7. The store must be plain, hence daopis 0 for
    // this block.
    if (code >= 0 && (code & OP_AVERAGE) && answered) {
        keep_setting<int> plain(daopis, 0);
        each_cell(0, [&](var_walk& w) {
            set_one_cell_in_array(w.base, w.subs, w.total, give_one_cell_in_array(w.base, w.subs, w.total) / answered);
        });
    }
    if (!inbground) set_getkey(0);
}

void slavegetcom()
{
    // The command has to be written in full, with macros enabled and protection mode 2, before
    // anything is read or sent; slaveset asks for the same.
    if (strcmp(cmdname, "slaveget")) errmsg("Command slaveget can't be truncated");
    if (!domacros) errmsg(cmdname, "legal only when macros are enabled");
    if (macprotmod != 2) errmsg("P-VUK: slaveget requires protection mode 2");
    notime();
    dotheslaveget();
}

// The text of "slaveset" up to and including its ';' ("" when ';' comes first).
static std::string rd_condstring()
{
    gtnb();
    ungtch();
    std::string text;
    if (peep() == ';') {
        gtnb();
        return text;
    }
    // Stays on while the text is copied. As in read_source_text, an apostrophe is put back and
    // read again through gtch, while the rest is copied raw for the task to work out.
    keep_setting<int> master_values(reading_parallel_insts, 1);
    // Starts as a character that is not blank, so the test for repeated blanks has something to
    // compare with at the first one.
    int prev = 'x';
    for (;;) {
        int c = clean_gtch();
        if (c == '\'') {
            ungtch();
            c = gtch();
        }
        if (c <= 0 && end_of_input()) errmsg("P-VUK: \"slaveset\" must end with ';'");
        bool blank = c <= ' ';
        // A run of blanks, line ends included, shrinks to one space, so "a", three blanks and "b;"
        // are sent as "a b;".
        if (!(blank && prev <= ' ')) text += static_cast<char>(blank ? ' ' : c);
        prev = c;
        // Checked before the semicolon ends the loop, so the longest text that gets through has
        // 7999 characters, its semicolon included.
        if (text.size() >= TEXT_MAX) errmsg("P-VUK: condition is too long (max.: 8000 characters)");
        if (c == ';') return text;
    }
}

void slavesetcom()
{
    if (strcmp(cmdname, "slaveset")) errmsg("Command slaveset can't be truncated");
    if (!domacros) errmsg(cmdname, "legal only when macros are enabled");
    if (macprotmod != 2) errmsg("P-VUK: slaveset requires protection mode 2");
    notime();
    int task;
    parallel_job_rec& job = slave_job_and_task(task, false);
    std::string text = rd_condstring();
    // A bare semicolon sends nothing. Otherwise the text goes out and the master carries on
    // without waiting, since the task sends no answer to an assignment.
    if (text.empty()) return;
    pvm_transport->initsend(EncodType);
    pk_int(cw_set_vars);
    pk_text(text.c_str(), static_cast<int>(text.size()));
    send_to(job, task, tag_control);
}

// --- the task --------------------------------------------------------------------------------

// Runs text as the arguments of "set".
static void sethere(const char* text)
{
    // Makes the text the parser's input until closetmpproc. Both ways out of this method must
    // close it, or the task would go on reading from the text instead of its instructions.
    auto_local_parser(text);
    // The name is copied because cmdname is a buffer that is overwritten below. It is written back
    // on both ways out, so the interrupted command finds its own name again.
    std::string name_was = cmdname;
    keep_setting<const char*> command(current_command, "set");
    snprintf(cmdname, sizeof cmdname, "set");
    try {
        setcom();
    } catch (...) {
        closetmpproc();
        snprintf(cmdname, sizeof cmdname, "%s", name_was.c_str());
        throw;
    }
    closetmpproc();
    snprintf(cmdname, sizeof cmdname, "%s", name_was.c_str());
}

static void setvar_from_master(msg_in& in)
{
    char text[TEXT_MAX + 8];
    in.get_text(text, sizeof text - 4, "the assignment");
    // The text is taken from the message first; with macros disabled it is then dropped without a
    // word to the parent.
    if (!domacros) return;
    sethere(text);
}

// Sends a bare status. With 0 no values follow, and the master stops waiting for this task.
static void answer_status(int ok)
{
    pvm_transport->initsend(EncodType);
    pk_int(ok);
    pvm_transport->send(mydadid, tag_user_var);
}

static void send_uservar_to_parent(msg_in& in)
{
    int n = in.get_count(1, static_cast<int>(REF_MAX) + 16, "the variable asked for");
    // One more zero than the message brings, so the parser finds an end even when the text arrives
    // without one.
    std::vector<char> text(static_cast<size_t>(n) + 1, 0);
    in.get_bytes(text.data(), n);
    text[static_cast<size_t>(n)] = 0;
    // 0 dimensions means that the master expects a single value.
    int m = in.get_count(0, MAXDIMS, "the dimensions expected");
    int expected[MAXDIMS] = {};
    if (m) in.get_ints(expected, m);
    if (!domacros) {
        answer_status(0);
        return;
    }
    var_walk walk;
    int given;
    auto_local_parser(text.data());
    try {
        var_ref_rec r;
        read_var_ref(r);
        walk.base = r.base;
        given = numdims;
    } catch (...) {
        closetmpproc();
        // The refusal goes out before the error is passed on, because the master is waiting for
        // this task; after the throw nothing here could answer it.
        answer_status(0);
        throw;
    }
    closetmpproc();
    walk.total = var_ndims(walk.base);
    for (int i = 0; i < given && i < MAXDIMS; ++i) walk.subs[i] = dimis[i];
    int left = walk.total - given;
    // The dimensions left open by the reference must match in number what the master expects. If
    // it expects one and the variable has two, a reference with one subscript fits and one without
    // subscripts is refused.
    if (left != m) {
        answer_status(0);
        joinem(pfmt("P-VUK: parent expects %i dimensions back, var. ", m), spewvar(walk.base, 0, given, walk.subs),
               pfmt(" has %i dimensions left", left));
        newln();
        errmsg();
    }
    for (int d = 0; d < m; ++d) {
        // Then the sizes must match one by one, because the values carry no subscripts and a
        // different shape would put them into the wrong cells.
        if (var_sizes(walk.base)[given + d] == expected[d]) continue;
        answer_status(0);
        joinem("P-VUK: parent expects back ");
        if (!m) tojoin("single value, ");
        else {
            tojoin("[");
            for (int i = 0; i < m; ++i) tojoin(pfmt(" %i", expected[i]));
            tojoin("], ");
        }
        std::string name;
        name_of(walk.base, name);
        tojoin(name.c_str());
        tojoin(" has [");
        for (int i = 0; i < left; ++i) tojoin(pfmt(" %i", var_sizes(walk.base)[given + i]));
        tojoin("] left");
        newln();
        errmsg();
    }
    pvm_transport->initsend(EncodType);
    // Status 1 and the values travel in one message, the values in the order of each(); without
    // open dimensions that is one value.
    pk_int(1);
    walk.each(given, [&] { pk_double(give_one_cell_in_array(walk.base, walk.subs, walk.total)); });
    pvm_transport->send(mydadid, tag_user_var);
}

// Installs the task's two answers. Before this call the words that ask for them reach the empty
// functions in slave.cpp and have no effect.
void slavevars_startup()
{
    answer_set_vars = setvar_from_master;
    answer_get_var = send_uservar_to_parent;
}
