// Wagner trees by stepwise addition: settings read by the builder.
#pragma once

// --- Wagner settings -------------------------------------------------------------------
inline int randomize_outgroup = 0;        // the outgroup is randomized too; "rseed < >"
inline int xrandom_addseq = 0;            // random insertion sequence; "rseed [ ]"
