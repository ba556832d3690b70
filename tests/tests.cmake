# Unit tests (GoogleTest) and end-to-end command cases.

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE VUK_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
# The test programs' own code is compiled with light optimization: it is
# heavy on templates (the test framework) and light on work, which the library
# it calls does at the build's full optimization. That halves its compile time.
set(VUK_TEST_CODE_OPTIONS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)

add_executable(vuk_unit ${VUK_UNIT_SOURCES})
target_compile_options(vuk_unit PRIVATE ${VUK_WARNINGS} ${VUK_TEST_CODE_OPTIONS})
target_include_directories(vuk_unit PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
# the table of refused forms and its fixture, which a unit test also runs
target_compile_definitions(vuk_unit PRIVATE VUK_REFUSALS_DIR="${CMAKE_SOURCE_DIR}/tests/refusals")
target_link_libraries(vuk_unit PRIVATE vukcore GTest::gtest GTest::gtest_main)
# The arena check after the listing commands runs on the data set and the
# dump of the refusals table (tests/refusals). A source with definitions of its
# own is compiled on its own, outside the unity sources.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/unit/data/listings_arena_test.cpp PROPERTIES
  COMPILE_DEFINITIONS "VUK_REFUSALS_DIR=\"${CMAKE_SOURCE_DIR}/tests/refusals\"")
# The unit tests of one folder are compiled as one source (a unity build): the
# test framework and the headers are parsed and instantiated once per folder
# instead of once per file, which takes two thirds off the unit tests' build.
# So names local to a test file (static, or in an anonymous namespace) must
# differ from those of the other test files of its folder. VUK_UNIT_UNITY=OFF
# compiles them one by one.
option(VUK_UNIT_UNITY "Compile the unit tests of each folder as one source" ON)
if(VUK_UNIT_UNITY)
  vuk_unity_by_folder(vuk_unit ${CMAKE_SOURCE_DIR}/tests/unit "" ${VUK_UNIT_SOURCES})
endif()
# A precompiled header: the test framework and the headers nearly every unit
# test reads are parsed once for the whole target instead of once per unity
# source. With clang and no compiler cache it is always used. Otherwise only on
# request (VUK_UNIT_PCH, which CI sets, as it builds from an empty cache): the
# precompiled header holds the build folder's path, so no other clone or
# worktree could reuse the unit tests from a compiler cache, and the unit tests
# bypass it.
option(VUK_UNIT_PCH "Compile the unit tests with a precompiled header, outside the compiler cache" OFF)
if(VUK_UNIT_PCH OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT CMAKE_CXX_COMPILER_LAUNCHER))
  target_precompile_headers(vuk_unit PRIVATE
    <algorithm> <filesystem> <functional> <map> <random> <set> <string> <vector> <gtest/gtest.h>
    [["support.h"]])
  set_target_properties(vuk_unit PROPERTIES CXX_COMPILER_LAUNCHER "")
endif()
# Each unit test in a process of its own, in the plain build. The sanitizer
# build runs every unit test once under the sanitizers, in the shuffled run
# below, and only those of tests/unit/heavy.txt (which that run leaves out)
# each in a process of its own: the same test bodies a second time there
# cost a sanitized start-up each, and the plain build checks that each
# passes alone.
if(VUK_SANITIZE)
  file(STRINGS ${CMAKE_SOURCE_DIR}/tests/unit/heavy.txt VUK_UNIT_HEAVY REGEX "^[A-Za-z]")
  list(JOIN VUK_UNIT_HEAVY ":" VUK_UNIT_HEAVY_FILTER)
  gtest_discover_tests(vuk_unit DISCOVERY_TIMEOUT 60 TEST_FILTER ${VUK_UNIT_HEAVY_FILTER} PROPERTIES LABELS unit)
else()
  gtest_discover_tests(vuk_unit DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endif()
# All unit tests once more (in the sanitizer build, the one run of most), in
# four processes that each take a quarter of them, shuffled with a random
# seed that the test prints (VUK_SEED=N repeats an order). Four parts keep
# each short in the sanitizer build and let them run beside the other tests.
# The sanitizer build leaves out of this run the tests of
# tests/unit/heavy.txt, which take seconds each there: it runs them once,
# each in its own process, and the plain build's shuffled run still takes
# them.
set(VUK_UNIT_SKIP)
if(VUK_SANITIZE)
  set(VUK_UNIT_SKIP ${CMAKE_SOURCE_DIR}/tests/unit/heavy.txt)
endif()
foreach(part 0 1 2 3)
  add_test(NAME unit_shuffled/${part} COMMAND ${CMAKE_SOURCE_DIR}/tests/unit/shuffled.sh $<TARGET_FILE:vuk_unit> ${part} 4 ${VUK_UNIT_SKIP})
  set_tests_properties(unit_shuffled/${part} PROPERTIES LABELS unit TIMEOUT 900)
endforeach()

# Every include points down the layers (scripts/check_layers.sh), and the check
# catches an upward include put in on purpose.
add_test(NAME layers COMMAND ${CMAKE_SOURCE_DIR}/tests/layers/check.sh)
set_tests_properties(layers PROPERTIES LABELS layers TIMEOUT 300)

# vuk_test_tool(TARGET): the runners that drive the program in the tests are
# compiled without the sanitizers and the fuzzers' coverage of a sanitizer or
# fuzz build: the program they run is what those builds check, and the
# runners, heavy on regular expressions, compile and run several times slower
# under them.
function(vuk_test_tool target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

add_executable(run_case ${CMAKE_SOURCE_DIR}/tests/runner/run_case.cpp)
target_compile_options(run_case PRIVATE ${VUK_WARNINGS} ${VUK_TEST_CODE_OPTIONS})
target_link_libraries(run_case PRIVATE Threads::Threads)
vuk_test_tool(run_case)

# One CTest test per case: tests/cases/<dir>/NAME.vuk is case/<dir>/NAME,
# labelled by its folder. VUK_CASE_TIMEOUT is the one limit of a case: the
# runner stops vuk when it passes and reports "[timeout]"; CTest's own limit
# lies a little beyond it only to catch a runner that hangs.
set(VUK_CASE_TIMEOUT 600 CACHE STRING "Seconds one end-to-end case may run")
file(GLOB VUK_CASES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cases/*/*.vuk)
foreach(case ${VUK_CASES})
  get_filename_component(name ${case} NAME_WE)
  get_filename_component(dirpath ${case} DIRECTORY)
  get_filename_component(dir ${dirpath} NAME)
  set(runner $<TARGET_FILE:run_case> $<TARGET_FILE:vuk> ${case}
             ${CMAKE_SOURCE_DIR}/tests/cases/masks.txt ${CMAKE_BINARY_DIR}/casework ${VUK_CASE_TIMEOUT})
  # Cases marked "#> pvmd" run next to a daemon of their own, which spawns the
  # tasks from this build (each daemon private to its case, so they run side by
  # side); the other cases of the parallel mode reach no daemon at all.
  file(STRINGS ${case} needs_pvmd REGEX "^#> pvmd")
  if(needs_pvmd)
    set(runner ${CMAKE_SOURCE_DIR}/tests/parallel/with_pvmd.sh $<TARGET_FILE_DIR:vuk>
               ${CMAKE_BINARY_DIR}/casework/${dir}/${name} ${runner})
  elseif(dir STREQUAL "parallel")
    set(runner ${CMAKE_SOURCE_DIR}/tests/parallel/with_pvmd.sh --none ${runner})
  endif()
  add_test(NAME case/${dir}/${name} COMMAND ${runner})
  math(EXPR backstop "${VUK_CASE_TIMEOUT} + 30")
  set_tests_properties(case/${dir}/${name} PROPERTIES LABELS ${dir} TIMEOUT ${backstop})
  # a case that runs the landmark worker threads says so on a line "#> threads"
  file(STRINGS ${case} runs_threads REGEX "^#> threads")
  if(runs_threads)
    set_tests_properties(case/${dir}/${name} PROPERTIES LABELS "${dir};threads")
  endif()
endforeach()

# A command does the same wherever its text comes from, and a refused one
# leaves everything as it was (tests/refusals/run.sh): the refused forms of
# tests/refusals/forms.txt (a section per command; a command without one fails
# the test), valid forms and commands left open, on fixtures printed whole
# before and after each form, in every place a command's text can come from
# (files, loops, "if" and "else" bodies, C scripts, rearrangement loops, the
# blocks of "resample" and "qnelsen", background runs), one test per place.
# Under the sanitizers only the top level: the other places run the same
# commands through the same code, and their differences are in what is read,
# which the plain build checks.
set(VUK_REFUSAL_PLACES top proc proc2 runfile loop if else vukc vukbare cwhile forfiles sprit tbrit resample qnelsen
                       bground)
if(VUK_SANITIZE)
  set(VUK_REFUSAL_PLACES top)
endif()
# The other places take the states the valid forms leave at top level from
# the run of top, which leaves them in refusalswork/top_reference (each place
# runs them itself when that run has not passed with the same program).
foreach(place ${VUK_REFUSAL_PLACES})
  add_test(NAME refusals/${place} COMMAND ${CMAKE_SOURCE_DIR}/tests/refusals/run.sh $<TARGET_FILE:vuk>
                                          ${CMAKE_BINARY_DIR}/refusalswork/${place} ${place})
  set_tests_properties(refusals/${place} PROPERTIES LABELS "shell;refusals" TIMEOUT 900
                       ENVIRONMENT VUK_REFUSALS_REFERENCE=${CMAKE_BINARY_DIR}/refusalswork/top_reference)
  if(NOT place STREQUAL "top")
    set_tests_properties(refusals/${place} PROPERTIES DEPENDS refusals/top)
  endif()
endforeach()

# Commands that make, replace or free what outlives them (tests/bodies/run.sh):
# a generated table of their forms run inside every kind of body (the blocks
# of resampling, consensus estimation and sectors, the rearrangement loops, the
# iterations, loops, procedure files, C scripts), on states with and without
# trees, constraints, names, tags and groups, each followed by commands that
# use the state; in both builds (the sanitizer build finds what a body left
# pointing into memory it gave back).
add_test(NAME bodies COMMAND ${CMAKE_SOURCE_DIR}/tests/bodies/run.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/bodieswork)
set_tests_properties(bodies PROPERTIES LABELS "shell;bodies" TIMEOUT 1200)

# Trees that hold taxa the data no longer count as active, scored and mapped
# by every command that optimizes characters, after the commands that build
# the optimization memory their own way, against fresh sessions
# (tests/inactive/run.sh).
add_test(NAME inactive_taxa COMMAND ${CMAKE_SOURCE_DIR}/tests/inactive/run.sh $<TARGET_FILE:vuk>
                                    ${CMAKE_BINARY_DIR}/inactivework)
set_tests_properties(inactive_taxa PROPERTIES LABELS optim TIMEOUT 900)

# The same command text means the same with the scripting language off and
# on (tests/same_text/run.sh): texts of its own (the ends of files, state
# symbols, names) and the forms of the refusal tables, each run both ways.
add_test(NAME same_text COMMAND ${CMAKE_SOURCE_DIR}/tests/same_text/run.sh $<TARGET_FILE:vuk>
                                ${CMAKE_BINARY_DIR}/sametextwork)
set_tests_properties(same_text PROPERTIES LABELS "shell;script" TIMEOUT 600)

# The same cases with their command text cut in other places (a pipe in small
# pieces, blanks in front that move the reader's block boundaries, the text
# run by "procedure"): the commands read must not change. In four parts that
# run side by side; in the plain build only, as the sanitizer build runs the
# cases of the reader's own faults (case/shell/reader_*).
if(NOT VUK_SANITIZE)
  add_executable(reader_sweep ${CMAKE_SOURCE_DIR}/tests/runner/reader_sweep.cpp)
  target_compile_options(reader_sweep PRIVATE ${VUK_WARNINGS} ${VUK_TEST_CODE_OPTIONS})
  vuk_test_tool(reader_sweep)
  foreach(part 0 1 2 3)
    add_test(NAME reader_sweep/${part}
             COMMAND reader_sweep $<TARGET_FILE:vuk> ${CMAKE_SOURCE_DIR}/tests/cases ${CMAKE_SOURCE_DIR}/tests/cases/masks.txt
                     ${CMAKE_BINARY_DIR}/sweepwork/${part} ${part} 4)
    set_tests_properties(reader_sweep/${part} PROPERTIES LABELS reader_sweep TIMEOUT 1200)
  endforeach()
  # cases with errors on many lines, cut in two at every byte: what an error
  # drops must not depend on where a read ended
  add_test(NAME reader_sweep/cuts
           COMMAND reader_sweep $<TARGET_FILE:vuk> ${CMAKE_SOURCE_DIR}/tests/cases ${CMAKE_SOURCE_DIR}/tests/cases/masks.txt
                   ${CMAKE_BINARY_DIR}/sweepwork/cuts cuts shell/err_shell shell/reader_error_rest_of_line
                   shell/err_words_left shell/err_data_rows)
  set_tests_properties(reader_sweep/cuts PROPERTIES LABELS reader_sweep TIMEOUT 1200)
endif()

# Every function of the C-script library called with bad arguments, a run
# each (tests/runner/cscript_args.cpp): each is refused with an error line
# naming the function and the fault, or runs; nothing crashes. On the fixture
# of the refusal tables, in both builds. Four parts of the calls, a session
# each, keep each short in the sanitizer build and let them run beside the
# other tests.
add_executable(cscript_args ${CMAKE_SOURCE_DIR}/tests/runner/cscript_args.cpp)
target_compile_options(cscript_args PRIVATE ${VUK_WARNINGS} ${VUK_TEST_CODE_OPTIONS})
vuk_test_tool(cscript_args)
foreach(part 0 1 2 3)
  add_test(NAME cscript_args/${part}
           COMMAND cscript_args $<TARGET_FILE:vuk> ${CMAKE_SOURCE_DIR}/tests/refusals/fixture.vuk
                   ${CMAKE_BINARY_DIR}/cscriptargswork/${part} ${part}/4)
  set_tests_properties(cscript_args/${part} PROPERTIES LABELS cscript TIMEOUT 900)
endforeach()

# The interactive mode through a real terminal (a private tmux server): one test
# per script in tests/interactive (session.sh is their shared set-up); each
# exits 77, counted as skipped, when tmux is missing or cannot start.
file(GLOB VUK_INTERACTIVE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/interactive/*.sh)
list(FILTER VUK_INTERACTIVE_TESTS EXCLUDE REGEX "/session\\.sh$")
foreach(script ${VUK_INTERACTIVE_TESTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME interactive_${name} COMMAND ${script} $<TARGET_FILE:vuk>)
  set_tests_properties(interactive_${name} PROPERTIES LABELS interactive TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# Robustness, short forms (tools/robust_long.sh runs the long ones): every
# command script with the arena swept from nearly nothing upward, searches
# killed at random moments with tree files open and autosave on, runs saving
# trees as they go ended by signals and a full disk, and the SVG writers
# killed and given planted links.
add_test(NAME robust/oom_sweep
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/oom_sweep.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/robustwork/oom 40)
add_test(NAME robust/kill_searches
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/kill_searches.sh $<TARGET_FILE:vuk>
                 ${CMAKE_SOURCE_DIR}/examples/example.xread ${CMAKE_BINARY_DIR}/robustwork/kill 6 300
                 $<IF:$<BOOL:${VUK_SANITIZE}>,6,9>)
# Every writer that holds a file open against every other writer on the
# same file, however named.
add_test(NAME robust/writer_pairs
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/writer_pairs.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/robustwork/writer_pairs)
# The SVG writers (plots, bar plots, landmark boxes, tag diagrams): links
# planted at their names and runs killed while their files are open.
add_test(NAME robust/kill_writers
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/kill_writers.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/robustwork/writers 5)
# The files dcomp names itself: the difference matrix, the decisions file.
add_test(NAME robust/kill_dcomp
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/kill_dcomp.sh $<TARGET_FILE:vuk>
                 ${CMAKE_SOURCE_DIR}/tests/cases/dcomp/data ${CMAKE_BINARY_DIR}/robustwork/dcomp 20)
set_tests_properties(robust/oom_sweep robust/kill_searches robust/writer_pairs robust/kill_writers robust/kill_dcomp PROPERTIES
                     LABELS robust TIMEOUT 900 SKIP_RETURN_CODE 77)
# Long comparisons of two trees (SPR distance, agreement subtrees) stopped by SIGINT and by SIGTERM.
add_test(NAME robust/stop_tree_comparisons
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/stop_tree_comparisons.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/robustwork/stop_tree_comparisons)
set_tests_properties(robust/stop_tree_comparisons PROPERTIES LABELS robust TIMEOUT 300)
# A matrix whose layout takes a while to fill, stopped by SIGTERM while it is filled.
add_test(NAME robust/stop_allocation
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/stop_allocation.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/robustwork/stop_allocation
                 $<IF:$<BOOL:${VUK_SANITIZE}>,sanitized,plain>)
set_tests_properties(robust/stop_allocation PROPERTIES LABELS robust TIMEOUT 300 SKIP_RETURN_CODE 77)
# Stops between replications however short, and the best score a stopped
# search reports against the trees it keeps (fewer searches under the
# sanitizers, where scoring is slow).
add_test(NAME robust/stop_replications
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/stop_replications.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/robustwork/stop_replications
                 $<IF:$<BOOL:${VUK_SANITIZE}>,sanitized,plain>)
set_tests_properties(robust/stop_replications PROPERTIES LABELS robust TIMEOUT 600)
# A sectorial search whose sectors run commands three levels deep, cut by its
# time-out and by signals at moments over its first seconds.
add_test(NAME robust/stop_sector_levels
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/stop_sector_levels.sh $<TARGET_FILE:vuk>
                 ${CMAKE_SOURCE_DIR}/tests/cases/strategy/data/bin40.xread ${CMAKE_BINARY_DIR}/robustwork/stop_sector_levels)
set_tests_properties(robust/stop_sector_levels PROPERTIES LABELS robust TIMEOUT 600)
# Stops swept over the runs of "hybrid", hybridizing "tfuse" and "sectsch =
# xss", from the exchange of pieces to the report (fewer moments under the
# sanitizers).
add_test(NAME robust/stop_exchanges
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/stop_exchanges.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/robustwork/stop_exchanges
                 $<IF:$<BOOL:${VUK_SANITIZE}>,sanitized,plain>)
set_tests_properties(robust/stop_exchanges PROPERTIES LABELS robust TIMEOUT 600)
# The best score of "mult" and "xmult" with trees held before them, on random
# sessions, against the same run in a fresh session.
add_test(NAME robust/own_best
         COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/own_best.sh $<TARGET_FILE:vuk> ${CMAKE_BINARY_DIR}/robustwork/own_best
                 $<IF:$<BOOL:${VUK_SANITIZE}>,sanitized,plain>)
set_tests_properties(robust/own_best PROPERTIES LABELS robust TIMEOUT 600)
# Every long command under each criterion, on data where each step is slow,
# cut by the time-out and by SIGINT, one session per criterion. A user
# weighting function and landmarks in three dimensions run a search of each
# kind. The sanitizer build runs the criteria whose every move is a
# whole-tree evaluation (self-weighting, with a few forms, and landmarks).
set(stop_criteria ew iw uw sw swbig cont sank land land3)
if(VUK_SANITIZE)
  set(stop_criteria sw land)
endif()
foreach(crit ${stop_criteria})
  set(stop_rows)
  if(VUK_SANITIZE AND crit STREQUAL "sw")
    set(stop_rows mult qnelsen)
  elseif(crit STREQUAL "uw")
    set(stop_rows xmult bbreak subopt_bbreak tfuse hybrid)
  elseif(crit STREQUAL "land3")
    set(stop_rows xmult bbreak subopt_bbreak)
  endif()
  add_test(NAME robust/stops_${crit}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/stop_table.sh $<TARGET_FILE:vuk>
                   ${CMAKE_BINARY_DIR}/robustwork/stops_${crit} ${crit} ${stop_rows})
  set_tests_properties(robust/stops_${crit} PROPERTIES LABELS robust TIMEOUT 900)
endforeach()

# The moment of SIGINT swept over the whole run of every command that has
# phases or runs other commands, one session per criterion; the sanitizer
# build sweeps fewer moments under self-weighting only.
set(moment_criteria ew sw sank land)
if(VUK_SANITIZE)
  set(moment_criteria sw)
endif()
foreach(crit ${moment_criteria})
  add_test(NAME robust/stop_moments_${crit}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/robust/stop_moments.sh $<TARGET_FILE:vuk>
                   ${CMAKE_BINARY_DIR}/robustwork/stop_moments_${crit} ${crit}
                   $<IF:$<BOOL:${VUK_SANITIZE}>,sanitized,plain>)
  set_tests_properties(robust/stop_moments_${crit} PROPERTIES LABELS "robust;stop_moments" TIMEOUT 900)
endforeach()

# SVG diagrams rendered by an SVG library (rsvg-convert); skipped when missing.
add_test(NAME svg_render COMMAND ${CMAKE_SOURCE_DIR}/tests/svg/render.sh $<TARGET_FILE:vuk>)
set_tests_properties(svg_render PROPERTIES LABELS trees TIMEOUT 300 SKIP_RETURN_CODE 77)
# The plot files of the scripting language: well-formed (xmllint) and rendered
# to a picture of their size that is not blank, and measured by their drawn
# pixels (views, legends and labels inside their cells and the canvas);
# skipped when a tool is missing.
add_test(NAME svg_plots COMMAND ${CMAKE_SOURCE_DIR}/tests/svg/graphs.sh $<TARGET_FILE:vuk>)
set_tests_properties(svg_plots PROPERTIES LABELS script TIMEOUT 300 SKIP_RETURN_CODE 77)
# The SVG files of data-set comparison: well-formed and rendered.
add_test(NAME svg_dcomp COMMAND ${CMAKE_SOURCE_DIR}/tests/svg/dcomp.sh $<TARGET_FILE:vuk>)
set_tests_properties(svg_dcomp PROPERTIES LABELS dcomp TIMEOUT 300 SKIP_RETURN_CODE 77)

# Every file the program writes of a data set (matrix forms, NEXUS, FASTA,
# merged and combined files, tree tags) read back by each reader that takes
# it, compared with what was written (tests/written/read_back.sh).
add_test(NAME written_read_back COMMAND ${CMAKE_SOURCE_DIR}/tests/written/read_back.sh $<TARGET_FILE:vuk>
                                        ${CMAKE_BINARY_DIR}/writtenwork)
set_tests_properties(written_read_back PROPERTIES LABELS data TIMEOUT 600)

# The examples of README.md run as written (the parallel mode's with a daemon
# of its own).
add_test(NAME readme_examples COMMAND ${CMAKE_SOURCE_DIR}/tests/readme/examples.sh $<TARGET_FILE_DIR:vuk>
                                      ${CMAKE_SOURCE_DIR}/README.md)
set_tests_properties(readme_examples PROPERTIES LABELS readme TIMEOUT 300)
