// OBJ faces past the corners tinyobjloader cuts itself: the text the engine
// writes in their place, triangle face lines whose indices read as the face's
// own, and every other line as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "importers/obj_large_faces.h"
#include "importers/obj_syntax.h"
#include "importers/obj_text_bounds.h"

namespace vorn {
namespace {

class ObjLargeFaces : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
    }
    void TearDown() override {
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::is_leak_free()) << memory_globals::get_allocated_bytes() << " bytes still held";
        memory_globals::shutdown();
    }
};

// n positions on a circle, counter-clockwise.
std::string circle(uint32_t n) {
    std::string text;
    for (uint32_t k = 0; k < n; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "v %.6f %.6f 0\n", std::cos(6.283185307 * k / n), std::sin(6.283185307 * k / n));
        text += line;
    }
    return text;
}

// "f" and the corners first .. first + n - 1, each written by corner(k).
template <class Corner>
std::string face(uint32_t n, Corner corner) {
    std::string line = "f";
    for (uint32_t k = 0; k < n; ++k) line += " " + corner(k);
    return line;
}

// The fan from the first corner, each corner written by corner(k).
template <class Corner>
std::string fan(uint32_t n, Corner corner) {
    std::string text;
    for (uint32_t k = 2; k < n; ++k) text += "f " + corner(0) + " " + corner(k - 1) + " " + corner(k) + "\n";
    return text;
}

std::string cut(const std::string& text) {
    std::string out = "unchanged";
    EXPECT_TRUE(cut_large_obj_faces(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out));
    return out;
}

TEST_F(ObjLargeFaces, FacesPastTheLibrarysCornersBecomeTriangleLines) {
    constexpr uint32_t n = uint32_t(kObjLibraryFaceCorners) + 1;
    auto plain = [](uint32_t k) { return std::to_string(k + 1); };
    const std::string positions = circle(n);
    const std::string ahead = face(n, [](uint32_t k) { return "-" + std::to_string(k + 1); }) + "\n";
    std::vector<ObjCorner> corners;
    const bool libraryTakesIndicesBelowTheFirst = read_obj_face_corners("-1 -2 -3\n", 0, 0, 0, corners);
    struct Case {
        const char* what;
        std::string text;
        std::string expected;  // "" when the text is read as it is
    } cases[] = {
        {"a face of the library's corners stays", positions + face(n - 1, plain) + "\n", ""},
        {"one more corner: a convex face becomes its fan", positions + face(n, plain) + "\n", positions + fan(n, plain)},
        {"texture coordinates and normals",
         positions + "vt 0 0\nvn 0 0 1\n" + face(n, [](uint32_t k) { return std::to_string(k + 1) + "/1/1"; }) + "\n",
         positions + "vt 0 0\nvn 0 0 1\n" + fan(n, [](uint32_t k) { return std::to_string(k + 1) + "/1/1"; })},
        {"normals without texture coordinates",
         positions + "vn 0 0 1\n" + face(n, [](uint32_t k) { return std::to_string(k + 1) + "//1"; }) + "\n",
         positions + "vn 0 0 1\n" + fan(n, [](uint32_t k) { return std::to_string(k + 1) + "//1"; })},
        // Relative indices are written as the positions they resolve to.
        {"relative indices", positions + face(n, [](uint32_t k) { return std::to_string(int(k) - int(n)); }) + "\n",
         positions + fan(n, plain)},
        // Resolving below the first position stays relative, with the same
        // value, where the library takes it; releases that fail the file on
        // it have the face left for them to fail on.
        {"relative indices before any position", ahead + positions,
         (libraryTakesIndicesBelowTheFirst ? fan(n, [](uint32_t k) { return "-" + std::to_string(k + 1); }) : ahead) + positions},
        // A face may name positions the file gives only after it.
        {"positions named ahead", face(n, plain) + "\n" + positions, fan(n, plain) + positions},
        {"blanks, tabs and the line's own CR LF",
         positions + " \tf\t" + face(n, plain).substr(2) + " \t\r\n# after\r", positions + fan(n, plain) + "# after\r"},
        {"corners past a NUL are not the face's", positions + face(n, plain) + std::string("\0 99", 4) + "\n",
         positions + fan(n, plain)},
        // What the library fails the file on stays for it to fail on.
        {"a zero index", positions + face(n, [](uint32_t k) { return std::to_string(k); }) + "\n",
         positions + face(n, [](uint32_t k) { return std::to_string(k); }) + "\n"},
        {"a corner that is no number", positions + face(n, [](uint32_t k) { return k == 9 ? std::string("x") : std::to_string(k + 1); }) + "\n",
         positions + face(n, [](uint32_t k) { return k == 9 ? std::string("x") : std::to_string(k + 1); }) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cut(c.text), c.expected);
    }
}

// A concave outline: every triangle turns as the face does and together
// they cover its area, corners named in any order the file likes.
TEST_F(ObjLargeFaces, AStarFaceIsTiledInItsOwnWinding) {
    constexpr uint32_t n = 1000;
    std::string text;
    double area = 0.0;
    std::vector<std::pair<double, double>> p(n);
    for (uint32_t k = 0; k < n; ++k) {
        const double r = k % 2 ? 1.0 : 0.3, a = 6.283185307179586 * k / n;
        p[k] = {r * std::cos(a), r * std::sin(a)};
        char line[64];
        std::snprintf(line, sizeof line, "v %.9f %.9f 0\n", p[k].first, p[k].second);
        text += line;
    }
    for (uint32_t k = 0; k < n; ++k)
        area += p[k].first * p[(k + 1) % n].second - p[(k + 1) % n].first * p[k].second;
    area /= 2;
    text += face(n, [](uint32_t k) { return std::to_string(k + 1); }) + "\n";
    const std::string out = cut(text);
    ASSERT_EQ(out.compare(0, text.size() - (text.size() - text.rfind("f ")), text, 0, text.rfind("f ")), 0);
    uint32_t triangles = 0;
    double covered = 0.0;
    for (size_t at = out.find("\nf ") + 1; at != 0 && at < out.size(); at = out.find('\n', at) + 1) {
        unsigned a = 0, b = 0, c = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "f %u %u %u", &a, &b, &c), 3);
        ASSERT_TRUE(a >= 1 && a <= n && b >= 1 && b <= n && c >= 1 && c <= n);
        const auto& pa = p[a - 1];
        const auto& pb = p[b - 1];
        const auto& pc = p[c - 1];
        const double twice = (pb.first - pa.first) * (pc.second - pa.second) - (pb.second - pa.second) * (pc.first - pa.first);
        EXPECT_GE(twice, -1e-12) << triangles;
        covered += twice / 2;
        ++triangles;
    }
    EXPECT_EQ(triangles, n - 2);
    EXPECT_NEAR(covered, area, 1e-9);
}

}  // namespace
}  // namespace vorn
