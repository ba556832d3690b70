// Command history; nothing is kept until the line editor is built.
#include "shell/history.h"

void save_cmd_history() {}
