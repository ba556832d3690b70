// The character reader over a stream that arrives in pieces: whatever the
// cuts, gtch gives the stream's text, a step back gives the same character
// again and a look ahead sees the characters that follow.
#include "support.h"
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct StreamReaderTest : ShellTest {
    int saved_stdin = -1;
    std::thread writer;
    void TearDown() override
    {
        // the reading end goes first: a writer left waiting then fails
        if (saved_stdin >= 0) {
            dup2(saved_stdin, 0);
            close(saved_stdin);
        }
        if (writer.joinable()) writer.join();
        clearerr(stdin);
        ShellTest::TearDown();
    }
    // Standard input becomes a socket whose every read returns one of the
    // pieces, in order: the cuts are exactly those given (pieces no longer
    // than the shortest read, which would cut a piece short). With no cuts
    // it is a stream written in one piece, read as a file is: in blocks.
    void pieces_on_stdin(const std::string& text, const std::vector<size_t>& cuts)
    {
        if (writer.joinable()) writer.join();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, cuts.empty() ? SOCK_STREAM : SOCK_SEQPACKET, 0, sv), 0);
        // the pieces are written as the reader takes them
        writer = std::thread([text, cuts, fd = sv[1]] {
            size_t at = 0;
            for (size_t i = 0; i <= cuts.size() && at < text.size(); ++i) {
                size_t end = i < cuts.size() ? cuts[i] : text.size();
                if (send(fd, text.data() + at, end - at, MSG_NOSIGNAL) != static_cast<ssize_t>(end - at)) break;
                at = end;
            }
            close(fd);
        });
        if (saved_stdin < 0) saved_stdin = dup(0);
        dup2(sv[0], 0);
        close(sv[0]);
        init_input_stack(nullptr);
    }
};

TEST_F(StreamReaderTest, ReadsTheTextWhereverItIsCut)
{
    const std::string letters = "abcdefghij qrstuvwxyz;/*'-0123456789\n\n   ";
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 gen(seed);
        size_t length = std::uniform_int_distribution<size_t>(1, 12000)(gen);
        std::string text;
        for (size_t i = 0; i < length; ++i) text += letters[gen() % letters.size()];
        // pieces of one to three bytes, of up to 200, or the whole text
        size_t most = seed % 3 == 0 ? 3 : seed % 3 == 1 ? 200 : 0;
        std::vector<size_t> cuts;
        for (size_t at = 0; most;) {
            at += std::uniform_int_distribution<size_t>(1, most)(gen);
            if (at >= text.size()) break;
            cuts.push_back(at);
        }
        pieces_on_stdin(text, cuts);
        ASSERT_EQ(gtch(), '\n');        // the (empty) command-line words
        std::string got;
        for (size_t i = 0; i < text.size(); ++i) {
            int ahead = static_cast<int>(gen() % 10);
            if (gen() % 3 == 0) {
                // past the stream's last byte there is nothing yet to see
                int want = i + ahead < text.size() ? static_cast<unsigned char>(text[i + ahead]) : 0;
                ASSERT_EQ(input_peek(ahead), want) << "seed " << seed << " at " << i;
            }
            int c = gtch();
            if (gen() % 4 == 0) {
                ungtch();
                ASSERT_EQ(gtch(), c) << "seed " << seed << " at " << i;
            }
            got += static_cast<char>(c);
        }
        ASSERT_EQ(got, text) << "seed " << seed;
        EXPECT_EQ(gtch(), '\n');        // the end of the input ends a command
        EXPECT_EQ(gtch(), ';');
        EXPECT_TRUE(end_of_input());
    }
}

}  // namespace
