// The taxonomy carried in taxon names.
#pragma once

void reset_taxon_taxonomy();              // the ':' option of "taxname"; reads the rest of it
