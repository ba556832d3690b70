# Unit tests (GoogleTest) and end-to-end command cases.

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE VUK_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(vuk_unit ${VUK_UNIT_SOURCES})
target_compile_options(vuk_unit PRIVATE ${VUK_WARNINGS})
target_include_directories(vuk_unit PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(vuk_unit PRIVATE vukcore GTest::gtest GTest::gtest_main)
gtest_discover_tests(vuk_unit DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

add_executable(run_case ${CMAKE_SOURCE_DIR}/tests/runner/run_case.cpp)
target_compile_options(run_case PRIVATE ${VUK_WARNINGS})
target_link_libraries(run_case PRIVATE Threads::Threads)

# One CTest test per case: tests/cases/<dir>/NAME.vuk, labelled by its folder.
file(GLOB VUK_CASES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cases/*/*.vuk)
foreach(case ${VUK_CASES})
  get_filename_component(name ${case} NAME_WE)
  get_filename_component(dirpath ${case} DIRECTORY)
  get_filename_component(dir ${dirpath} NAME)
  add_test(NAME ${name}
           COMMAND run_case $<TARGET_FILE:vuk> ${case}
                   ${CMAKE_SOURCE_DIR}/tests/cases/masks.txt ${CMAKE_BINARY_DIR}/casework)
  set_tests_properties(${name} PROPERTIES LABELS ${dir} TIMEOUT 900)
endforeach()

# The interactive mode through a real terminal (tmux); skipped without tmux.
add_test(NAME interactive_tmux_session
         COMMAND ${CMAKE_SOURCE_DIR}/tests/interactive/tmux_session.sh $<TARGET_FILE:vuk>)
set_tests_properties(interactive_tmux_session PROPERTIES LABELS interactive TIMEOUT 120 SKIP_RETURN_CODE 77)

# The typo question at a real terminal (tmux); skipped without tmux.
add_test(NAME interactive_typo_question
         COMMAND ${CMAKE_SOURCE_DIR}/tests/interactive/typo_question.sh $<TARGET_FILE:vuk>)
set_tests_properties(interactive_typo_question PROPERTIES LABELS interactive TIMEOUT 120 SKIP_RETURN_CODE 77)

# ESC during a search at a real terminal: the break question, and the trees kept.
add_test(NAME interactive_search_keys
         COMMAND ${CMAKE_SOURCE_DIR}/tests/interactive/search_keys.sh $<TARGET_FILE:vuk>)
set_tests_properties(interactive_search_keys PROPERTIES LABELS interactive TIMEOUT 120 SKIP_RETURN_CODE 77)

# "system" at a real terminal: one key brings vuk back.
add_test(NAME interactive_system_key
         COMMAND ${CMAKE_SOURCE_DIR}/tests/interactive/system_key.sh $<TARGET_FILE:vuk>)
set_tests_properties(interactive_system_key PROPERTIES LABELS interactive TIMEOUT 120 SKIP_RETURN_CODE 77)
