// The scripting reader and the expression reader: characters per second
// through macro_gtch against the plain reader, and expressions per second.
#include "program/startup.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/reader.h"
#include "shell/input.h"
#include "shell/loop.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// A block of ordinary command text, as a script's commands look.
std::string command_text()
{
    std::string text;
    while (text.size() < 4000) text += "hold 1000 ; mult = replic 10 hold 5 tbr ; tsave *trees.tre ; nelsen * ; ";
    // Whole copies of 72 characters are added until the size reaches 4000: 56 copies make 4032,
    // and the cut drops the last 32.
    text.resize(4000);
    return text;
}

void fresh_program(bool macros)
{
    reset_program_state();
    start_subsystems();
    vukpivot_init();
    init_input_stack("");
    if (macros) {
        // Descriptor 2 itself is redirected, so whatever macroinit writes to standard error is
        // dropped; the saved duplicate lets it be restored afterwards.
        int saved = dup(2);
        FILE* null = fopen("/dev/null", "w");
        dup2(fileno(null), 2);
        macroinit();
        dup2(saved, 2);
        close(saved);
        fclose(null);
    }
}

void read_all(benchmark::State& state, bool macros)
{
    fresh_program(macros);
    std::string text = command_text();
    long chars = 0;
    for (auto _ : state) {
        // Each pass reads the text to its end, so the next must start it over.
        init_input_stack(text.c_str());
        // Both pointers change together, so that reading and pushing back go through the same
        // reader.
        if (macros) {
            gtch = macro_gtch;
            ungtch = macro_ungtch;
        }
        for (size_t i = 0; i < text.size(); ++i) benchmark::DoNotOptimize(gtch());
        chars += static_cast<long>(text.size());
    }
    state.SetItemsProcessed(chars);
    reset_program_state();
}

void BM_plain_reader(benchmark::State& state) { read_all(state, false); }
void BM_scripting_reader(benchmark::State& state) { read_all(state, true); }

void BM_expression(benchmark::State& state)
{
    fresh_program(true);
    std::string text;
    while (text.size() < 3900) text += "((12 + 7.5) * 3 - 4) / 2 > 10 ; ";
    long done = 0;
    long per_text = 0;
    // Each expression ends in one semicolon, so this counts them: 122 copies of 32 characters give
    // 122.
    for (char c : text) per_text += c == ';';
    for (auto _ : state) {
        init_input_stack(text.c_str());
        gtch = macro_gtch;
        ungtch = macro_ungtch;
        for (long i = 0; i < per_text; ++i) {
            // Cleared so that no expression starts with a value left by the one before.
            pares = 0;
            benchmark::DoNotOptimize(expresval());
            ++done;
        }
    }
    // Items are expressions here but characters in read_all, so the two rates do not compare.
    state.SetItemsProcessed(done);
    reset_program_state();
}

} // namespace

BENCHMARK(BM_plain_reader);
BENCHMARK(BM_scripting_reader);
BENCHMARK(BM_expression);
BENCHMARK_MAIN();
