// What OBJ text tinyobjloader may parse: faces of at most 32,768 corners,
// found line by line as tinyobjloader finds them, and triangles that stay
// within a few times the file's size.

#include <gtest/gtest.h>

#include <string>

#include "importers/obj_text_bounds.h"

namespace vorn {
namespace {

std::string face(char keyword, uint64_t corners) {
    std::string line(1, keyword);
    for (uint64_t i = 0; i < corners; ++i) line += " 1";
    return line;
}

std::string repeated(const std::string& line, uint64_t times) {
    std::string text;
    text.reserve(line.size() * times);
    for (uint64_t i = 0; i < times; ++i) text += line;
    return text;
}

TEST(ObjTextBounds, FacesAndTrianglesTheReaderTakes) {
    const std::string tooMany = "Face of 32769 corners on line ";
    struct Case {
        const char* what;
        std::string text;
        std::string refusal;  // the start of it; "" when the text is taken
    } cases[] = {
        {"a triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ""},
        {"a face of the most corners", face('f', 32768) + "\n", ""},
        {"a face of one corner more", face('f', 32769) + "\n", tooMany + "1: at most 32768 corners a face are read."},
        {"behind blanks, a line ending in CR LF and a lone CR", "v 0 0 0\r\n# c\r \t" + face('f', 32769), tooMany + "3:"},
        {"corners separated by tabs and runs of blanks",
         "f" + repeated("\t1/1/1  ", 32769) + "\n", tooMany + "1:"},
        {"a line element", face('l', 32769) + "\n", tooMany + "1:"},
        {"a point element", "\n\n" + face('p', 32769) + "\n", tooMany + "3:"},
        {"corners past a NUL are not read", std::string("f 1 2\0", 6) + face('f', 32769).substr(1) + "\n", ""},
        {"no face without a blank after its keyword", "fx" + face('f', 40000).substr(1) + "\n", ""},
        {"a comment", "# " + face('f', 40000) + "\n", ""},
        {"a hundred thousand triangles on three vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + repeated("f 1 2 3\n", 100000), ""},
        {"a million of them", "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + repeated("f 1 2 3\n", 1000000),
         "1000000 triangles in 8000024 bytes would take more than 8 times the file's size to read."},
        {"quads count two triangles each", repeated("f 1 2 3 4\n", 800000),
         "1600000 triangles in 8000000 bytes would take more than 8 times"},
        // The engine cuts a face past the library's corners into a face
        // record and a line of text a triangle.
        {"a face of the most corners, cut", face('f', 32768) + "\n", ""},
        {"forty of them past a comment that pads the file",
         repeated(face('f', 32768) + "\n", 40) + "#" + std::string(12 << 20, 'x') + "\n",
         "1310640 triangles in 15204434 bytes would take more than 8 times the file's size to read."},
    };
    for (const Case& c : cases) {
        const std::string refusal = refuse_obj_text(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "") << c.what;
        } else {
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << c.what << ": " << refusal;
        }
    }
}

}  // namespace
}  // namespace vorn
