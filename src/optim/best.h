// The score filter of the trees in memory ("best").
#pragma once

void bestcom();
