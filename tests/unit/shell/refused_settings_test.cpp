// Every refused form of the refusal table (tests/refusals/forms.txt, run
// there against a printed dump of the state) leaves every setting of every
// state block as it was, on each fixture of the table: the rows themselves
// are compared, so a setting that no report prints (a cut, a switch of the
// display) is held too. The forms that tests/refusals/known.txt lists as
// failing at top level are left out.
#include "support.h"
#include "data/data.h"
#include "shell/commands.h"
#include "shell/state_block.h"
#include "trees/treebuf.h"
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using setting_rows = std::map<std::string, std::string>;

void take_setting(const state_row& r, void* context)
{
    // the output sinks are the test's own (an error gives the screen back)
    if (r.life != vuk_life::setting || !strcmp(r.name, "silent")) return;
    (*static_cast<setting_rows*>(context))[std::string(r.block) + "." + r.name] =
        std::string(static_cast<const char*>(r.at), r.size);
}

setting_rows settings_now()
{
    setting_rows rows;
    walk_all_state(take_setting, &rows);
    return rows;
}

struct refused_form {
    std::string command, text, setup;
    std::string fixture;  // the one fixture it runs on ("main", "work"), or empty for every one
};

// The forms of the table with the set-up their section runs first, as run.sh
// runs them (the scripting commands with the scripting language on). A form
// written "@on NAME FORM" runs on that fixture only.
std::vector<refused_form> table_forms(const std::string& dir)
{
    std::ifstream in(dir + "/forms.txt");
    std::ifstream known_in(dir + "/known.txt");
    std::set<std::string> known;
    for (std::string line; std::getline(known_in, line);)
        if (line.rfind("top ", 0) == 0) known.insert(line.substr(4));
    std::vector<refused_form> forms;
    std::map<std::string, std::string> setups;
    std::string line, command;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            command = line.substr(1, line.find(']') - 1);
        } else if (line.rfind("@setup ", 0) == 0) {
            setups[command] += line.substr(7) + " ";
        } else {
            std::string fixture;
            if (line.rfind("@on ", 0) == 0) {
                size_t blank = line.find(' ', 4);
                fixture = line.substr(4, blank - 4);
                line = blank == std::string::npos ? "" : line.substr(blank + 1);
            }
            if (!known.count(line)) forms.push_back({command, line, "", fixture});
        }
    }
    int scripting = command_index("\nMACROS:");
    for (refused_form& f : forms) {
        if (command_index(f.command.c_str()) > scripting)
            f.setup = "macro=; var: fixvar fixarr[3]; set fixvar 5; set fixarr[1] 7; ";
        f.setup += setups[f.command];
    }
    return forms;
}

struct RefusedSettingsTest : ShellTest {
    ScratchDir dir;
    void SetUp() override
    {
        ShellTest::SetUp();
        dir.enter("refused_settings");
    }
    void TearDown() override
    {
        dir.leave();
        ShellTest::TearDown();
    }
};

TEST_F(RefusedSettingsTest, EveryRefusedFormOfTheTableKeepsEverySetting)
{
    const std::string tables = VUK_REFUSALS_DIR;
    std::vector<refused_form> forms = table_forms(tables);
    ASSERT_GT(forms.size(), 300u);
    // each fixture with the number of taxa it reads
    const std::pair<std::string, int> fixtures[] = {{"main", 8}, {"work", 9}};
    for (const auto& [fixture, taxa] : fixtures) {
        std::string read = "proc " + tables + (fixture == "main" ? "/fixture.vuk; " : "/fixture_" + fixture + ".vuk; ");
        for (const refused_form& f : forms) {
            if (!f.fixture.empty() && f.fixture != fixture) continue;
            ShellTest::TearDown();
            ShellTest::SetUp();
            setting_rows before, after;
            std::string said = captured([&] {
                silent = 7;
                vukpivot((read + f.setup).c_str());
                before = settings_now();
                vukpivot((f.text + "\n;\n").c_str());
                after = settings_now();
            });
            ASSERT_EQ(nt, taxa) << "the fixture " << fixture << " was not read: " << said;
            for (const auto& [name, bytes] : before)
                EXPECT_EQ(after[name], bytes)
                    << "[" << f.command << "] \"" << f.text << "\" on fixture " << fixture << " changed " << name;
        }
    }
}

}  // namespace
