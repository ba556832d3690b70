// A landmark configuration exported as TPS ("export |") and imported again
// ("dmerge |") comes back cell by cell: 2-D and 3-D configurations, points
// of six decimals at any size, missing points missing, a taxon without any
// point left out, and the ancestral configurations of a tree as taxa of
// their own.
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "shell/loop.h"
#include "support.h"
#include "trees/treebuf.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using tps_points = std::vector<land_xyz>;

struct TpsRoundTripTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

// A coordinate of at most six decimals, from -size to size.
std::string tps_coordinate(std::mt19937& rng, double size)
{
    std::uniform_real_distribution<double> u(-size, size);
    char text[40];
    snprintf(text, sizeof text, "%.*f", static_cast<int>(rng() % 7), u(rng));
    return text;
}

// The configurations of landmark character j by taxon name (taxa with no
// configuration left out).
std::map<std::string, tps_points> configurations(int j)
{
    std::map<std::string, tps_points> by_name;
    for (int t = 0; t < nt; ++t) {
        const land_config_rec& cell = land_matrix[t][j];
        if (!cell.numpoints) continue;
        by_name[taxname[t]] = tps_points(cell.points, cell.points + gnumrecs[j]);
    }
    return by_name;
}

// A value as the export writes it and the import reads it.
double as_written(double v)
{
    char text[80];
    snprintf(text, sizeof text, "%f", v);
    return strtod(text, nullptr);
}

} // namespace

TEST_F(TpsRoundTripTest, ExportedConfigurationsComeBackCellByCell)
{
    ScratchDir scratch;
    scratch.enter("tps");
    std::mt19937 rng(2089);
    int cases = 0, cells = 0, missing = 0;
    for (int k = 0; k < 40; ++k) {
        int dims = 2 + k % 2, taxa = 4 + static_cast<int>(rng() % 9), points = 1 + static_cast<int>(rng() % 6);
        double size = k % 4 < 2 ? 10.0 : 90000.0;
        std::string text = "xread 'round trip' 2 " + std::to_string(taxa) + "\n&[landmark " + std::to_string(dims) + "d]\n";
        for (int t = 0; t < taxa; ++t) {
            text += "Taxon_" + std::to_string(t);
            // one taxon in five has no point at all (the first four have their
            // first point: the data read back need four taxa)
            bool none = t >= 4 && rng() % 5 == 0;
            for (int p = 0; p < points; ++p) {
                text += ' ';
                if (none || ((t >= 4 || p) && rng() % 6 == 0)) {
                    text += '?';
                    continue;
                }
                for (int d = 0; d < dims; ++d) {
                    if (d) text += ',';
                    text += tps_coordinate(rng, size);
                }
            }
            text += '\n';
        }
        text += "&[numeric]\n";
        for (int t = 0; t < taxa; ++t) text += "Taxon_" + std::to_string(t) + " " + std::to_string(t % 2) + "\n";
        text += ";\n";
        std::string where = text;
        run(text);
        ASSERT_EQ(nt, taxa) << where;
        std::map<std::string, tps_points> before = configurations(0);
        // the ancestral configurations of a tree, as the export optimizes them
        bool with_tree = k % 3 == 0;
        std::map<std::string, tps_points> ancestors;
        std::string tree_text = "tread ";
        for (int t = 0; t < taxa - 1; ++t) tree_text += "(Taxon_" + std::to_string(t) + " ";
        tree_text += "Taxon_" + std::to_string(taxa - 1) + std::string(static_cast<size_t>(taxa - 1), ')') + ";";
        std::string out = run(tree_text);
        if (with_tree) {
            out += run("export | out.tps 0 0;");
            const short* tree = mem_tree[0];
            for (int v = nt; v < tree[nt]; ++v)
                for (int p = 0; p < points; ++p) {
                    const landpoint_rec& r = landlist[landstartpoint[0] + p];
                    land_xyz none{LAND_MISSING, LAND_MISSING, LAND_MISSING};
                    ancestors["HTU_" + std::to_string(v)].push_back(r.coords ? r.coords[v] : none);
                }
        } else out += run("export | out.tps 0;");
        out += run("dmerge | imported.xread out.tps; procedure imported.xread;");
        where += out;
        ASSERT_EQ(landnc, 1) << where;
        EXPECT_EQ(landims[0], dims) << where;
        ASSERT_EQ(gnumrecs[0], points) << where;
        std::map<std::string, tps_points> after = configurations(0);
        // every taxon with an observed point is written, and only those
        std::map<std::string, tps_points> expected = ancestors;
        for (const auto& [name, config] : before) {
            bool observed = false;
            for (const land_xyz& p : config) observed = observed || !land_missing(p);
            if (observed) expected[name] = config;
        }
        ASSERT_EQ(after.size(), expected.size()) << where;
        for (const auto& [name, config] : expected) {
            ASSERT_TRUE(after.count(name)) << name << "\n" << where;
            const tps_points& back = after[name];
            for (int p = 0; p < points; ++p) {
                const land_xyz& a = config[static_cast<size_t>(p)];
                const land_xyz& b = back[static_cast<size_t>(p)];
                ++cells;
                if (land_missing(a)) {
                    ++missing;
                    EXPECT_TRUE(land_missing(b)) << name << " point " << p << "\n" << where;
                    continue;
                }
                ASSERT_FALSE(land_missing(b)) << name << " point " << p << "\n" << where;
                EXPECT_EQ(b.x, as_written(a.x)) << name << " point " << p << "\n" << where;
                EXPECT_EQ(b.y, as_written(a.y)) << name << " point " << p << "\n" << where;
                EXPECT_EQ(b.z, dims == 3 ? as_written(a.z) : 0.0) << name << " point " << p << "\n" << where;
            }
        }
        ++cases;
    }
    EXPECT_EQ(cases, 40);
    EXPECT_GT(missing, 20);
    EXPECT_GT(cells, 600);
    scratch.leave();
}
