// Command history and the line editor that reads typed lines.
#pragma once
#include "shell/shell_state.h"
#include <string>

constexpr int HISTORY_LINES = 56;         // entries kept
constexpr int HISTORY_WIDTH = 255;        // characters of an entry

int command_recaller(char* line, int size, const char* prompt_text); // 0 when the terminal is gone
void read_cmd_history();
void save_cmd_history();
void clear_cmd_history();                 // "clbuffer*" (consumes the '*')
bool homefile(std::string& path, const char* name); // false without a home directory
void clrcmd(int pos);
void cmdisp(int pos);
void update_screen();

// For tests: the entries oldest first, and adding one as Enter does.
int history_size();
const char* history_entry(int i);
void remember_command(const char* line);
void forget_history();                    // empty, and the file not yet read
