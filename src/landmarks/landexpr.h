// The scripting expressions of the landmark characters ("islmark", "lmdims",
// "lmscore" and the like), registered into the scripting language.
#pragma once

void landmark_expressions();
