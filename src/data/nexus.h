// NEXUS files: the reader entered from "procedure".
#pragma once

void importcom();
