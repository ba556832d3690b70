// Fusing the characters of the data set that carry the same name ("dmerge*").
#pragma once

void merge_chars();
