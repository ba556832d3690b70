// Values of single landmarks set with "lmark" (landuser.cpp): weights,
// factors, rescaling, user minima, connecting lines and ambiguity choices.
#pragma once
#include <functional>

// What a keyword of "lmark" does once the whole command has been read: each
// reader below takes its keyword's arguments from the input and checks them,
// changing nothing; the action it returns carries them out.
using land_action = std::function<void()>;

land_action read_land_weights();     // "lmark wts"
land_action read_land_factors();     // "lmark factors"
land_action read_user_rescaling();   // "lmark rescale"
land_action read_land_minima();      // "lmark usmin"
land_action read_connections();      // "lmark connect"
land_action read_usambchoices();     // "lmark ambig"
void display_usambchoices();
// Marks the user minima in force for recalculation: why 0 after a change of
// active taxa (-2), else after rescaling (-3).
void all_land_minima_to_redo(int why);
