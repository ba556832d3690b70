// Taxon renaming: the '/' option of "taxname".
#pragma once

void rename_taxa();                       // consumes the '/' and reads the rest of the option
