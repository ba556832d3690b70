// Progress lines recorded in the log of a background run: one whole line per
// report, nothing on the screen.
#include "shell/progress.h"
#include "support.h"
#include <cstdio>

TEST_F(ShellTest, BackgroundProgressLinesGoToTheLogOneLineEach)
{
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    logfile = log;
    inbground = 1;
    breakable = 0;
    report_status = 0;
    record_progress_bar = 1;
    xreport_status_time = 1;
    current_command = "mult";
    std::string screen = captured([] {
        last_report = -100000;
        dildit(50, 100, "Searching");
        last_report = -100000;
        dildit(3, 4, nullptr);
    });
    fbuf_flush();
    logfile = stderr;
    std::string text;
    rewind(log);
    for (int c; (c = fgetc(log)) != EOF;) text += static_cast<char>(c);
    fclose(log);
    EXPECT_EQ(text, "mult: Searching (50% completed)\nmult: working (75% completed)\n");
    EXPECT_EQ(screen, "");
}
