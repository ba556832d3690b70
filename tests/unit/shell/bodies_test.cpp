// The scopes of running bodies: the refusal names the innermost body that
// holds what a command would replace, and scopes end as the frames holding
// them unwind, also on an error.
#include "support.h"
#include "shell/bodies.h"
#include "shell/keep.h"

using BodiesTest = ShellTest;

TEST_F(BodiesTest, RefusalNamesTheInnermostBodyThatHoldsIt)
{
    keep_setting<const char*> command(current_command, "xread");
    EXPECT_EQ(body_holding(body_runs_on_data | body_gives_back_arena), nullptr);
    // outside every body nothing is refused
    EXPECT_FALSE(fails([] { refuse_in_body(body_runs_on_data, "data or memory"); }));
    current_command = "resample";
    body_scope replications(body_runs_on_data | body_gives_back_arena);
    current_command = "tbrit";
    body_scope rearrangements(body_runs_on_data);
    current_command = "combine";
    body_scope combinations(0);
    current_command = "xread";
    EXPECT_STREQ(body_holding(body_runs_on_data)->owner(), "tbrit");
    EXPECT_STREQ(body_holding(body_gives_back_arena)->owner(), "resample");
    std::string out;
    out = captured([] { EXPECT_TRUE(fails([] { refuse_in_body(body_runs_on_data, "data or memory"); })); });
    EXPECT_TRUE(has(out, "Cannot change data or memory with \"xread\" inside the commands of \"tbrit\"")) << out;
    current_command = "cnames";
    out = captured([] { EXPECT_TRUE(fails([] { refuse_in_body(body_gives_back_arena, "character names"); })); });
    EXPECT_TRUE(has(out, "Cannot change character names with \"cnames\" inside the commands of \"resample\"")) << out;
}

TEST_F(BodiesTest, ScopesEndAsTheirFramesUnwind)
{
    keep_setting<const char*> command(current_command, "qnelsen");
    body_scope outer(body_gives_back_arena);
    EXPECT_TRUE(fails([] {
        current_command = "iterrecs";
        body_scope inner(body_runs_on_data);
        current_command = "procedure";
        refuse_in_body(body_runs_on_data, "data or memory");
    }));
    EXPECT_EQ(body_holding(body_runs_on_data), nullptr);
    EXPECT_STREQ(body_holding(body_gives_back_arena)->owner(), "qnelsen");
}
