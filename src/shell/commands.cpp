// Lookups in the command table and the checks its rows ask for before a
// handler runs. The rows themselves are defined in program/command_table.cpp.
#include "shell/commands.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/util.h"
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
    if (row.no_data && !datatag) errmsg(row.no_data);
}
