// Command history and the line editor that reads typed lines.
#pragma once
#include "shell/shell_state.h"
#include <string>

constexpr int HISTORY_LINES = 56;         // entries kept
constexpr int HISTORY_WIDTH = 255;        // characters of an entry, and of a line typed key by key

// Reads one line into line (size bytes), ended by a newline; 0 when the
// terminal is gone. A line that does not fit is handed over in parts, the
// next calls returning the rest (without a prompt or keys) until its newline.
int command_recaller(char* line, int size, const char* prompt_text);
bool line_rest_pending();                 // a line's rest waits for the next calls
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
