// The taxonomy carried in taxon names.
#pragma once

void reset_taxon_taxonomy();
void set_taxonomy(int flag);             // builds the taxonomy from the taxon names              // the ':' option of "taxname"; reads the rest of it
