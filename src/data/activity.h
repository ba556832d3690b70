// Taxon activity ("taxcode"), uninformative characters ("xinact") and fixed
// root states ("ancstates").
#pragma once

void taxcodecom();
void xinactcom();
void ancstatescom();
