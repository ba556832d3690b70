// Values of single landmarks set with "lmark" (landuser.cpp): weights,
// factors, rescaling, user minima, connecting lines and ambiguity choices.
#pragma once

void handle_land_weights();     // "lmark wts"
void handle_land_factors();     // "lmark factors"
void handle_user_rescaling();   // "lmark rescale"
void handle_land_minima();      // "lmark usmin"
void define_connections();      // "lmark connect"
void define_usambchoices();     // "lmark ambig"
void display_usambchoices();
// Marks the user minima in force for recalculation: why 0 after a change of
// active taxa (-2), else after rescaling (-3).
void all_land_minima_to_redo(int why);
