// Landmark data and their worker threads as the shell sees them.
#pragma once

void clear_landmark_input();
void kill_all_threads();
