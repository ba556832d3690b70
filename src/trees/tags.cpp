// The tag store: allocation with the data. Storing diagrams as tags and the
// SVG writer belong to the tag commands, which are not built yet: until then
// nothing is stored and no SVG file is ever open.
#include "trees/tags.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/tokens.h"
#include <cstring>

void initmultvaltree()
{
    maxtxtsz = Namesize > 128 ? Namesize : 128;
    txtr = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    txtrsz = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    txtrmsg = lo_alloc<char*>(static_cast<uint32_t>(nodz));
    char* texts = zlo_alloc<char>(static_cast<uint32_t>(nodz * maxtxtsz));
    for (int j = 0; j < nodz; ++j) txtrmsg[j] = texts + static_cast<size_t>(j) * maxtxtsz;
    lastax = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    globaltitle = zlo_alloc<char>(512);
    txtdatin = 0;
}

int multvaltree(const short*) { return 0; }

void close_tags_as_svg()
{
    if (!SVG_fp) return;
    fputs("</g>\n</svg>\n", SVG_fp);
    fclose(SVG_fp);
    SVG_fp = nullptr;
}
