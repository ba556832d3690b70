// Duplicate taxa: "riddup".
#pragma once

void riddupcom();
