// "ienum": implicit enumeration of the most parsimonious trees.
#pragma once

void ienumcom();
