// "dmerge": merging data files, converting TPS files, fusing characters.
#pragma once

void xmergecom();
