// Weighting and collapsing settings used across the program.
#pragma once

using collapse_rule_fn = int (*)(int node);

// --- optimization state ----------------------------------------------------------------
inline double konk = 3.0;                 // implied-weighting constant
inline int multik_is_on = 0;
inline double multik_missfactor = 0.5;
inline double multik_maxprop = 5.0;
inline unsigned char dozolf = 0;          // implied weighting in force
inline int userdef_weighting_func = 0;
inline int collapse_consensuses = 1;
inline int autocollapse_searches = 0;
inline int opttag = 0;                    // lock of the optimization buffers
inline int sanktag = 0;                   // step-matrix tables are current

int rule_1(int node);
void optimize();                          // down and up pass of the working tree
inline collapse_rule_fn mark_supported = rule_1; // collapsing rule in force
