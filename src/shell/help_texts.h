// The help text of each row of the command table.
#pragma once

// The text of table row `row`: one line per argument or option, lines separated
// by '\n'; nullptr for a row without a text.
const char* command_help_text(int row);
