// Shared set-up for unit tests: a fresh shell state, command text as input, and
// capture of what the output layer sends to the screen.
#pragma once
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Runs fn under a recovery frame; true when an error abandoned it.
bool fails(const std::function<void()>& fn);

// Everything written to standard error while fn runs.
std::string captured(const std::function<void()>& fn);

// True when text holds piece.
inline bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct ShellTest : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
    void feed(const char* text) { init_input_stack(text); }
};

// A temporary working folder for tests that read and write files: enter makes
// it and moves into it, leave moves back and removes it.
struct ScratchDir {
    std::filesystem::path dir, old;
    void enter(const std::string& tag);
    void leave();
};

// A tree (size entries) from a parenthetical text of taxon numbers, e.g.
// "((0 1)(2 3))": internal nodes numbered from nt in the order they open.
std::vector<short> tree_from_text(const char* text, size_t size);
