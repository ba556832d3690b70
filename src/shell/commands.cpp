// Lookups in the command table and the checks its rows ask for before a
// handler runs. The rows themselves are defined in program/command_table.cpp.
#include "shell/commands.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/util.h"
#include <cassert>
#include <cstring>

int find_command(const char* word)
{
    for (int i = 0; cmdtable[i].name; ++i)
        if (!brevcomp(word, cmdtable[i].name)) return i;
    return -1;
}

int command_index(const char* name)
{
    for (int i = 0; cmdtable[i].name; ++i)
        if (!strcmp(name, cmdtable[i].name)) return i;
    return -1;
}

void command_checks(const command_rec& row)
{
    if (row.flags & CMD_NOT_RESAMPLING) notinjak();
    if (row.flags & CMD_NOT_IN_SLAVE) not_in_slave();
    if (row.no_data && !(row.flags & CMD_DATA_PER_FORM) && !datatag) errmsg(row.no_data);
}

bool ends_in_order(const command_rec& row) { return (row.flags & (CMD_SEARCH | CMD_STOPS_IN_ORDER)) != 0; }

void needs_data(const char* command)
{
    if (datatag) return;
    int row = command_index(command);
    assert(row >= 0 && cmdtable[row].no_data);
    errmsg(row >= 0 && cmdtable[row].no_data ? cmdtable[row].no_data : "Must read data first");
}
