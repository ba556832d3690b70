// The task's side of the parallel mode: the poll of the parent's control
// words (with the pause loop), status reports and answers to queries, jumps,
// new instructions and their replacement trees, the end of the run
// ("return") with the results message, the run's counters, and the interrupt
// check that every wait of the parallel mode makes. A control message that
// does not hold is dropped as an unknown word is.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "data/data.h"
#include "shell/keep.h"
#include "script/control_state.h"
#include "script/expr.h"
#include "script/treevars.h"
#include "search/pack/handovers.h"
#include "search/pack/pack_state.h"
#include "search/strategy/sectors.h"
#include "search/strategy/strategy_state.h"
#include "consensus/consensus_state.h"
#include "shell/arena.h"
#include "shell/cmdfiles.h"
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

// The three answers start as functions that do nothing, so act_on_word can call them without
// testing for null. slavevars_startup in slavevars.cpp replaces the two that take a message.
void (*answer_send_trees)() = [] {};
void (*answer_set_vars)(msg_in&) = [](msg_in&) {};
void (*answer_get_var)(msg_in&) = [](msg_in&) {};

// empty_looks counts the polls that found no control word; at multiples of three the poll also
// asks whether the parent is still there. For file_check, 0 means that its clock has not been
// started yet.
#define SLAVE_FILE_STATE(X, A) \
    X(state, double, poll_clock, 0)                          /* time of the last look for control words */ \
    X(state, int, poll_armed, 0)                             /* the clock has been started */ \
    X(state, int, empty_looks, 0) \
    X(state, int, task_paused, 0)                            /* in the pause loop */ \
    X(state, double, pause_began, 0) \
    X(state, double, file_check, 0)                          /* a background master's last look for its files */ \
    X(state, int, ending_run, 0)                             /* the keywords of "return" are being read */ \
    X(state, double, daemon_silent_since, 0)                 /* the daemon stopped answering then; 0 it answers */
VUK_FILE_STATE(SLAVE_FILE_STATE)
#undef SLAVE_FILE_STATE

// --- the backoff of every wait ---------------------------------------------------------------

struct backoff {
    // Sleeps made so far. It picks the length of the next one, so a new wait needs a new object to
    // start short again.
    int empty = 0;
    void sleep_once()
    {
        ++empty;
        // The first 20 sleeps take 0.1 s and the next 60 take 0.3 s, so about 2 + 18 = 20 seconds
        // pass before the steps become one second long.
        usleep(empty <= 20 ? 100000 : empty <= 80 ? 300000 : 1000000);
    }
};

// A task whose daemon stopped can never hear from its parent again: once the
// daemon has not answered for this many seconds, the parent counts as gone.
constexpr double DAEMON_PATIENCE = 30;

// A daemon error is not yet proof that the parent is gone. The first failing call starts the clock
// and returns false; if that was at second 100, calls return true from second 130 on. An answer
// from the daemon in between sets the clock back to 0, and then the parent's own status decides.
static bool parent_gone()
{
    int s = pvm_transport->pstat(mydadid);
    if (s != pvm_sys_err) {
        daemon_silent_since = 0;
        return s != 0;
    }
    if (!daemon_silent_since) timeset(&daemon_silent_since);
    return lapsed(daemon_silent_since) >= DAEMON_PATIENCE;
}

// The flag has to be set before haltcom: send_results_back and send_text_buffer_back return at
// once when they see it, so nothing is sent to a parent that is gone or wants no results. The
// exception then ends the task with code 0.
[[noreturn]] static void quit_without_results()
{
    no_further_ado = 1;
    haltcom();
    throw vuk_exit{0};
}

// --- run counters and reports ----------------------------------------------------------------

static void normalise(uint64_t& billions, uint64_t& rest)
{
    // Keeps the remainder below one billion by carrying: 1 billion with a remainder of 2300000000
    // becomes 3 billions and 300000000.
    while (rest > 999999999ull) {
        rest -= 1000000000ull;
        ++billions;
    }
}

// Total for the whole run. The counters of the work in progress are added only during a search or
// while monitoring; set_inc_numrearrangs_parallel moves them into the global pair when the work
// ends.
static void run_rearrangs(uint64_t& billions, uint64_t& rest)
{
    billions = global_bigrearrangs;
    rest = global_numrearrangs;
    if (doing_a_search || monitoring) {
        billions += static_cast<uint64_t>(bigrearrangs);
        rest += static_cast<uint64_t>(numrearrangs);
    }
    normalise(billions, rest);
}

// During a search the count is change_trees_in_mem, unless that is negative; then, and outside a
// search, it is trees_in_mem.
static int run_trees() { return doing_a_search && change_trees_in_mem >= 0 ? change_trees_in_mem : trees_in_mem; }

static int run_reps()
{
    if (jaking) return numjakreplicationsdone;
    // Replications of the searches already ended, plus those of the running one.
    // set_inc_numrearrangs_parallel adds the same current_replication to the run's total at the
    // end of that search.
    return numreps_in_all_run + (doing_a_search && current_replication >= 0 ? current_replication : 0);
}

// Keeps the lowest score of the run, where a negative best means none yet: from -1, a score of 250
// gives 250, then 260 changes nothing and 240 gives 240. A positive grand overall score takes the
// place of the argument. Scores found while perturbating or with ntax different from realntax are
// left out, as are negative ones and those of 2^32 or more.
void set_inc_values_parallel(double score)
{
    double grand = give_grand_overall_bestscore();
    if (grand > 0) score = grand;
    if (perturbating || ntax != realntax || score < 0 || score >= 4294967295.0) return;
    if (best_score_in_all_run < 0 || score < best_score_in_all_run) best_score_in_all_run = score;
}

void set_inc_numrearrangs_parallel()
{
    if (!iamslave) return;
    // end_of_search runs after every command while the search memory is
    // kept: a search's replications count at the end of that search only
    if (doing_a_search && !jaking && current_replication > 0) numreps_in_all_run += current_replication;
    uint64_t billions = global_bigrearrangs + static_cast<uint64_t>(bigrearrangs);
    uint64_t rest = global_numrearrangs + static_cast<uint64_t>(numrearrangs);
    normalise(billions, rest);
    // The narrowing to 32 bits keeps the whole remainder, because normalise has just brought it
    // below one billion.
    global_bigrearrangs = static_cast<uint32_t>(billions);
    global_numrearrangs = static_cast<uint32_t>(rest);
    // The counters are now part of the global pair. Leaving them as they are would count the same
    // rearrangements again at the next call or in run_rearrangs.
    bigrearrangs = numrearrangs = 0;
}

void send_info_to_dad()
{
    // A finished run reports once. The flag set at the end of this method holds back further
    // reports until a rewind, a jump to a tag or a word that turns reports on or off clears it.
    if (run_is_finished && already_reported_end) return;
    uint64_t billions, rest;
    run_rearrangs(billions, rest);
    // Bit 0 says finished, bits 1 to 7 hold curalg + 1 (0 outside a search) and bit 8 says paused.
    // A paused search with curalg 2 gives 3 * 2 + 256 = 262.
    int status = run_is_finished ? 1 : 0;
    if (doing_a_search) status |= ((curalg + 1) & 0x7f) << 1;
    if (task_paused) status |= 0x100;
    // The name travels in a field of fixed length filled with zeros. At most STATUS_CMDNAME - 1
    // characters are copied, so a long name is cut and still ends in a zero.
    char name[STATUS_CMDNAME] = {};
    const char* shown = have_user_defined_cmdname && !run_is_finished ? user_defined_cmdname : current_command;
    if (shown) memcpy(name, shown, std::min(strlen(shown), static_cast<size_t>(STATUS_CMDNAME - 1)));
    double best = best_score_in_all_run;
    // Inside a sector the score is shifted by redscore_diff. A negative best means no score yet
    // and must stay negative, so it is not shifted. The q_bestscore answer does the same.
    if (slave_running_a_sector && best >= 0) best += redscore_diff;
    pvm_transport->initsend(EncodType);
    // The parent has to unpack these fields in the order they are packed here. The remainder goes
    // before the billions, while the q_rearrangs answer sends the billions first. A monitoring
    // task adds the counts of its own slaves to its replications and trees.
    pk_int(run_reps() + (monitoring ? reps_from_slaves : 0));
    pk_ulong(rest);
    pk_ulong(billions);
    pk_int(run_trees() + (monitoring ? trees_from_slaves : 0));
    pk_int(status);
    pk_int(attag);
    pk_bytes(name, STATUS_CMDNAME);
    pk_double(best);
    pvm_transport->send(mydadid, tag_status);
    if (run_is_finished) already_reported_end = 1;
}

// The answer goes out under the given code as its message tag, so the parent can wait for the
// reply to one particular question.
static void numanswer(int value, int code)
{
    pvm_transport->initsend(EncodType);
    pk_int(value);
    pvm_transport->send(mydadid, code);
}

// The display buffer into the message being packed: its count of lines, then each line.
static void pack_display_buffer()
{
    int lines = give_total_lines();
    pk_int(lines);
    for (int i = 0; i < lines; ++i) {
        const char* line = giveme_one_line(i);
        pk_text(line, static_cast<int>(strlen(line)));
    }
}

static void send_text_buffer_back()
{
    if (no_further_ado) return;
    // Once nt differs from slave_initial_nt the trees are withdrawn from the later results too,
    // since returntrees stays 0 after this query.
    if (slave_initial_nt != nt) returntrees = 0;
    pvm_transport->initsend(EncodType);
    pack_display_buffer();
    pvm_transport->send(mydadid, tag_text_buffer);
}

// Most replies use the query code itself as their tag; q_tag answers under tag_tag_answer and
// q_text_buffer under tag_text_buffer. A code that is not listed gets no reply.
static void answer_queries(int code)
{
    switch (code) {
    case q_trees: numanswer(run_trees(), code); break;
    case q_rearrangs: {
        uint64_t billions, rest;
        run_rearrangs(billions, rest);
        pvm_transport->initsend(EncodType);
        pk_ulong(billions);
        pk_ulong(rest);
        pvm_transport->send(mydadid, code);
        break;
    }
    case q_bestscore: {
        double best = best_score_in_all_run;
        if (slave_running_a_sector && best >= 0) best += redscore_diff;
        pvm_transport->initsend(EncodType);
        pk_double(best);
        pvm_transport->send(mydadid, code);
        break;
    }
    case q_finished: numanswer(run_is_finished, code); break;
    case q_replications: numanswer(run_reps(), code); break;
    case q_tag: numanswer(attag, tag_tag_answer); break;
    // 9 stands for a finished run, curalg + 1 for a running search and 0 for a task that is doing
    // neither.
    case q_algorithm: numanswer(run_is_finished ? 9 : doing_a_search ? curalg + 1 : 0, code); break;
    case q_error: numanswer(current_command && !strcmp(current_command, "ERROR") ? 1 : 0, code); break;
    case q_speed: numanswer(my_speed_units(), code); break;
    case q_text_buffer: send_text_buffer_back(); break;
    default: break;
    }
}

// --- new instructions ------------------------------------------------------------------------

static void do_the_rewind(msg_in& in)
{
    newln();
    spewem("Receiving new set of instructions from master...");
    int length = in.get_count(0, 64 << 20, "the length of the instructions");
    // A length of 0 or 1 carries no new text: its bytes are skipped and the instructions already
    // held are run again from their start.
    if (length >= 2) {
        char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (!text) throw bad_message{"instructions too long for this host"};
        // The text is read into its own buffer and takes the place of the old one only after the
        // bytes have arrived, so a message that is too short leaves the previous instructions in
        // place.
        in.get_bytes(text, length);
        text[length] = 0;
        free(input_from_master);
        input_from_master = text;
    } else {
        in.skip(pvm_item::byte, length);
        spewem("Previous instructions will be repeated...");
    }
    input_at = input_from_master;
    // The new instructions count as a new run: no stop pending, no tag reached, counters at zero
    // and a best score of -1, meaning none yet.
    userstop = stop_none;
    attag = 0;
    global_numrearrangs = global_bigrearrangs = 0;
    current_replication = numreps_in_all_run = 0;
    best_score_in_all_run = -1.0;
}

void receive_replacement_trees()
{
    if (!iamslave) return;
    double start;
    timeset(&start);
    int minutes = 0;
    // Looks for the message ten times a second. The parent's state and the time limit are checked
    // once a minute, except when the probe itself fails; then parent_gone is asked at once.
    for (int r; (r = pvm_transport->probe(mydadid, tag_start)) <= 0;) {
        usleep(100000);
        // a daemon that does not answer is watched at once, not once a minute
        bool gone = r < 0 && parent_gone();
        if (!gone && lapsed(start) < 60) continue;
        if (!gone) {
            timeset(&start);
            ++minutes;
            // giveuptime is in seconds but is compared at whole minutes: with 90 the wait goes on
            // after the first minute (90 < 60 is false) and ends after the second. With 0 there is
            // no limit as long as the parent lives.
            if (giveuptime && giveuptime < minutes * 60) {
                spewem("Could not receive trees from parent (possible communication error)");
                return;
            }
        }
        if (gone || parent_gone()) {
            pvm_transport->leave();
            throw vuk_exit{255};
        }
    }
    pvm_transport->recv(mydadid, tag_start);
    wipetag(&schtag);
    wipetag(&opttag);
    msg_in in;
    int stored = 0, n = 0, replace = 0;
    try {
        // read whole and checked before anything is changed; outside the
        // arena, whose low end the tree buffer takes over when it grows
        int swap = in.get_count(0, 3, "the parallel swapping mode");
        // The cluster size is in the message only when the swapping mode is not 0, so it must not
        // be read otherwise.
        int size = swap ? in.get_count(1, 1 << 20, "the cluster size") : 0;
        n = in.get_count(0, 10000000, "the number of trees");
        int groups = in.get_count(0, 1, "the tree-groups flag");
        replace = in.get_count(0, 1, "the delete flag");
        std::vector<short> trees, tree(static_cast<size_t>(nodz));
        std::vector<uint32_t> words, word(static_cast<size_t>(treegroupcells));
        for (int i = 0; i < n; ++i) {
            // The trees gather in one flat vector, tree i starting at i * nodz. With tree groups,
            // the group words of a tree follow it directly in the message and so must be read
            // before the next tree.
            in.get_shorts(tree.data(), nodz);
            if (check_tree_array(tree.data(), nt, nodz).kind != tree_fault::none) throw bad_message{"a malformed tree"};
            trees.insert(trees.end(), tree.begin(), tree.end());
            if (!groups) continue;
            in.get_uints(word.data(), treegroupcells);
            words.insert(words.end(), word.begin(), word.end());
        }
        // Mode 0 leaves slave_on_ptbr and clustersize as they were.
        if (swap) {
            slave_on_ptbr = swap;
            clustersize = size;
        }
        // Emptying the buffer waits until the whole message has been read, so a refused message
        // does not cost the task its trees.
        if (replace) trees_in_mem = 0;
        bool refused_growth = false;
        for (int i = 0; i < n; ++i) {
            // A full buffer grows to the next hundred plus 100: 150 becomes 200 + 100 = 300. After
            // one refusal growth is not tried again, and the loop stops at the first tree without
            // room; the report then shows how many of those sent were stored.
            if (trees_in_mem >= maxtrees && !refused_growth &&
                !reset_maxtrees((maxtrees + 99) / 100 * 100 + 100, 0))
                refused_growth = true;
            if (trees_in_mem >= maxtrees) break;
            memcpy(mem_tree[trees_in_mem], trees.data() + static_cast<size_t>(i) * nodz,
                   sizeof(short) * static_cast<size_t>(nodz));
            // A slot may still hold the groups of an earlier tree, so they are cleared when the
            // message brings none.
            if (groups)
                memcpy(treegroup_of(trees_in_mem), words.data() + static_cast<size_t>(i) * treegroupcells,
                       sizeof(uint32_t) * static_cast<size_t>(treegroupcells));
            else clear_tree_groups(trees_in_mem);
            ++trees_in_mem;
            ++stored;
        }
    } catch (bad_message& e) {
        spewem("Replacement trees from parent refused:", e.what);
    }
    if (!n) {
        joinem("Received no trees from parent");
        if (!replace) joinem("; ", intvert(trees_in_mem), " trees already in buffer");
        newln();
    } else {
        joinem("Received ", intvert(stored), " trees from parent");
        if (stored < n) joinem(" (out of ", intvert(n), " sent)");
        newln();
    }
    newln();
}

// --- the poll --------------------------------------------------------------------------------

static int act_on_word(int w, msg_in& in, bool in_pause);

// Takes the control message waiting from the parent; false when it holds no word.
static bool receive_control_word(msg_in& in, int& w)
{
    // Both callers probe first, because the receive would otherwise wait for a message. The
    // message is taken even when it turns out to hold no word, so it cannot block the ones behind
    // it.
    pvm_transport->recv(mydadid, tag_control);
    try {
        w = in.get_int();
    } catch (bad_message&) {
        return false;
    }
    return true;
}

// Word 2: waits until a word ends the pause; reports go on meanwhile.
static int pause_loop()
{
    timeset(&pause_began);
    newln();
    spewem("              ----> pausing slave...");
    // The jobs started by this task pause along with it. They are told to go on, or to stop, when
    // the matching word arrives below.
    stop_slave_jobs(1, cw_pause);
    double report_clock;
    timeset(&report_clock);
    for (;;) {
        // Set before the report goes out, so that the status sent from here carries the paused
        // bit.
        task_paused = 1;
        if (report_to_dad && lapsed(report_clock) >= communication_interval) {
            send_info_to_dad();
            timeset(&report_clock);
        }
        sleep(1);
        if (parent_gone()) quit_without_results();
        msg_in in;
        int w;
        if (pvm_transport->probe(mydadid, tag_control) <= 0 || !receive_control_word(in, w)) continue;
        if (w == cw_resume || w == cw_stop) stop_slave_jobs(1, w);
        if (w == cw_resume || w == cw_stop || w == cw_skip_queries) {
            double paused = lapsed(pause_began);
            // Moves the start of the run forward by the length of the pause, so the pause does not
            // count as run time: with a start at 1000 and a pause of 60 seconds it becomes 1060.
            startime += paused;
            // The task can stay paused after this, as when a finished run is told to stop.
            // Restarting the clock keeps the same seconds from being added twice by a later word.
            timeset(&pause_began);
            myp("                   (paused for %i secs.)\n", static_cast<int>(paused));
        }
        // A negative result means that the word was handled and the pause goes on. 0 and 1 end the
        // pause and become the result of the poll that started it.
        int r = act_on_word(w, in, true);
        if (r >= 0) {
            task_paused = 0;
            return r;
        }
    }
}

// The effect of one control word: 1 abandon the current work, 0 go on, and
// (inside the pause loop) -1 stay paused.
static int act_on_word(int w, msg_in& in, bool in_pause)
{
    int stay = in_pause ? -1 : 0;
    try {
        // Words above 15 carry flags in their bits. The flags are tested in a fixed order and the
        // first one found decides, so the order matters for a word with several.
        if (w > 15) {
            if (w & cw_rewind) {
                rewind_instructions = 1;
                do_the_rewind(in);
                return 1;
            }
            if (w & cw_goto) {
                int t = in.get_int();
                skiptotag = w & 1;
                // With the low bit set, a task at or past tag t has nothing to do; without it,
                // only exactly at t. At tag 5 with t = 3, the first form returns 0 and the second
                // records the jump and returns 1.
                if ((skiptotag && attag >= t) || attag == t) return 0;
                setting_dido_tag = t;
                return 1;
            }
            if (w & cw_flag_wait) {
                interrupted_wait = 1;
                return monitoring ? 1 : 0;
            }
            if (w & cw_flag_loops) {
                interrupted_loop = 1;
                return 0;
            }
            if (w & cw_flag_all) {
                if (run_is_finished) return stay;
                interrupted_calc = 1;
                // After marking the calculation as interrupted the word is handled as a plain
                // stop, so the task's own jobs are stopped too.
                w = cw_stop;
            } else if (w & cw_flag_searches) {
                interrupted_search = 1;
                return doing_a_search ? 1 : 0;
            } else {
                return in_pause ? stay : 0;
            }
        }
        switch (w) {
        case cw_get_var: answer_get_var(in); return stay;
        case cw_send_trees: answer_send_trees(); return stay;
        case cw_set_vars: answer_set_vars(in); return stay;
        case cw_reports_on:
        case cw_reports_off:
            report_to_dad = w == cw_reports_on;
            // Cleared for both words, so a finished task that has already sent its last report can
            // send it again once reports are on.
            already_reported_end = 0;
            return stay;
        case cw_results_received: return 1;
        case cw_skip_queries: skip_queries = 1; return 0;
        // Needs no break: the call does not return.
        case cw_kill: quit_without_results();
        case cw_stop:
            if (run_is_finished) return stay;
            stop_slave_jobs(1, cw_stop);
            return 1;
        case cw_query: answer_queries(in.get_int()); return stay;
        case cw_resume: return 0;
        // Outside a pause the whole pause runs inside this call, and the word that ends it decides
        // the result. During a pause a second pause word changes nothing.
        case cw_pause: return in_pause ? stay : pause_loop();
        default: return in_pause ? stay : 0;
        }
    } catch (bad_message&) {
        return stay;
    }
}

// The poll that long work calls often: 1 means abandon the work, 0 go on. Looks are at least
// communication_interval apart, and the first call merely starts the clock. end_of_run and
// send_results_back set the interval to 0, so that their waits look at each call.
int slave_master_kills_me()
{
    if (!iamslave) return 0;
    if (!poll_armed) {
        timeset(&poll_clock);
        poll_armed = 1;
        return 0;
    }
    if (lapsed(poll_clock) < communication_interval) return 0;
    if (report_to_dad) send_info_to_dad();
    timeset(&poll_clock);
    if (pvm_transport->probe(mydadid, tag_control) <= 0) {
        // The parent's state is asked for at every third empty look, which spares the daemon a
        // request at each poll.
        if (++empty_looks % 3 == 0 && parent_gone()) quit_without_results();
        return 0;
    }
    msg_in in;
    int w;
    if (!receive_control_word(in, w)) return 0;
    // While an earlier interruption still holds, the word just taken is not acted on; the caller
    // is told again to abandon its work.
    if (interrupted_calc || (monitoring && interrupted_wait)) return 1;
    return act_on_word(w, in, false);
}

// --- the interrupt check of the waits --------------------------------------------------------

int have_some_intrupt()
{
    int saved = monitoring;
    // The value 2 counts as 0 for the length of this check, which changes what a wait flag returns
    // in act_on_word. The old value is put back before returning.
    if (monitoring == 2) monitoring = 0;
    int r = 0;
    if (iamslave) {
        if (master_kills_me()) {
            intrupted_some_wait = 1;
            r = 1;
        }
    } else if (stop_signal_pending()) {
        stop_signalled = 0;
        r = 1;
    } else if (!inbground) {
        if (breakable && poll_key("\033") && sure_you_want_stop()) r = 1;
    } else if (!file_check) {
        timeset(&file_check);
    } else if (lapsed(file_check) > 10) {
        timeset(&file_check);
        char name[40];
        // A background master is controlled by files in its current directory, named after its
        // process number, such as stop_vuk_4321. They are looked for about every ten seconds.
        snprintf(name, sizeof name, "stop_vuk_%i", my_linux_ID);
        if (!access(name, F_OK)) {
            r = 1;
            if (will_not_reset_from_background()) unlink(name);
        } else {
            snprintf(name, sizeof name, "pause_vuk_%i", my_linux_ID);
            if (!access(name, F_OK)) {
                // The check itself waits here, looking every three seconds, until the pause file
                // has been removed; then the jobs are resumed.
                stop_parallel_jobs_now(1, cw_pause);
                while (!access(name, F_OK)) sleep(3);
                stop_parallel_jobs_now(1, cw_resume);
            }
        }
    }
    monitoring = saved;
    return r;
}

// --- the end of the run ----------------------------------------------------------------------

static void read_return_keywords()
{
    for (;;) {
        int c = peep();
        // Stops in front of the semicolon and leaves it unread for the caller.
        if (c <= 0 || c == ';') return;
        if (!isalpha(c)) {
            gtnb();
            continue;
        }
        rdcmd();
        int value = 1;
        const char* word = cmdname;
        // A leading "no" turns a keyword off: "notext" becomes "text" with the value 0. The length
        // test keeps a bare "no" as a word of its own.
        if (strlen(word) > 2 && !strncmp(word, "no", 2)) {
            value = 0;
            word += 2;
        }
        if (!brevcomp(word, "trees")) returntrees = value;
        else if (!brevcomp(word, "text")) returntxt = value;
        else if (!brevcomp(word, "value")) {
            returnaval = value;
            if (value) valreturnval = expresval();
        } else if (!brevcomp(word, "polytree")) send_polytomized_tree_back = value;
        else if (!brevcomp(word, "tgroups")) returntgroups = value;
        else spewem("Unrecognized keyword in return command:", cmdname, "(ignored)");
    }
}

static int end_of_run(bool keywords)
{
    current_command = slave_in_error ? "ERROR" : "return";
    // an error in the keywords (a value that cannot be evaluated) brings the
    // task back to this "return": the second time its keywords are left unread
    if (keywords && !ending_run) {
        // Set before the reading, because an error there leaves this method without reaching the
        // line that clears it. That is how the second visit knows to skip the keywords.
        ending_run = 1;
        read_return_keywords();
    }
    ending_run = 0;
    run_is_finished = 1;
    int interval = communication_interval;
    // With the interval at 0 each turn of the wait below looks for a word. The saved value is put
    // back on the two paths where the run goes on.
    communication_interval = 0;
    setting_dido_tag = -1;
    // An interrupted_calc left over from the run would make the poll return 1 for the first word
    // taken, whatever it asked for.
    interrupted_search = interrupted_loop = interrupted_calc = 0;
    backoff wait;
    while (!skip_queries && !master_kills_me()) wait.sleep_once();
    if (rewind_instructions) {
        interrupted_search = interrupted_loop = interrupted_calc = 0;
        just_rewinded = rewind_instructions = slave_in_error = already_reported_end = run_is_finished = 0;
        communication_interval = interval;
        // The replacement trees come in a message of their own after the new instructions, so the
        // task waits for them before running those.
        receive_replacement_trees();
        return 1;
    }
    // The wait set this to -1, so a value of 0 or more means that the parent asked for a jump
    // during it. The run is reopened and goes on from that tag.
    if (setting_dido_tag >= 0) {
        communication_interval = interval;
        slave_in_error = already_reported_end = run_is_finished = 0;
        userstop = stop_none;
        set_buffer_in_tag();
        return 1;
    }
    haltcom();
    return 0;
}

// Acts only in a task, and only at procedure level 0 while procnest is set. Returns 1 when the
// parent gave more work and 0 when the run is over or this is not the place to end it.
int set_parallel_return()
{
    if (!iamslave || !procnest || giveme_curproc_level() != 0) return 0;
    return end_of_run(running_flag != 0);
}

void set_parallel_return_to_txt() { returntxt = 1; }

void send_results_back()
{
    run_is_finished = 1;
    if (!iamslave || no_further_ado) return;
    if (slave_initial_nt != nt || !received_all_data) returntrees = 0;
    pvm_transport->initsend(EncodType);
    // The four flags come first because they tell the parent which parts follow: the value, the
    // trees with their groups, then the text. A sector task announces no tree groups.
    pk_int(returntrees);
    pk_int(returntxt);
    pk_int(slave_running_a_sector ? 0 : returntgroups);
    pk_int(returnaval);
    if (returnaval) pk_double(valreturnval);
    if (returntrees && slave_running_a_sector) {
        // trees of the whole data (tree groups do not travel with them)
        psect_pack_results();
    } else if (returntrees) {
        pk_int(trees_in_mem);
        for (int t = 0; t < trees_in_mem; ++t) pk_shorts(mem_tree[t], nodz);
        if (returntgroups) {
            // The group definition goes once, after all the trees, followed by the group words of
            // each tree in the same order as the trees.
            pk_uints(treegroupdef, treegroupcells);
            for (int t = 0; t < trees_in_mem; ++t) pk_uints(treegroup_of(t), treegroupcells);
        }
    }
    if (returntxt) pack_display_buffer();
    pvm_transport->send(mydadid, tag_results);
    // The task then stays until a word tells it to leave, such as the one saying that the results
    // were received. The poll quits by itself when the parent is gone.
    communication_interval = 0;
    backoff wait;
    while (!master_kills_me()) wait.sleep_once();
}

// A data message that does not hold: the task says why and ends its run at
// once, returning its text (and no trees) to the parent.
void slave_refuses_data(const char* what)
{
    // The refusal can come before the memory is set up, and it is set up here before the message
    // is written.
    if (!memseg) ramset();
    spewem((std::string("\n") + DATA_REFUSAL).c_str(), what);
    slave_in_error = 1;
    returntxt = 1;
    returntrees = 0;
    free(input_from_master);
    // Eight bytes hold the seven characters of "return;" and the final zero. With these as its
    // instructions the task goes straight to the end of its run.
    input_from_master = static_cast<char*>(malloc(8));
    if (!input_from_master) throw vuk_exit{255};
    strcpy(input_from_master, "return;");
}

// --- the task's own jobs ---------------------------------------------------------------------

void stop_slave_jobs(int, int word) { stop_parallel_jobs_now(1, word); }


// A task started just to count processors: it sends the number to its parent, if it has one, and
// leaves. It does not return; the exit code is 255 when the transport gives no task number and 0
// otherwise.
void pvm_handle_totcpus()
{
    int n = give_nprocs();
    if (pvm_transport->mytid() < 0) throw vuk_exit{255};
    int dad = pvm_transport->parent();
    if (dad >= 0) {
        pvm_transport->initsend(encode_default);
        pk_int(n);
        pvm_transport->send(dad, tag_cpu_count);
    }
    pvm_transport->leave();
    throw vuk_exit{0};
}

