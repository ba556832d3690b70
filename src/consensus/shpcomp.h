// Shape comparison of two trees by relabelling ("shpcomp").
#pragma once

void shpcompcom();
