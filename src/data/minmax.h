// Minimum and maximum steps of each character (derived values of the data set).
#pragma once

void dominmax(int c);
void dominmax_for_continuous(int c);
