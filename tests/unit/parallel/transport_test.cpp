// The in-process transport and the checked reading of messages: items come
// back as packed, in order and only to their addressee; a message read past
// its end, read as another type or holding a count out of range is refused.
#include "parallel/transport_memory.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

// Each test starts with two hosts, which the spawn test needs to have a host other than the
// sender's. The teardown puts the real engine back, as the transport pointer is global and
// outlives the test.
struct TransportTest : ::testing::Test {
    void SetUp() override
    {
        pvm_transport = &memory_transport;
        memory_reset(2);
    }
    void TearDown() override
    {
        memory_reset(1);
        pvm_transport = &pvm_engine;
    }
};

// Gives the text of the refusal, or null when the read went through, so that a bad item wrongly
// accepted fails the string comparison too. The pointer is used after the exception is gone, so
// the text must outlive it, as a literal does.
template <class F> const char* refusal(F read)
{
    try {
        read();
    } catch (bad_message& e) {
        return e.what;
    }
    return nullptr;
}

TEST_F(TransportTest, ItemsArriveInOrderAndOnlyToTheirAddressee)
{
    int a = memory_add_task(memory_master_tid, 0), b = memory_add_task(memory_master_tid, 1);
    // The items form one untagged sequence for the reader below, which must take them in this same
    // order. Several values would expose a narrowed or sign-changed item: 200 does not fit a
    // signed byte, and 123456789012 needs more than 32 bits.
    pvm_transport->initsend(0);
    pk_int(-7);
    pk_uint(0xdeadbeefu);
    pk_short(-300);
    pk_byte(200);
    pk_double(2.5);
    pk_ulong(123456789012ull);
    pk_text("abc", 3);
    short tree[3] = {4, 4, 5};
    pk_shorts(tree, 3);
    int both[2] = {a, b};
    pvm_transport->mcast(both, 2, 9);
    EXPECT_EQ(memory_waiting(a, memory_master_tid, 9), 1);
    EXPECT_EQ(memory_waiting(b, memory_master_tid, 9), 1);
    EXPECT_EQ(pvm_transport->probe(-1, 9), 0);  // nothing for the sender itself

    // From here probe, recv and parent act for task b; until now they acted for the master.
    memory_become(b);
    EXPECT_EQ(pvm_transport->parent(), memory_master_tid);
    EXPECT_EQ(pvm_transport->probe(memory_master_tid, 8), 0);
    EXPECT_GT(pvm_transport->probe(-1, 9), 0);
    ASSERT_GT(pvm_transport->recv(memory_master_tid, 9), 0);
    int from = 0, tag = 0;
    pvm_transport->sender(&from, &tag, nullptr);
    EXPECT_EQ(from, memory_master_tid);
    EXPECT_EQ(tag, 9);
    msg_in in;
    EXPECT_EQ(in.get_int(), -7);
    EXPECT_EQ(in.get_uint(), 0xdeadbeefu);
    EXPECT_EQ(in.get_short(), -300);
    EXPECT_EQ(in.get_byte(), 200);
    EXPECT_EQ(in.get_double(), 2.5);
    EXPECT_EQ(in.get_ulong(), 123456789012ull);
    char text[8];
    in.get_text(text, sizeof text, "text");
    EXPECT_STREQ(text, "abc");
    short back[3];
    in.get_shorts(back, 3);
    EXPECT_EQ(0, memcmp(back, tree, sizeof tree));
    // All items have been taken, so one more read runs past the end.
    EXPECT_STREQ(refusal([&] { in.get_int(); }), "the message ends early");
    EXPECT_EQ(memory_waiting(b, -1, -1), 0);
    EXPECT_EQ(memory_waiting(a, -1, -1), 1);
}

TEST_F(TransportTest, MalformedItemsAreRefused)
{
    int a = memory_add_task(memory_master_tid, 0);
    // Leaves the process as task a with the new message received, so the same reader can serve for
    // every case.
    auto send = [&](auto pack) {
        memory_become(memory_master_tid);
        pvm_transport->initsend(0);
        pack();
        pvm_transport->send(a, 1);
        memory_become(a);
        pvm_transport->recv(-1, 1);
    };
    msg_in in;
    send([] { pk_double(1.0); });
    EXPECT_STREQ(refusal([&] { in.get_int(); }), "the message ends early");  // another type
    send([] { pk_int(5000); });
    EXPECT_STREQ(refusal([&] { in.get_count(0, 1000, "task count"); }), "task count");
    send([] { pk_int(-1); });
    EXPECT_STREQ(refusal([&] { in.get_count(0, 1000, "task count"); }), "task count");
    send([] { pk_text("a longer text", 13); });
    char small[8];
    EXPECT_STREQ(refusal([&] { in.get_text(small, sizeof small, "name"); }), "name");
    // A text built by hand: its length, 3, fits the buffer of 8, but only 2 bytes follow, so the
    // refusal comes from the bytes and not from the length.
    send([] { pk_int(3); pk_bytes("ab", 2); });
    EXPECT_STREQ(refusal([&] { in.get_text(small, sizeof small, "name"); }), "the message ends early");
    send([] { pk_int(2); });
    EXPECT_STREQ(refusal([&] { in.skip(pvm_item::integer, 2); }), "the message ends early");
}

TEST_F(TransportTest, SpawnsPlaceTasksAndReportWhatFailed)
{
    char arg[] = "slaveproc";
    char* argv[] = {arg, nullptr};
    int tids[4];
    EXPECT_EQ(pvm_transport->spawn("vuk", argv, spawn_elsewhere, ".", 2, tids), 2);
    EXPECT_EQ(pvm_transport->tidtohost(tids[0]), pvm_transport->tidtohost(tids[1]));  // the other host
    pvm_host_rec* hosts;
    int nh, na;
    ASSERT_EQ(pvm_transport->config(&hosts, &nh, &na), 0);
    EXPECT_EQ(pvm_transport->tidtohost(tids[0]), hosts[1].tid);
    // With room for one task, a request for three returns 1: the first slot holds a task id and
    // the next an error code.
    memory_spawn_limit(1);
    EXPECT_EQ(pvm_transport->spawn("vuk", argv, spawn_on_host, "host0", 3, tids), 1);
    EXPECT_EQ(tids[1], pvm_no_file);
    EXPECT_EQ(pvm_transport->pstat(tids[0]), 0);
    EXPECT_EQ(pvm_transport->kill(tids[0]), 0);
    EXPECT_EQ(pvm_transport->pstat(tids[0]), pvm_no_task);
    // Comes last, since calls fail once the daemon is down.
    memory_daemon(false);
    EXPECT_LT(pvm_transport->mytid(), 0);
    EXPECT_LT(pvm_transport->config(&hosts, &nh, &na), 0);
}

} // namespace
