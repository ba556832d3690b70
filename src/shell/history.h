// Command history and the line editor.
#pragma once

inline int recall_commands = 1;           // terminal lines go through the line editor

void save_cmd_history();
