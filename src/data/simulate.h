// Simulated and random data ("xread" with '<', '>', '&', '/' or '+').
#pragma once

void simulate_data(int form);
