// The pictures of "lmbox" hold what they draw: on random 2-D and 3-D
// configurations, with every size, view range and option, each line, circle
// and text of the SVG file lies inside the width and height its svg element
// gives (read back from the file); 2-D pictures keep the size of their rows.
#include "shell/loop.h"
#include "support.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct LmboxTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

std::string box_file(const char* name)
{
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The size a picture gives, the elements drawn, and the first element that
// lies outside (empty when none does).
struct picture_check {
    int width = -1, height = -1, elements = 0;
    std::string outside;
};

// The value of a numeric attribute of an element (0 when it has none).
int attribute(const std::string& element, const char* name)
{
    size_t at = element.find(std::string(" ") + name + "=\"");
    return at == std::string::npos ? 0 : atoi(element.c_str() + at + strlen(name) + 3);
}

picture_check check_picture(const std::string& svg)
{
    picture_check c;
    size_t head = svg.find("<svg ");
    if (head != std::string::npos) {
        std::string element = svg.substr(head, svg.find('>', head) - head);
        c.width = attribute(element, "width");
        c.height = attribute(element, "height");
    }
    std::istringstream lines(svg);
    for (std::string line; std::getline(lines, line);) {
        struct point {
            int x, y, r;
        };
        std::vector<point> points;
        if (line.rfind("<line", 0) == 0) {
            points.push_back({attribute(line, "x1"), attribute(line, "y1"), 0});
            points.push_back({attribute(line, "x2"), attribute(line, "y2"), 0});
        } else if (line.rfind("<circle", 0) == 0)
            points.push_back({attribute(line, "cx"), attribute(line, "cy"), attribute(line, "r")});
        else if (line.rfind("<text", 0) == 0)
            points.push_back({attribute(line, "x"), attribute(line, "y"), 0});
        else continue;
        ++c.elements;
        for (const point& p : points)
            if (c.outside.empty() &&
                (p.x - p.r < 0 || p.y - p.r < 0 || p.x + p.r > c.width || p.y + p.r > c.height))
                c.outside = line;
    }
    return c;
}

} // namespace

TEST_F(LmboxTest, EveryDrawnElementLiesInsideThePicture)
{
    ScratchDir scratch;
    scratch.enter("lmbox");
    std::mt19937 rng(136);
    int pictures = 0;
    for (int k = 0; k < 48; ++k) {
        int dims = 2 + k % 2, taxa = 4 + static_cast<int>(rng() % 9), points = 2 + static_cast<int>(rng() % 4);
        std::string text = "xread 'boxes' 1 " + std::to_string(taxa) + "\n&[landmark " + std::to_string(dims) + "d]\n";
        std::uniform_real_distribution<double> u(-50, 50);
        for (int t = 0; t < taxa; ++t) {
            text += 'T';
            text += std::to_string(t);
            for (int p = 0; p < points; ++p) {
                if (t >= 4 && rng() % 8 == 0) {
                    text += " ?";
                    continue;
                }
                for (int d = 0; d < dims; ++d) {
                    text += d ? ',' : ' ';
                    text += std::to_string(u(rng));
                }
            }
            text += '\n';
        }
        // a tree of the taxa in a random order
        std::vector<int> order(static_cast<size_t>(taxa));
        for (int t = 0; t < taxa; ++t) order[static_cast<size_t>(t)] = t;
        std::shuffle(order.begin(), order.end(), rng);
        text += ";\ntread ";
        for (int t = 0; t < taxa - 1; ++t) {
            text += '(';
            text += std::to_string(order[static_cast<size_t>(t)]);
            text += ' ';
        }
        text += std::to_string(order.back());
        text.append(static_cast<size_t>(taxa - 1), ')');
        text += ";\n";
        run(text);
        // sizes from tiny to large; views of the whole range of angles
        const int sizes[] = {8, 40, 120, 200, 333};
        int s = sizes[k % 5];
        std::string options = "size " + std::to_string(s);
        if (k % 3 == 0) options += " lines +gnsdo";
        if (k % 4 == 1) options += " bigframe";
        if (dims == 3) {
            int views = 1 + static_cast<int>(rng() % 4);
            options += " tilt " + std::to_string(rng() % 91) + "-90/" + std::to_string(views) + " rot " +
                       std::to_string(rng() % 91) + "-" + std::to_string(rng() % 91);
        }
        std::string out = run("lmark connect 0 0-1; lmbox box.svg 0 0 " + options + ";");
        std::string where = text + options + "\n" + out;
        ASSERT_TRUE(has(out, "Saved landmark boxes to box.svg")) << where;
        picture_check c = check_picture(box_file("box.svg"));
        ASSERT_GT(c.width, 0) << where;
        EXPECT_GT(c.elements, taxa) << where;
        EXPECT_EQ(c.outside, "") << "picture " << c.width << " x " << c.height << "\n" << where;
        // a 2-D picture of names that fit keeps its rows: (s + 30) per node and 10
        if (dims == 2 && s >= 40 && !has(options, "bigframe")) {
            EXPECT_EQ(c.width, 2 * s + 20) << where;
            EXPECT_EQ(c.height, (s + 30) * (2 * taxa - 1) + 10) << where;
        }
        ++pictures;
    }
    EXPECT_EQ(pictures, 48);
    scratch.leave();
}
