// Help texts of the commands of the command table.
#pragma once

// The help text of table row `row`: its lines in order, each ended by '\n' and
// holding neither the four-blank indent nor the trailing blank that the help
// printer adds to every line. nullptr for the separator row and for rows
// outside the table.
const char* command_help_text(int row);
