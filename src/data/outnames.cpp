// The check that the taxon names a writer is about to write are all distinct;
// the writers (matrix, NEXUS, FASTA, TPS, tree files) give their own rules.
#include "data/outnames.h"
#include "data/data.h"
#include "data/nexus.h"
#include "shell/errors.h"
#include <cctype>
#include <cstring>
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

// A name as the readers that clean names take it.
static std::string as_read_back(const std::string& text)
{
    std::string name = text;
    for (char& c : name)
        if (isspace(static_cast<unsigned char>(c)) || name_symbol_changed(c)) c = '_';
    return name;
}

void refuse_repeated_names(const std::vector<written_name>& names, bool as_read)
{
    std::map<std::string, size_t> first;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string key = as_read ? as_read_back(names[i].text) : names[i].text;
        auto [at, fresh] = first.emplace(key, i);
        if (fresh) continue;
        const written_name& x = names[at->second];
        const written_name& y = names[i];
        // the taxon to rename: the second one, unless it is an internal node
        int renamed = y.taxon >= 0 ? y.taxon : x.taxon;
        std::string text = item_text(x.taxon) + " and " + item_text(y.taxon);
        if (x.text == y.text) text += " would both be written as \"" + y.text + "\"";
        else text += " would be written as \"" + x.text + "\" and \"" + y.text + "\", which read back as one name";
        text += "; nothing saved: rename one of them first (e.g. \"taxname/ NEW_NAME " + std::to_string(renamed) + ";\")";
        // names cut on output ("taxname [N" or "taxname [!") can also be kept whole
        auto shortened = [](const written_name& n) { return n.taxon >= 0 && n.text.size() < strlen(taxname[n.taxon]); };
        if (max_namesize_on_output && (shortened(x) || shortened(y))) text += " or keep names whole (\"taxname ];\")";
        text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
        errmsg(text);
    }
}
