// State of the search module shared by the passes, the checkers, the builders,
// the swappers and the move checkers.
#pragma once
#include "search/pack/pack_state.h"
#include <cstdint>

