// The start-up routine of the scripting language's control flow (loops,
// conditions, substitutions, whole-array operations).
#pragma once

void control_startup();
