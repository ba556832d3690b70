// The check that the taxon names a writer is about to write are all distinct;
// the writers (matrix, NEXUS, FASTA, TPS, tree files) give their own rules.
#include "data/outnames.h"
#include "data/data.h"
#include "shell/errors.h"
#include <map>

std::vector<written_name> names_written(const std::function<std::string(int)>& rule,
                                        const std::function<bool(int)>& written)
{
    std::vector<written_name> names;
    for (int t = 0; t < nt; ++t)
        if (!written || written(t)) names.push_back({rule(t), t});
    return names;
}

// A taxon as the data hold it, or an internal node.
static std::string item_text(int item)
{
    if (item < 0) return "internal node " + std::to_string(-1 - item);
    return "taxon " + std::to_string(item) + " (" + taxname[item] + ")";
}

void refuse_repeated_names(const std::vector<written_name>& names)
{
    std::map<std::string, int> first;
    for (const written_name& n : names) {
        auto [at, fresh] = first.emplace(n.text, n.taxon);
        if (fresh) continue;
        int a = at->second, b = n.taxon;
        // the taxon to rename: the second one, unless it is an internal node
        int renamed = b >= 0 ? b : a;
        std::string text = item_text(a) + " and " + item_text(b) + " would both be written as \"" + n.text +
                           "\"; nothing saved: rename one of them first (e.g. \"taxname/ NEW_NAME " +
                           std::to_string(renamed) + ";\")";
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        errmsg(text);
    }
}
