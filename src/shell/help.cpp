// Help texts; they arrive with the help command.
#include "shell/help.h"
#include "shell/loop.h"
#include "shell/output.h"

void docomhlp() { spewem("No help available for", current_command); }
