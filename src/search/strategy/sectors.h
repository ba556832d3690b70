// Sectorial searches: recursion state restored by the error clean-up.
#pragma once
#include "search/strategy/strategy_state.h"

void strategy_startup();
void fake_cmd_loop_for_ss(const char* text);
void reset_pre_recurse_status();
void prepare_ss_recursive_mem();
void initialize_autoset();
void ban_commands_from_ss_recursion();
void debuf_reduced_data(int mode);
void wipe_xmulttag();
