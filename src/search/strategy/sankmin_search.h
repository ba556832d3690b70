// Minimum steps of step-matrix characters estimated by searches ("usminmax !").
#pragma once

void sankmin_search_startup();
