// The protocol of the parallel mode over the in-process transport: a task that
// receives its parent's data and start messages holds the same data, settings,
// groups, constraints, instructions and trees; a data message that does not
// hold is refused (the task ends its run returning only its text); results
// that do not hold are refused and counted missing; the task's poll acts on
// each control word as the protocol says.
#include "data/data_support.h"
#include "landmarks/landmarks.h"
#include "parallel/parallel.h"
#include "parallel/transport_memory.h"
#include "criteria/selfwt_state.h"
#include "optim/optim_state.h"
#include "optim/weights.h"
#include "search/strategy/strategy_state.h"
#include "script/control_state.h"
#include "shell/dispbuf.h"
#include "trees/treebuf.h"
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* const DATA = "xread 'sent' 9 6\n"
                         "alpha  01?[01]2 0 1 0 2\n"
                         "beta   0102 1 1 1 2 0\n"
                         "gamma  1[12]10 1 0 0 1 1\n"
                         "delta  1121 0 0 1 0 1\n"
                         "eps    2-2? 1 1 0 2 0\n"
                         "zeta   22?1 0 1 1 1 1\n"
                         ";\n"
                         "ccode + 1 ] 3 /4 5 ( 6;\n"
                         "costs 6 = 0>1 2 1>0 1 0>2 3 2>0 3 1>2 1 2>1 1;\n"
                         "blocks 0 4;\n"
                         "cnames {0 first one two; {5 sixth zero; ;\n"
                         "agroup =1 (north) alpha beta =4 (south) zeta;\n"
                         "xgroup =2 (shape) 1 3 5;\n"
                         "force +[ alpha beta ] -[ gamma delta ];\n"
                         "rseed 7; mult 2;\n";

// What the task must hold as its parent did.
std::string snapshot()
{
    std::string s = saved("* *;");
    s += "\nconstraints " + std::to_string(constnum) + " " + std::to_string(anticonstnum) + " " +
         std::to_string(do_constraints) + "\n";
    for (int t = 0; t < nt; ++t) {
        for (int w = 0; constmat && w < poscells; ++w) s += std::to_string(constmat[t][w]) + " ";
        for (int w = 0; anticonstmat && w < anticells; ++w) s += std::to_string(anticonstmat[t][w]) + " ";
        s += std::to_string(taxgroup[t]) + " " + std::to_string(taxact[t]) + "\n";
    }
    for (int g = 0; g < 32; ++g)
        if ((taxgroupdef >> g) & 1) s += std::string("tgroup ") + taxgroupname[g] + "\n";
    for (int c = 0; c < nc; ++c) s += std::to_string(chargroup[c]) + " ";
    s += "\ntrees " + std::to_string(trees_in_mem) + " of " + std::to_string(maxtrees) + "\n";
    for (int t = 0; t < trees_in_mem; ++t) {
        for (int n = 0; n < nodz; ++n) s += std::to_string(mem_tree[t][n]) + " ";
        s += "\n";
    }
    return s;
}

struct ProtocolTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        pvm_transport = &memory_transport;
        memory_reset(1);
    }
    void TearDown() override
    {
        release_parallel_buffers();
        memory_reset(1);
        pvm_transport = &pvm_engine;
        ShellTest::TearDown();
    }
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    // A job of n tasks of the memory machine, as "begin" leaves it.
    parallel_job_rec& job_of(int n, const char* instructions)
    {
        parallel_job_rec& job = joblist[0];
        memset(&job, 0, sizeof job);
        job.active = 1;
        job.taxa = nt;
        strcpy(job.name, "j");
        job.tasks = n;
        for (int k = 0; k < n; ++k) job.tids[k] = memory_add_task(memory_master_tid, 0);
        jobsdone = 1;
        curjob = &job;
        static char text[256];
        snprintf(text, sizeof text, "%s", instructions);
        parallel_insts = text;
        strcpy(mastername, "host0");
        ramneeded = 4 << 20;
        return job;
    }
    // This process becomes task tid, as a fresh slave before its data arrive.
    void become_task(int tid)
    {
        release_parallel_buffers();
        reset_program_state();
        iamslave = 1;
        vukpivot_init();
        initialize_winbufsiz(200);
        init_input_stack("");
        memory_become(tid);
    }
};

TEST_F(ProtocolTest, ATaskHoldsWhatItsParentSent)
{
    run(DATA);
    ASSERT_EQ(nt, 6);
    ASSERT_GT(trees_in_mem, 2);
    std::string before = snapshot();
    parallel_job_rec& job = job_of(3, "mult; return;;");
    numtreesels = 0;
    srctrees = zlo_alloc<unsigned char>(static_cast<uint32_t>(trees_in_mem + 1));
    captured([] { distribute_trees(3); });
    std::vector<std::vector<int>> lists(3);
    for (int k = 0; k < 3; ++k) lists[static_cast<size_t>(k)].assign(treesintask[k], treesintask[k] + numtreesintask[k]);
    std::vector<std::vector<short>> trees;
    for (int t = 0; t < trees_in_mem; ++t) trees.emplace_back(mem_tree[t], mem_tree[t] + nodz);
    send_data_to_slaves();
    int tids[3] = {job.tids[0], job.tids[1], job.tids[2]};
    std::vector<int> seeds;
    for (int k = 0; k < 3; ++k) {
        become_task(tids[k]);
        captured([] { slave_receive_data_and_settings(); });
        ASSERT_EQ(slave_in_error, 0) << "task " << k;
        EXPECT_STREQ(input_from_master, "mult; return;;");
        EXPECT_EQ(plevel, 1);
        EXPECT_EQ(myslavenum, k);
        EXPECT_EQ(list_of_slavenums[1], 0);
        EXPECT_EQ(num_psisters, 3);
        EXPECT_STREQ(mastername, "host0");
        EXPECT_GE(Minram, 4u << 20);
        seeds.push_back(ranseed);
        // the trees of its share, in the order of its list
        std::vector<int>& mine = lists[static_cast<size_t>(k)];
        ASSERT_EQ(trees_in_mem, static_cast<int>(mine.size()));
        for (size_t i = 0; i < mine.size(); ++i)
            EXPECT_EQ(0, memcmp(mem_tree[i], trees[static_cast<size_t>(mine[i])].data(), sizeof(short) * nodz));
        // the same data, settings and groups: with the parent's trees in the buffer
        trees_in_mem = static_cast<int>(trees.size());
        for (size_t t = 0; t < trees.size(); ++t) memcpy(mem_tree[t], trees[t].data(), sizeof(short) * nodz);
        EXPECT_EQ(before, snapshot()) << "task " << k;
    }
    EXPECT_NE(seeds[0], seeds[1]);
    EXPECT_NE(seeds[1], seeds[2]);
}

TEST_F(ProtocolTest, ImpliedWeightingTravelsWithTheData)
{
    run("zolf = 7; xread 3 5\na 012\nb 011\nc 111\nd 100\ne 000\n;\nccode /3 1;\n");
    ASSERT_TRUE(dozolf);
    parallel_job_rec& job = job_of(1, "return;;");
    numtreesels = -1;
    std::string before = snapshot();
    send_data_to_slaves();
    become_task(job.tids[0]);
    captured([] { slave_receive_data_and_settings(); });
    ASSERT_EQ(slave_in_error, 0);
    EXPECT_TRUE(dozolf);
    EXPECT_EQ(konk, 7.0);
    EXPECT_EQ(before, snapshot());
}

// The fit table optimization builds from the user's weighting function, as
// this process holds it: entries 0 to its top.
std::vector<double> fit_table_in_use()
{
    char* mark = losegis();
    int top = zolf_init();
    std::vector<double> table(fitf, fitf + top + 1);
    loset(mark);
    return table;
}

// A user weighting function travels whole: entries 0 to userdef_fit_size, the
// last one included, so that the task scores the most homoplastic characters
// as its parent does.
TEST_F(ProtocolTest, AUserWeightingFunctionTravelsWhole)
{
    run("zolf = ; xread 4 8\na 0000\nb 0101\nc 1010\nd 1111\ne 0110\nf 1001\ng 0011\nh 1100\n;\n"
        "zolf [ 1 2 3 5 8 13 21;\n");
    ASSERT_TRUE(userdef_weighting_func);
    int size = userdef_fit_size;
    ASSERT_GT(size, 2);
    std::vector<double> user(userdef_fitf, userdef_fitf + size + 1);
    ASSERT_NE(user[static_cast<size_t>(size)], 0.0) << "the test needs a last entry to lose";
    std::vector<double> fits = fit_table_in_use();
    parallel_job_rec& job = job_of(1, "return;;");
    numtreesels = -1;
    send_data_to_slaves();
    become_task(job.tids[0]);
    captured([] { slave_receive_data_and_settings(); });
    ASSERT_EQ(slave_in_error, 0);
    ASSERT_TRUE(userdef_weighting_func);
    ASSERT_EQ(userdef_fit_size, size);
    EXPECT_EQ(std::vector<double>(userdef_fitf, userdef_fitf + size + 1), user);
    EXPECT_EQ(fit_table_in_use(), fits);
}

// The 13 settings of self-weighting travel as doubles (integers truncated back);
// verbose and the treatment of polymorphisms are the task's own.
TEST_F(ProtocolTest, SelfWeightingSettingsTravelWithTheData)
{
    run("xread 3 5\na 012\nb 011\nc 111\nd 100\ne 000\n;\nzolf+4;\n"
        "slfwt maxdist 9 2 maxrepeat 6 setlim 3 exops 7 maxtbr 2 autotune 2 timeout 77 errmargin 0.375 "
        "useminset noquickrat backbuf 4 verbose nopolymorphisms;\n");
    ASSERT_TRUE(doautowt);
    parallel_job_rec& job = job_of(1, "return;;");
    numtreesels = -1;
    send_data_to_slaves();
    become_task(job.tids[0]);
    captured([] { slave_receive_data_and_settings(); });
    ASSERT_EQ(slave_in_error, 0);
    EXPECT_TRUE(doautowt);
    EXPECT_EQ(konk, 4.0);
    EXPECT_EQ(sl_maxdist_above, 9);
    EXPECT_EQ(sl_maxdist_below, 2);
    EXPECT_EQ(sl_maxrepeat, 6);
    EXPECT_EQ(sl_setlim, 3);
    EXPECT_EQ(sl_exops, 7);
    EXPECT_EQ(sl_maxtbr, 2);
    EXPECT_EQ(sl_autotune, 2);
    EXPECT_EQ(sl_timeout, 77);
    EXPECT_EQ(SLERRMARGIN, 0.375);
    EXPECT_EQ(sl_tolerance, 1e-10);
    EXPECT_EQ(sl_useminset, 1);
    EXPECT_EQ(slquickrat, 0);
    EXPECT_EQ(numbackbuf, 4);
    EXPECT_EQ(sl_verbose, 0);
    EXPECT_EQ(sl_polymissing, 0);
}

TEST(SelfWeightingTransfer, ARecordOutOfRangeChangesNothing)
{
    slfwt_transfer_rec r;
    set_transfer_sl_vals(&r);
    int exops = sl_exops;
    slfwt_transfer_rec bad = r;
    bad.autotune = 3;
    EXPECT_FALSE(get_transfer_sl_vals(&bad));
    bad = r;
    bad.maxtbr = -1;
    EXPECT_FALSE(get_transfer_sl_vals(&bad));
    bad = r;
    bad.exops = std::nan("");
    EXPECT_FALSE(get_transfer_sl_vals(&bad));
    EXPECT_EQ(sl_exops, exops);
    bad = r;
    bad.exops = 6.9;
    EXPECT_TRUE(get_transfer_sl_vals(&bad));
    EXPECT_EQ(sl_exops, 6);
    EXPECT_TRUE(get_transfer_sl_vals(&r));
    EXPECT_EQ(sl_exops, exops);
}

// Data messages that do not hold, each made by hand up to its fault.
TEST_F(ProtocolTest, AMalformedDataMessageIsRefused)
{
    run("xread 2 3\na 01\nb 11\nc 10\n;\n");
    struct fault {
        const char* why;
        std::function<void(int task)> pack;
    };
    auto head = [](int instructions) {
        pk_int(0);
        pk_int(3);
        pk_int(1);
        pk_int(instructions);
        pk_int(32);
        pk_int(0);
        pk_byte(0);
        pk_int(0);
        pk_int(1);
        pk_double(3.0);
        pk_int(0);
        pk_int(0);
        pk_int(0);
        pk_int(5);
        pk_text("h", 2);
        pk_bytes("return;", instructions);
        pk_ulong(1 << 20);
    };
    const fault faults[] = {
        {"the message ends early", [&](int) { head(7); }},
        {"the length of the instructions", [&](int) { pk_int(0); pk_int(3); pk_int(1); pk_int(-5); }},
        {"the number of taxa", [&](int) { head(7); pk_int(20000); }},
        {"the cell width", [&](int) { head(7); pk_int(3); pk_int(2); pk_int(3); }},
        {"the size of names", [&](int) { pk_int(0); pk_int(3); pk_int(1); pk_int(7); pk_int(1); }},
        {"the master's host name", [&](int) {
             pk_int(0); pk_int(3); pk_int(1); pk_int(7); pk_int(32); pk_int(0); pk_byte(0); pk_int(0);
             pk_int(1); pk_double(3.0); pk_int(0); pk_int(0); pk_int(0); pk_int(5); pk_text("a name far too long for its field"
             " ........................................................................", 100);
         }},
        {"the kind of sector", [&](int) { pk_int(9); }},
        {"not enough RAM allocated", [&](int) { head(7); pk_int(2000); pk_int(3000); pk_int(2); pk_int(0); }},
        {"a job that does not hold this task", [&](int) {
             head(7);
             pk_int(3); pk_int(2); pk_int(2); pk_int(0);
             short row[2] = {1, 2};
             for (int t = 0; t < 3; ++t) pk_shorts(row, 2);
             for (int t = 0; t < 3; ++t) pk_text("x", 1);
             unsigned char act[3] = {1, 1, 1};
             pk_bytes(act, 3);
             pk_byte(0);
             pk_int(0);
             pk_int(1);
             pk_int(memory_master_tid);
         }},
    };
    for (const fault& f : faults) {
        TearDown();
        SetUp();
        run("xread 2 3\na 01\nb 11\nc 10\n;\n");
        int tid = memory_add_task(memory_master_tid, 0);
        pvm_transport->initsend(0);
        f.pack(tid);
        pvm_transport->send(tid, tag_data);
        become_task(tid);
        std::string said = captured([] { slave_receive_data_and_settings(); });
        EXPECT_EQ(slave_in_error, 1) << f.why;
        EXPECT_EQ(returntrees, 0) << f.why;
        EXPECT_EQ(returntxt, 1) << f.why;
        EXPECT_STREQ(input_from_master, "return;") << f.why;
        bool told = false;
        for (int i = 0; i < give_total_lines(); ++i)
            if (strstr(giveme_one_line(i), f.why)) told = true;
        EXPECT_TRUE(told) << f.why;
    }
}

// The master's side of "get": a task whose results do not hold is refused
// with a note of its own; trees beyond a full buffer are dropped, never written
// over the master's own last tree.
TEST_F(ProtocolTest, ResultsAreCheckedAndTheBufferKeepsTheMastersTrees)
{
    run("xread 2 4\na 01\nb 11\nc 10\nd 00\n;\nhold 3; tread (a (b (c d)))*(a (c (b d)))*(a (d (b c)));");
    ASSERT_EQ(trees_in_mem, 3) << "the test needs a full buffer";
    std::vector<short> last(mem_tree[2], mem_tree[2] + nodz);
    parallel_job_rec& job = job_of(2, "return;;");
    std::vector<short> good(mem_tree[0], mem_tree[0] + nodz), bad = good;
    bad[0] = static_cast<short>(nodz + 5);
    auto results_from = [&](int tid, const std::vector<short>& tree, int count) {
        memory_become(tid);
        pvm_transport->initsend(0);
        pk_int(1);
        pk_int(0);
        pk_int(0);
        pk_int(0);
        pk_int(count);
        for (int i = 0; i < count; ++i) pk_shorts(tree.data(), nodz);
        pvm_transport->send(memory_master_tid, tag_results);
        memory_become(memory_master_tid);
    };
    results_from(job.tids[0], good, 2);
    results_from(job.tids[1], bad, 1);
    std::string said = captured([&] { get_results_from_job(job, 0, 0); });
    EXPECT_NE(said.find("NOTE: results of task 1 refused (a malformed tree)"), std::string::npos) << said;
    EXPECT_EQ(said.find("NOTE: could not get results"), std::string::npos) << said;
    EXPECT_NE(said.find("Got results from j (1 slave tasks)"), std::string::npos) << said;
    EXPECT_NE(said.find("NOTE: job j returned more trees than could be stored"), std::string::npos) << said;
    EXPECT_EQ(trees_in_mem, 3);
    EXPECT_EQ(0, memcmp(mem_tree[2], last.data(), sizeof(short) * nodz));
    // both tasks were told their results arrived
    EXPECT_EQ(memory_waiting(job.tids[0], memory_master_tid, tag_control), 2);
    EXPECT_EQ(memory_waiting(job.tids[1], memory_master_tid, tag_control), 2);
}

// A task that could not take its data returns only its text, which the
// parent puts in the display buffer; the reason is also said on the screen.
TEST_F(ProtocolTest, ATaskThatRefusedItsDataIsReported)
{
    run("xread 2 4\na 01\nb 11\nc 10\nd 00\n;\n");
    parallel_job_rec& job = job_of(2, "return;;");
    auto text_from = [&](int tid, const std::vector<std::string>& lines) {
        memory_become(tid);
        pvm_transport->initsend(0);
        pk_int(0);
        pk_int(1);
        pk_int(0);
        pk_int(0);
        pk_int(static_cast<int>(lines.size()));
        for (const std::string& line : lines) pk_text(line.c_str(), static_cast<int>(line.size()));
        pvm_transport->send(memory_master_tid, tag_results);
        memory_become(memory_master_tid);
    };
    text_from(job.tids[0], {"Received data (4 chars x 2 taxa) from parent"});
    text_from(job.tids[1], {"", std::string(DATA_REFUSAL) + " not enough RAM allocated ", "return;"});
    std::string said = captured([&] { get_results_from_job(job, 0, 0); });
    EXPECT_NE(said.find("Got results from j (2 slave tasks)\n"
                        "NOTE: task 1 could not take the data (not enough RAM allocated); it returned its text only"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("task 0 could not"), std::string::npos) << said;
}

// "dido cmdname": a task's status reports show the text it chose (blanks
// included, cut to the report's field) while its run goes on, and the running
// command once the run has ended or after "cmdname -".
TEST_F(ProtocolTest, AStatusReportShowsTheNameATaskChose)
{
    int tid = memory_add_task(memory_master_tid, 0);
    mydadid = memory_master_tid;
    memory_become(tid);
    auto reported = [&] {
        send_info_to_dad();
        memory_become(memory_master_tid);
        EXPECT_EQ(pvm_transport->recv(tid, tag_status), 1);
        msg_in in;
        in.get_int();
        in.get_ulong();
        in.get_ulong();
        in.get_int();
        in.get_int();
        in.get_int();
        char name[STATUS_CMDNAME + 1] = {};
        in.get_bytes(name, STATUS_CMDNAME);
        memory_become(tid);
        return std::string(name);
    };
    // the command is read as the master reads it (a task at the end of its
    // base input would wait for its parent)
    auto command = [&](const char* text) {
        iamslave = 0;
        run(std::string("xread 2 4\na 01\nb 11\nc 10\nd 00\n;\n") + text);
        iamslave = 1;
        run_is_finished = already_reported_end = 0;
        current_command = "mult";
    };
    command("dido cmdname busy  work on a long name;");
    EXPECT_EQ(reported(), std::string("busy  work on a long name").substr(0, STATUS_CMDNAME - 1));
    run_is_finished = 1;
    EXPECT_EQ(reported(), "mult");
    run_is_finished = already_reported_end = 0;
    command("dido cmdname -;");
    EXPECT_EQ(reported(), "mult");
}

// The task's poll: each control word and what it leaves.
TEST_F(ProtocolTest, TheTaskActsOnEachControlWord)
{
    run("xread 2 3\na 01\nb 11\nc 10\n;\n");
    int tid = memory_add_task(memory_master_tid, 0);
    iamslave = 1;
    mydadid = memory_master_tid;
    communication_interval = 0;
    memory_become(tid);
    slave_master_kills_me();  // the first call starts the clock
    auto word = [&](std::initializer_list<int> items) {
        memory_become(memory_master_tid);
        pvm_transport->initsend(0);
        for (int v : items) pk_int(v);
        pvm_transport->send(tid, tag_control);
        memory_become(tid);
        return slave_master_kills_me();
    };
    attag = 5;
    EXPECT_EQ(word({cw_skipto, 3}), 0);
    EXPECT_EQ(setting_dido_tag, -1);
    EXPECT_EQ(word({cw_goto, 5}), 0);
    EXPECT_EQ(word({cw_goto, 3}), 1);
    EXPECT_EQ(setting_dido_tag, 3);
    EXPECT_EQ(skiptotag, 0);
    setting_dido_tag = -1;
    EXPECT_EQ(word({cw_skipto, 9}), 1);
    EXPECT_EQ(skiptotag, 1);
    setting_dido_tag = -1;
    EXPECT_EQ(word({cw_flag_loops}), 0);
    EXPECT_EQ(interrupted_loop, 1);
    interrupted_loop = 0;
    EXPECT_EQ(word({cw_reports_on}), 0);
    EXPECT_EQ(report_to_dad, 1);
    EXPECT_EQ(word({cw_reports_off}), 0);
    EXPECT_EQ(report_to_dad, 0);
    EXPECT_EQ(word({cw_query, q_tag}), 0);
    memory_become(memory_master_tid);
    ASSERT_EQ(pvm_transport->recv(tid, tag_tag_answer), 1);
    msg_in in;
    EXPECT_EQ(in.get_int(), 5);
    memory_become(tid);
    EXPECT_EQ(word({cw_query, 77}), 0);       // an unknown query: no answer
    EXPECT_EQ(memory_waiting(memory_master_tid, tid, 77), 0);
    EXPECT_EQ(word({12345}), 0);              // an unknown word
    EXPECT_EQ(word({}), 0);                   // a message without its word
    EXPECT_EQ(word({cw_goto}), 0);            // a jump without its tag
    EXPECT_EQ(setting_dido_tag, -1);
    EXPECT_EQ(word({cw_stop}), 1);
    run_is_finished = 1;
    EXPECT_EQ(word({cw_stop}), 0);            // a finished run ignores the stop
    EXPECT_EQ(word({cw_skip_queries}), 0);
    EXPECT_EQ(skip_queries, 1);
    EXPECT_EQ(word({cw_results_received}), 1);
    EXPECT_EQ(word({cw_flag_all}), 0);        // a finished run: nothing
    EXPECT_EQ(interrupted_calc, 0);
}

// The replacement trees of "again": a message that does not hold changes
// nothing; one that holds is stored after the task's trees, the buffer grown
// on the way, each tree as it was sent.
TEST_F(ProtocolTest, ReplacementTreesAreCheckedBeforeAnyIsStored)
{
    run("xread 2 4\na 01\nb 11\nc 10\nd 00\n;\nhold 2; tread (a (b (c d)))*(a (c (b d)));");
    ASSERT_EQ(trees_in_mem, 2);
    std::vector<short> own0(mem_tree[0], mem_tree[0] + nodz), own1(mem_tree[1], mem_tree[1] + nodz);
    std::vector<short> bad = own0;
    bad[1] = static_cast<short>(nodz + 5);
    int tid = memory_add_task(memory_master_tid, 0);
    iamslave = 1;
    mydadid = memory_master_tid;
    auto send = [&](const std::vector<std::vector<short>>& trees) {
        memory_become(memory_master_tid);
        pvm_transport->initsend(0);
        for (int v : {0, static_cast<int>(trees.size()), 0, 0}) pk_int(v);
        for (const std::vector<short>& tree : trees) pk_shorts(tree.data(), nodz);
        pvm_transport->send(tid, tag_start);
        memory_become(tid);
        return captured([] { receive_replacement_trees(); });
    };
    std::string said = send({own1, bad, own0});
    EXPECT_NE(said.find("Replacement trees from parent refused: a malformed tree"), std::string::npos) << said;
    EXPECT_NE(said.find("Received 0 trees from parent (out of 3 sent)"), std::string::npos) << said;
    ASSERT_EQ(trees_in_mem, 2);
    EXPECT_EQ(maxtrees, 2);
    said = send({own1, own0, own1});
    EXPECT_NE(said.find("Received 3 trees from parent"), std::string::npos) << said;
    ASSERT_EQ(trees_in_mem, 5);
    EXPECT_GE(maxtrees, 5);
    const std::vector<short>* expected[] = {&own0, &own1, &own1, &own0, &own1};
    for (int t = 0; t < 5; ++t)
        EXPECT_EQ(std::vector<short>(mem_tree[t], mem_tree[t] + nodz), *expected[t]) << "tree " << t;
}

} // namespace

// Landmark configurations, the values of single landmarks and the settings of
// "lmark" reach the task; a landmark block that does not fit the data is refused.
namespace {
const char* const LAND_DATA = "xread 'shapes' 3 4\n&[landmark 2d]\n"
                              "a 0,0 1,1.5 | 2,2\nb 1,0 ? | 3,1\nc 1,1 2,0 | ?\nd 0,1 1,2 | 0,5\n"
                              "&[numeric]\na 0\nb 1\nc 1\nd 0\n;\n"
                              "lmark cells 4; lmark errmargin 30; lmark wts =0.5 0;\n";

std::string land_snapshot()
{
    std::string s;
    auto add = [&s](double v) {
        char text[40];
        snprintf(text, sizeof text, "%g ", v);
        s += text;
    };
    for (double v : {double(landnc), double(totlands), double(landcells), plandsch_errmarg}) add(v);
    for (int j = 0; j < landnc; ++j) {
        add(gnumrecs[j]);
        add(landims[j]);
    }
    for (int c = 0; c <= nc; ++c) add(goestoland[c]);
    for (int i = 0; i < totlands; ++i) add(landuserwts[i]);
    for (int t = 0; t < nt; ++t)
        for (int j = 0; j < landnc; ++j) {
            const land_config_rec& cell = land_matrix[t][j];
            add(cell.numpoints);
            for (int p = 0; p < gnumrecs[j]; ++p) {
                add(cell.points[p].x);
                add(cell.points[p].y);
            }
        }
    return s;
}
} // namespace

TEST_F(ProtocolTest, LandmarkDataTravelWithTheData)
{
    run(LAND_DATA);
    ASSERT_EQ(landnc, 2);
    parallel_job_rec& job = job_of(1, "return;;");
    numtreesels = -1;
    std::string before = land_snapshot();
    send_data_to_slaves();
    become_task(job.tids[0]);
    captured([] { slave_receive_data_and_settings(); });
    ASSERT_EQ(slave_in_error, 0);
    EXPECT_EQ(before, land_snapshot());
}

TEST_F(ProtocolTest, AMalformedLandmarkBlockIsRefused)
{
    const std::function<void()> faults[] = {
        [] { gnumrecs[0] = 5; },
        [] { land_matrix[1][0].numpoints = 1; },
        [] { land_matrix[2][0].points[0].x = std::nan(""); },
        [] { land_matrix[2][0].points[0].x = -2000000; },   // read as missing, not as sent
        [] { goestoland[0] = 2; },
        [] { goestoland[2] = 1; },
        [] { landims[1] = 4; },
    };
    int k = 0;
    for (const auto& fault : faults) {
        TearDown();
        SetUp();
        run(LAND_DATA);
        parallel_job_rec& job = job_of(1, "return;;");
        numtreesels = -1;
        fault();
        send_data_to_slaves();
        become_task(job.tids[0]);
        captured([] { slave_receive_data_and_settings(); });
        EXPECT_EQ(slave_in_error, 1) << "fault " << k;
        bool told = false;
        for (int i = 0; i < give_total_lines(); ++i)
            if (strstr(giveme_one_line(i), "malformed landmark data")) told = true;
        EXPECT_TRUE(told) << "fault " << k;
        ++k;
    }
}
