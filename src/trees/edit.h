// "edit": interactive editing of one tree in memory.
#pragma once

void editcom();
