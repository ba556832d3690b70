// Parallel TBR: the tasks of one job (the sisters) swap one tree together.
// Each clips its own share of the nodes and reports its best improving move
// to task 0, the leader (tag 21); the leader checks every move on its own
// current tree, applies the good ones in a fixed order and multicasts the
// batch of accepted and rejected moves (tag 22), which every sister applies
// in the same order, so all copies of the tree stay the same. When every
// sister has clipped all its nodes on the current tree without a change, the
// leader sends the finish notice (the two ints 1 and 0); task 0 keeps the
// final tree. The leader takes messages of its own sisters only, and checks
// the number a message claims against the task that sent it and every node
// against the node count. A sister's end-of-cycle report carries the number
// of batches it has applied, so a report that crossed a batch is not counted.
// A dead leader or sister never holds the others: the tasks are polled.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "data/data.h"
#include "search/pack/pack_state.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

struct ptbr_move {
    int clip = 0, root = 0, dest = 0;
    int sender = 0, rejected = 0, number = 0;
    double expected = 0;
};

struct ptbr_state {
    int mode = 0;                          // 1 sister order, 2 sorted, 3 sorted with a controller
    int msgnum = 0;                        // this sister's moves answered so far
    int version = 0;                       // batches with an accepted move applied
    bool stop = false;
    bool leader_gone = false;
    std::vector<int> finished;             // leader: the version each sister finished at (-1 active)
    std::vector<ptbr_move> own;            // leader: its own move of this turn (0 or 1)
};
ptbr_state pt;

char status_name[16] = "P-TBR";
int aborted_pswap = 0;                     // the last run ended by an interrupt

bool sister_alive(int tid) { return pvm_transport->pstat(tid) == 0; }

// --- the leader ------------------------------------------------------------------------------

// The slave number of the sister whose task id is tid; -1 for any other task.
int sister_of(int tid)
{
    for (int k = 1; k < num_psisters; ++k)
        if (psister_ids[k] == tid) return k;
    return -1;
}

bool node_ok(int n) { return n >= 0 && n < hinod; }

// Receives every pending report; moves go to moves, end-of-cycle reports mark
// their sister finished.
void receive_reports(std::vector<ptbr_move>& moves)
{
    while (pvm_transport->probe(-1, tag_ptbr_move) > 0) {
        if (pvm_transport->recv(-1, tag_ptbr_move) <= 0) break;
        int tid = -1, tag = 0, bytes = 0;
        pvm_transport->sender(&tid, &tag, &bytes);
        int k = sister_of(tid);
        msg_in in;
        try {
            int claimed = in.get_int();
            if (k < 0 || claimed != k) continue;    // not a sister, or a number that is not its own
            ptbr_move m;
            m.sender = k;
            m.clip = in.get_int();
            if (!m.clip) {
                int version = in.get_int();
                if (version == pt.version) pt.finished[static_cast<size_t>(k)] = version;
                continue;
            }
            m.root = in.get_int();
            m.dest = in.get_int();
            m.number = in.get_int();
            if (pt.mode >= 2) m.expected = in.get_double();
            if (!node_ok(m.clip) || !node_ok(m.root) || !node_ok(m.dest)) m.rejected = 1;
            pt.finished[static_cast<size_t>(k)] = -1;
            moves.push_back(m);
        } catch (bad_message&) {
        }
    }
}

// One sweep: the leader's own move (first) and the reports received, checked
// and applied in order, then the batch to the sisters. Returns the number of
// accepted moves.
int sweep(short* tree, double& score)
{
    std::vector<ptbr_move> moves = pt.own;
    pt.own.clear();
    std::vector<ptbr_move> theirs;
    receive_reports(theirs);
    if (pt.mode >= 2)
        std::stable_sort(theirs.begin(), theirs.end(), [](const ptbr_move& a, const ptbr_move& b) {
            if (a.expected != b.expected) return a.expected < b.expected;
            return a.sender > b.sender;
        });
    else std::stable_sort(theirs.begin(), theirs.end(), [](const ptbr_move& a, const ptbr_move& b) { return a.sender < b.sender; });
    moves.insert(moves.end(), theirs.begin(), theirs.end());
    if (moves.empty()) return 0;
    int accepted = 0;
    std::vector<short> copy(static_cast<size_t>(hinod) + 1);
    for (ptbr_move& m : moves) {
        if (m.rejected || !tbr_move_is_legal(tree, m.clip, m.root, m.dest)) {
            m.rejected = 1;
            continue;
        }
        memcpy(copy.data(), tree, sizeof(short) * static_cast<size_t>(hinod));
        double v = apply_tbr_move(tree, m.clip, m.root, m.dest);
        if (v < score - 1e-9) {
            score = v;
            ++accepted;
            continue;
        }
        // no better on this tree: the tree as it was
        memcpy(tree, copy.data(), sizeof(short) * static_cast<size_t>(hinod));
        --acceprearrangs;
        score = settle_swapped_tree(tree);
        m.rejected = 1;
    }
    if (accepted) {
        ++pt.version;
        best_score_in_all_run = score;
        std::fill(pt.finished.begin(), pt.finished.end(), -1);
    }
    if (num_psisters > 1) {
        pvm_transport->initsend(EncodType);
        pk_int(static_cast<int>(moves.size()));
        for (const ptbr_move& m : moves) {
            pk_int(m.clip);
            pk_int(m.root);
            pk_int(m.dest);
            pk_int(m.sender);
            pk_int(m.rejected);
            pk_int(m.number);
        }
        pvm_transport->mcast(psister_ids + 1, num_psisters - 1, tag_ptbr_accepted);
    }
    return accepted;
}

void finish_notice()
{
    if (num_psisters < 2) return;
    pvm_transport->initsend(EncodType);
    pk_int(1);
    pk_int(0);
    pvm_transport->mcast(psister_ids + 1, num_psisters - 1, tag_ptbr_accepted);
}

int leader_between(short* tree, double& score)
{
    if (userstop) return 2;
    return sweep(tree, score) ? 1 : 0;
}

int leader_found(short* tree, int c, int r, int x, double expected, double& score)
{
    ptbr_move m;
    m.clip = c;
    m.root = r;
    m.dest = x;
    m.expected = -1.0;
    (void)expected;
    pt.own.push_back(m);
    return sweep(tree, score) ? 1 : 0;
}

int leader_end_of_cycle(short* tree, double& score)
{
    double since;
    timeset(&since);
    for (;;) {
        if (userstop) {
            finish_notice();
            return 0;
        }
        if (sweep(tree, score)) return 1;
        int done = 1;
        for (int k = 1; k < num_psisters; ++k) {
            if (pt.finished[static_cast<size_t>(k)] == pt.version) ++done;
        }
        if (done >= num_psisters) break;
        // a sister that is gone is counted finished (checked every second,
        // whether or not a give-up time is set)
        if (lapsed(since) >= 1) {
            timeset(&since);
            for (int k = 1; k < num_psisters; ++k)
                if (pt.finished[static_cast<size_t>(k)] != pt.version && !sister_alive(psister_ids[k])) {
                    pt.finished[static_cast<size_t>(k)] = pt.version;
                    snprintf(status_name, sizeof status_name, "ERROR");
                }
        }
        usleep(30);
    }
    finish_notice();
    return 0;
}

// --- the other sisters -----------------------------------------------------------------------

// Applies one batch (after its count was read); returns 1 when it changed the
// tree, 2 on the finish notice. answered: set when it held this sister's move.
int apply_batch(msg_in& in, short* tree, double& score, bool& answered)
{
    int n = in.get_count(0, 1 << 20, "the number of moves");
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        ptbr_move m;
        m.clip = in.get_int();
        if (!m.clip) return i == 0 ? 2 : changed;
        m.root = in.get_int();
        m.dest = in.get_int();
        m.sender = in.get_int();
        m.rejected = in.get_int();
        m.number = in.get_int();
        if (m.sender == myslavenum && m.number == pt.msgnum) {
            answered = true;
            ++pt.msgnum;
        }
        if (m.rejected) continue;
        // the leader made the move on the same tree: it is legal here too
        if (!tbr_move_is_legal(tree, m.clip, m.root, m.dest)) continue;
        score = apply_tbr_move(tree, m.clip, m.root, m.dest);
        changed = 1;
    }
    return changed;
}

// Receives the batches from the leader: all that are pending, and with wait
// until the answer to this sister's move (or the finish notice) arrives.
// Returns 1 when the tree changed, 2 on the finish notice, a dead leader or
// an interrupt.
int receive_batches(short* tree, double& score, bool wait)
{
    int result = 0;
    bool answered = !wait;
    double since;
    timeset(&since);
    long empty = 0;
    for (;;) {
        if (userstop) return 2;
        if (pvm_transport->probe(psister_ids[0], tag_ptbr_accepted) > 0) {
            pvm_transport->recv(psister_ids[0], tag_ptbr_accepted);
            msg_in in;
            int r;
            try {
                r = apply_batch(in, tree, score, answered);
            } catch (bad_message&) {
                r = 0;
            }
            if (r == 2) return 2;
            if (r == 1) {
                ++pt.version;
                result = 1;
            }
            continue;
        }
        if (answered) return result;
        if (++empty % 100 == 0 && lapsed(since) > (giveuptime ? 2 * giveuptime : 120)) {
            timeset(&since);
            if (!sister_alive(psister_ids[0])) {
                pt.leader_gone = true;
                snprintf(status_name, sizeof status_name, "ERROR");
                return 2;
            }
        }
        if (empty % 1000 == 0 && !sister_alive(psister_ids[0])) {
            pt.leader_gone = true;
            snprintf(status_name, sizeof status_name, "ERROR");
            return 2;
        }
        usleep(50);
    }
}

int sister_between(short* tree, double& score) { return receive_batches(tree, score, false); }

int sister_found(short* tree, int c, int r, int x, double expected, double& score)
{
    pvm_transport->initsend(EncodType);
    pk_int(myslavenum);
    pk_int(c);
    pk_int(r);
    pk_int(x);
    pk_int(pt.msgnum);
    if (pt.mode >= 2) pk_double(expected);
    pvm_transport->send(psister_ids[0], tag_ptbr_move);
    return receive_batches(tree, score, true);
}

int sister_end_of_cycle(short* tree, double& score)
{
    pvm_transport->initsend(EncodType);
    pk_int(myslavenum);
    pk_int(0);
    pk_int(pt.version);
    pvm_transport->send(psister_ids[0], tag_ptbr_move);
    for (;;) {
        int r = receive_batches(tree, score, false);
        if (r == 2) return 0;
        if (r == 1) return 1;
        if (!sister_alive(psister_ids[0])) {
            pt.leader_gone = true;
            snprintf(status_name, sizeof status_name, "ERROR");
            return 0;
        }
        usleep(50);
    }
}

double shown_by_leader(double score) { return score; }
double shown_by_sister(double) { return -1; }

} // namespace

void run_parallel_tbr()
{
    int mode = slave_on_ptbr;
    slave_on_ptbr = 0;
    if (actlandnc) errmsg("Sorry, parallel TBR is not implemented for landmark data");
    pt = ptbr_state{};
    pt.mode = mode;
    pt.finished.assign(static_cast<size_t>(num_psisters), -1);
    bool controller = mode == 3 && myslavenum == 0;
    snprintf(status_name, sizeof status_name, controller ? "TBR-CTRL" : "P-TBR");
    current_command = status_name;
    if (!trees_in_mem) errmsg("P-VUK: no tree to swap");
    int saved_clustersize = clustersize;
    precheck(cmdtable[command_index("bbreak")], ';');
    clustersize = saved_clustersize;
    schgettree(mem_tree[0]);
    run_is_finished = 0;
    best_score_in_all_run = -1.0;
    current_treenum = 0;
    report_search_status(0, -1);
    double score;
    if (num_psisters == 1) {
        score = tbrswap(anx, 0, 0);
    } else {
        tbr_partner p;
        int workers = mode == 3 ? num_psisters - 1 : num_psisters;
        int shift = mode == 3 ? 1 : 0;
        p.workers = controller ? 0 : workers;
        p.first = myslavenum - shift + 1;
        randinit();
        int quotient = workers ? ntax / workers : 0;
        int r = riduda_rand();
        p.start = quotient ? r % quotient : (r < 0 ? -r : r);
        bool leader = myslavenum == 0;
        p.between_turns = leader ? leader_between : sister_between;
        p.found_move = leader ? leader_found : sister_found;
        p.end_of_cycle = leader ? leader_end_of_cycle : sister_end_of_cycle;
        p.shown_score = leader ? shown_by_leader : shown_by_sister;
        score = shared_tbrswap(anx, p);
    }
    aborted_pswap = userstop ? 1 : 0;
    if (myslavenum == 0) {
        memcpy(mem_tree[0], anx, sizeof(short) * static_cast<size_t>(hinod));
        trees_in_mem = 1;
    } else {
        trees_in_mem = 0;
        score = -1.0;
    }
    best_score_in_all_run = score;
    end_of_search();
    current_command = "return";
    if (myslavenum == 0) myp("Parallel TBR-swapper, score %s\n", treescoretxt(score));
}

bool parallel_tbr_aborted() { return aborted_pswap != 0; }

// The messages left by an interrupted parallel TBR: the leader takes every
// report pending (and those that come within seconds), a sister every batch.
void clean_aborted_pswap(int seconds)
{
    double start;
    timeset(&start);
    int count = 0;
    bool leader = myslavenum == 0;
    int from = leader ? -1 : (psister_ids && num_psisters ? psister_ids[0] : -1);
    int tag = leader ? tag_ptbr_move : tag_ptbr_accepted;
    for (;;) {
        if (pvm_transport->probe(from, tag) > 0) {
            pvm_transport->recv(from, tag);
            ++count;
            continue;
        }
        if (lapsed(start) >= seconds || have_some_intrupt()) break;
        usleep(50);
    }
    aborted_pswap = 0;
    myp("P-VUK: cleaned %i signals\n", count);
}
