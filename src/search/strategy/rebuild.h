// "rebuild": the settings of tree rebuilding (read, checked and shown).
#pragma once

void rebuildcom();
int rebuild_settings();
void show_rebuild_settings();
