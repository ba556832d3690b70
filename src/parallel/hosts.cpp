// The hosts of the virtual machine: reading the configuration when the
// parallel mode is entered (this process's host first), the host list of
// "dido hosts", host lists with per-host task counts, host groups carried over
// by name when the machine changes, and pausing every task of chosen hosts.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "data/groupcmds.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Keeps hostsinfo, a private copy of the transport's host table, and puts it into a fixed order: a
// process that is no slave has its own host at 0, a slave has the master's host at 0.
// enter_parallel_mode refreshes the table and may be called again at any time, so a host index
// holds only until the next call. Group bits are stored by index, which is why chk_hostgroups runs
// before and after each refresh and moves them by host name. The list readers and the pausing of
// tasks work on the table as it stands and expect it to be filled already.
static void swap_hostseq(int a, int b)
{
    if (a == b || a < 0 || b < 0) return;
    pvm_host_rec t = hostsinfo[a];
    hostsinfo[a] = hostsinfo[b];
    hostsinfo[b] = t;
}

// Asks the transport for the tid of the task's host and looks that up in hostsinfo. A result of -1
// covers both a tid the transport rejects and a host that is not in the table, so callers test for
// it before indexing.
int host_of_task(int tid)
{
    int host = pvm_transport->tidtohost(tid);
    for (int h = 0; h < numhosts; ++h)
        if (hostsinfo[h].tid == host) return h;
    return -1;
}

static void store_host_names()
{
    if (!cluhosnams) return;
    for (int h = 0; h < numhosts && h < MAXHOSTGROUPHOSTS; ++h) {
        // strncpy writes no ending zero when the name fills the field, hence the explicit one on
        // the next line.
        strncpy(cluhosnams[h], hostsinfo[h].name, static_cast<size_t>(Namesize) - 1);
        cluhosnams[h][Namesize - 1] = 0;
    }
}

// Host groups follow their hosts by name when the table is read anew.
static void chk_hostgroups(int when)
{
    if (!hostgroup || !cluhosnams) return;
    // First half, run before the table is replaced: it only notes how many old entries carry group
    // bits. With the mode still off, a count in hostgroups_received stands in for numhosts; it is
    // used once and then set back to -1.
    if (when == 0) {
        hostgroup_count_was = hostgroupdef ? numhosts : -1;
        if (hostgroups_received >= 0 && numhosts < 0) hostgroup_count_was = hostgroupdef ? hostgroups_received : -1;
        hostgroups_received = -1;
        return;
    }
    // With no groups defined, or no earlier table, there is nothing to move, and the names are
    // saved as the base for the next comparison.
    if (!hostgroupdef || hostgroup_count_was < 0) {
        store_host_names();
        return;
    }
    // The bits are gathered in a zeroed copy, because writing into hostgroup directly would
    // overwrite entries still to be moved. With old hosts a, b, c holding bits 1, 2, 4 and a new
    // table a, c, the result is 1, 4; b is not found, so the note is shown.
    uint32_t* fresh = zlo_alloc<uint32_t>(MAXHOSTGROUPHOSTS);
    bool changed = hostgroup_count_was != numhosts;
    for (int i = 0; i < hostgroup_count_was && i < MAXHOSTGROUPHOSTS; ++i) {
        bool found = false;
        // Saved names are cut to Namesize - 1 characters, so the new name is compared, in text and
        // in length, as if cut the same way. The length test keeps node1 from matching node10.
        for (int j = 0; j < numhosts && j < MAXHOSTGROUPHOSTS; ++j)
            if (!strncmp(hostsinfo[j].name, cluhosnams[i], static_cast<size_t>(Namesize) - 1) &&
                strlen(cluhosnams[i]) == std::min(strlen(hostsinfo[j].name), static_cast<size_t>(Namesize) - 1)) {
                fresh[j] = hostgroup[i];
                found = true;
                break;
            }
        if (!found) changed = true;
    }
    if (changed) spewem("NOTE: cluster has changed; host-groups will be updated");
    memcpy(hostgroup, fresh, sizeof(uint32_t) * MAXHOSTGROUPHOSTS);
    store_host_names();
}

// Safe to repeat: it prints the entering message only if the mode was off and a word was given.
// Failure raises no error here but leaves numhosts at -1, which callers must test.
void enter_parallel_mode(const char* word)
{
    bool was_off = numhosts < 0;
    // Has to come first, since lose_parallel_mode below sets numhosts to -1 and the old count
    // would be gone.
    chk_hostgroups(0);
    pvm_host_rec* hosts = nullptr;
    int nh = 0, na = 0;
    int me = pvm_transport->mytid();
    int r = me < 0 ? me : pvm_transport->config(&hosts, &nh, &na);
    if (me >= 0 && r == pvm_sys_err) {
        // the library still holds the connection to a daemon that stopped:
        // leave it, and look for a daemon started since
        if (numhosts > 0) lose_parallel_mode();
        else pvm_transport->leave();
        was_off = true;
        me = pvm_transport->mytid();
        r = me < 0 ? me : pvm_transport->config(&hosts, &nh, &na);
    }
    if (r < 0 || nh < 1) {
        numhosts = narchs = -1;
        newln();
        spewem("Can't enter parallel interface (make sure PVM is running)");
        return;
    }
    // The table is copied so that the swaps below reorder only this process's version.
    pvm_host_rec* table = static_cast<pvm_host_rec*>(realloc(hostsinfo, sizeof(pvm_host_rec) * static_cast<size_t>(nh)));
    if (!table) errmsg("P-VUK: cannot allocate the host table");
    hostsinfo = table;
    memcpy(hostsinfo, hosts, sizeof(pvm_host_rec) * static_cast<size_t>(nh));
    numhosts = nh;
    narchs = na;
    if (was_off && word) myp("P-VUK: %s parallel mode (%i hosts). Mode: PVM\n", word, numhosts);
    myhostnum = -1;
    masterhostnum = 0;
    // Own and parent hosts are found by tid, the master's by name, because mastername is all that
    // is compared for it here.
    int mine = pvm_transport->tidtohost(me);
    int dads = iamslave ? pvm_transport->tidtohost(mydadid) : -1;
    for (int h = 0; h < numhosts; ++h) {
        if (hostsinfo[h].tid == mine) myhostnum = h;
        if (iamslave && hostsinfo[h].tid == dads) parenthostnum = h;
        if (iamslave && !strcmp(hostsinfo[h].name, mastername)) masterhostnum = h;
    }
    if (myhostnum < 0) myhostnum = 0;
    if (!iamslave) {
        snprintf(mastername, sizeof mastername, "%s", hostsinfo[myhostnum].name);
        masterhostnum = myhostnum;
    }
    if (numhosts >= 2) {
        if (!iamslave) {
            swap_hostseq(0, myhostnum);
            myhostnum = masterhostnum = 0;
        } else {
            // The swaps below move entries, so parent and own host are remembered by tid rather
            // than by index.
            int dad_tid = parenthostnum >= 0 && parenthostnum < numhosts ? hostsinfo[parenthostnum].tid : -1;
            int own_tid = hostsinfo[myhostnum].tid;
            swap_hostseq(0, masterhostnum);
            // If this host stood at 0, the swap has just put it where the master was. From S, X, M
            // the first swap gives M, X, S and the second gives M, S, X, with this host at 1.
            if (myhostnum == 0) myhostnum = masterhostnum;
            masterhostnum = 0;
            if (myhostnum != 0) {
                swap_hostseq(1, myhostnum);
                myhostnum = 1;
            }
            // Needed also when master and slave share a host: myhostnum was then set to 1 above
            // although the host is at 0, and this search by tid corrects it.
            for (int h = 0; h < numhosts; ++h) {
                if (hostsinfo[h].tid == dad_tid) parenthostnum = h;
                if (hostsinfo[h].tid == own_tid) myhostnum = h;
            }
        }
    }
    chk_hostgroups(1);
    // Raw encoding is chosen only when there is a single architecture; a ForceEncode other than 1
    // then replaces that choice.
    EncodType = narchs < 2 ? encode_raw : encode_default;
    if (ForceEncode != 1) EncodType = ForceEncode;
}

void report_hosts()
{
    newln();
    myp("List of hosts (total=%i):\n\n", numhosts);
    for (int h = 0; h < numhosts; ++h)
        myp("   Host %3i: %12s (arch=%s, tid=%x, speed=%i)\n", h, hostsinfo[h].name, hostsinfo[h].arch,
            static_cast<unsigned>(hostsinfo[h].tid), hostsinfo[h].speed);
    newln();
}

// Reads the hosts anew on each call, so the number is checked against the current machine. The
// returned pointer should be used before the hosts are read again, as that replaces the table.
const char* giveme_a_host_name(int n)
{
    if (n < 0) return " ";
    enter_parallel_mode(numhosts < 1 ? "Entering" : nullptr);
    if (numhosts < 0) errmsg();
    if (n >= numhosts) myerr("No host number %i", n);
    return hostsinfo[n].name;
}

// --- host groups -----------------------------------------------------------------------------

static char* host_name(int h) { return h < numhosts ? hostsinfo[h].name : nullptr; }

// Describes host groups to the group commands through callbacks, so these need not know how
// membership is stored. Group g is bit g of a host's word: a value of 10 means groups 1 and 3.
static group_family host_family()
{
    group_family f;
    f.command = "hgroup";
    f.kind = "hosts";
    f.one = "host";
    f.line_word = "Host ";
    f.ngroups = 32;
    // Hosts beyond the size of hostgroup have no word for their bits and are kept out of the group
    // commands.
    f.count = std::min(numhosts, MAXHOSTGROUPHOSTS);
    f.item_name = [](int h) -> const char* { return host_name(h); };
    f.member = [](int h, int g) { return ((hostgroup[h] >> g) & 1) != 0; };
    f.set_member = [](int h, int g, bool in) {
        if (in) hostgroup[h] |= 1u << g;
        else hostgroup[h] &= ~(1u << g);
    };
    f.group_name = [](int g) { return hostgroupname[g]; };
    f.name_size = Namesize;
    f.defined = [](int g) { return ((hostgroupdef >> g) & 1) != 0; };
    f.define = [](int g, bool on) {
        if (on) hostgroupdef |= 1u << g;
        else hostgroupdef &= ~(1u << g);
    };
    return f;
}

void rd_hostgroups()
{
    if (numhosts > MAXHOSTGROUPHOSTS)
        warnem(pfmt("Groups can be defined for up to 1000 hosts;\n    only the first 1000 of %i will be considered", numhosts));
    group_family f = host_family();
    // The first character decides: a semicolon, star or exclamation mark reports, a minus
    // undefines, and the rest is read as definitions. The semicolon is left unread, the other
    // marks are consumed.
    int c = peep();
    if (c == ';' || c == '*' || c == '!') {
        reportgroups(f, c == ';' ? ';' : gtnb());
        return;
    }
    if (c == '-') {
        gtnb();
        undefine_groups(f);
        return;
    }
    read_group_definitions(f);
    // The names are saved with the new bits, as chk_hostgroups will match the next table against
    // them.
    store_host_names();
}

// --- host lists ------------------------------------------------------------------------------

// A word up to a blank or one of the host list's punctuation.
static int locgetstr()
{
    int c = gtnb();
    size_t n = 0;
    while (c > ' ' && !strchr("&|+@-*/()!=><;[].{}", c)) {
        if (n >= sizeof cmdname - 1) errmsg("Name too long");
        cmdname[n++] = static_cast<char>(c);
        c = gtch();
    }
    // The ending character goes back for the caller to interpret. A result of 0 means that no word
    // stood here.
    ungtch();
    cmdname[n] = 0;
    return static_cast<int>(n);
}

// Returns 1 when no parenthesis follows, and leaves use_load alone, so that the caller can tell a
// given count of 1 from the default.
static int getuserload(int* use_load)
{
    if (peep() != '(') return 1;
    gtnb();
    int n = gtnu();
    if (n < 1) errmsg("Expected number of jobs per host (must be >= 1)");
    if (gtnb() != ')') errmsg("Expected closing parenthesis reading jobs per host");
    *use_load = 1;
    return n;
}

static bool host_name_begins(const char* host, const char* word) { return !strncasecmp(host, word, strlen(word)); }

// After reading, a flag is 1 for a chosen host, -1 for one removed and 0 for one not mentioned.
// Terms act from left to right and later ones win: 0.2(2) 1(5) gives loads 2, 5, 2, and a
// following -0 sets host 0 to flag -1 and load 0. Both arrays need numhosts entries.
int read_host_scope(signed char* flags, int* load, int* use_load)
{
    for (int h = 0; h < numhosts; ++h) flags[h] = 0, load[h] = 0;
    *use_load = 0;
    int sign = 1, selected = 0;
    int* picked = lo_alloc<int>(static_cast<uint32_t>(numhosts + 1));
    auto apply = [&](int count) {
        // The count in parentheses is read once, after the whole term, and goes to each host the
        // term picked.
        int n = getuserload(use_load);
        for (int i = 0; i < count; ++i) {
            int h = picked[i];
            if (sign > 0 && flags[h] <= 0) ++selected;
            flags[h] = static_cast<signed char>(sign);
            load[h] = sign > 0 ? n : 0;
        }
    };
    auto number = [&](int n) {
        if (n < 0 || n >= numhosts) errmsg("No", "host", intvert(n));
        return n;
    };
    for (;;) {
        int c = peep();
        if (!c || strchr(";/=]>", c)) break;
        if (c == '-' || c == '+') {
            gtnb();
            // A sign holds for all terms after it until the next sign, not just for one.
            sign = c == '+' ? 1 : -1;
            continue;
        }
        int count = 0;
        if (c == '.') {
            gtnb();
            for (int h = 0; h < numhosts; ++h) picked[count++] = h;
        } else if (isdigit(c)) {
            int a = number(gtnu()), b = a;
            if (peep() == '.') {
                gtnb();
                b = isdigit(peep()) ? number(gtnu()) : numhosts - 1;
            }
            // Ranges may be written backwards, and an open end runs to the last host: with 4
            // hosts, 2. picks 2 and 3.
            if (a > b) std::swap(a, b);
            for (int h = a; h <= b; ++h) picked[count++] = h;
        } else if (c == '{') {
            gtnb();
            // The braces collect a union of groups: {1.3} gives 2 + 4 + 8 = 14, and a host in at
            // least one of them is picked.
            uint32_t groups = 0;
            for (;;) {
                int d = peep();
                if (d == '}') {
                    gtnb();
                    break;
                }
                if (d == ';') errmsg("Unexpected semicolon within brackets");
                if (isdigit(d)) {
                    int a = gtnu(), b = a;
                    if (peep() == '.') {
                        gtnb();
                        b = isdigit(peep()) ? gtnu() : 31;
                    }
                    if (a > b) std::swap(a, b);
                    // Checked before the shift below, which is defined only for bits 0 to 31.
                    if (b > 31) errmsg("No", "host", "group", intvert(b));
                    for (int g = a; g <= b; ++g) groups |= 1u << g;
                } else if (isalpha(d) || d == '_') {
                    locgetstr();
                    bool hit = false;
                    // A name may be the beginning of several group names, ignoring case; all
                    // defined groups that fit are taken.
                    for (int g = 0; g < 32; ++g)
                        if (((hostgroupdef >> g) & 1) && host_name_begins(hostgroupname[g], cmdname)) {
                            groups |= 1u << g;
                            hit = true;
                        }
                    if (!hit) errmsg("No", "host", "group named", cmdname);
                } else {
                    errmsg("Found allien character within brackets");
                }
            }
            for (int h = 0; h < numhosts && h < MAXHOSTGROUPHOSTS; ++h)
                if (hostgroup[h] & groups) picked[count++] = h;
        } else {
            // The error also ends the loop for a character that starts no term; otherwise it would
            // be peeked at forever.
            if (!locgetstr()) errmsg("Expected a", "host", "name");
            // The reserved words must be written in full and go before host names. Master is index
            // 0 by the order enter_parallel_mode sets up.
            if (!strcmp(cmdname, "myself")) picked[count++] = myhostnum;
            else if (!strcmp(cmdname, "master")) picked[count++] = 0;
            else if (!strcmp(cmdname, "parent") && iamslave) picked[count++] = parenthostnum;
            else {
                // Picks each host whose name begins with the word, so node1 picks node10 as well.
                for (int h = 0; h < numhosts; ++h)
                    if (host_name_begins(hostsinfo[h].name, cmdname)) picked[count++] = h;
                if (!count) errmsg("No", "host", "named", cmdname);
            }
        }
        apply(count);
    }
    return selected;
}

// Turns the chosen hosts into a list of tids across all active jobs and sends them one control
// word together. The jobs' own paused marks are not touched.
void pause_tasks_in_host(int pause)
{
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(numhosts + 1));
    char** names = lo_alloc<char*>(static_cast<uint32_t>(numhosts + 1));
    for (int h = 0; h < numhosts; ++h) names[h] = hostsinfo[h].name;
    read_scope(flags, 0, numhosts, "host", names);
    int hosts = 0;
    for (int h = 0; h < numhosts; ++h)
        if (flags[h] > 0) ++hosts;
    // Room for the largest possible job table, so the loop needs no check on count.
    int* tids = lo_alloc<int>(MAXJOBS * MAXTASKS);
    int count = 0;
    for (int j = 0; joblist && j < MAXJOBS; ++j) {
        if (!joblist[j].active) continue;
        for (int k = 0; k < joblist[j].tasks; ++k) {
            int h = host_of_task(joblist[j].tids[k]);
            if (h >= 0 && flags[h] > 0) tids[count++] = joblist[j].tids[k];
        }
    }
    send_control_word(tids, count, pause ? cw_pause : cw_resume);
    myp(pause ? "P-VUK: paused all tasks in %i host(s)\n" : "P-VUK: resumed all tasks in %i host(s)\n", hosts);
}
