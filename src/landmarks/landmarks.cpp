// Landmark hooks; no landmark data or threads exist yet.
#include "landmarks/landmarks.h"

void clear_landmark_input() {}
void kill_all_threads() {}
