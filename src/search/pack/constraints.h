// Topological constraints during searches.
#pragma once

// --- search constraint state ------------------------------------------------------------------
inline int use_matconstraints = 0;        // constraint pseudo-characters in force
inline int use_treeconstraints = 0;       // tree constraint in force
inline int use_constraints = 0;           // either
inline int cncpos = 0;                    // words of the positive pseudo-characters
inline int cncneg = 0;                    // words of the negative pseudo-characters

void pack_constraints();
