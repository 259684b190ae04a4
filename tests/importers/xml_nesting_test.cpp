#include <gtest/gtest.h>

#include <string>

#include "importers/xml_nesting.h"
#include "tests/scene/scene_test_env.h"

namespace vorn {
namespace {

// Pure text scanning; the fixture's leak check shows it allocates nothing.
class XmlNesting : public test::SceneTest {};

uint32_t depth_of(const std::string& text, uint32_t limit = 1000) {
    return xml_nesting_depth(text.data(), uint32_t(text.size()), limit);
}

TEST_F(XmlNesting, CountsOpenElementsByTheParsersRules) {
    struct Case {
        const char* text;
        uint32_t depth;
    };
    const Case cases[] = {
        {"", 0},
        {"<a/>", 0},
        {"<a></a>", 1},
        {"<a><b><c/></b><b></b></a>", 2},
        {"<a x='>'><b y=\"/>\"></b></a>", 2},
        {"<a><!-- <b><c> --></a>", 1},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<?xml version='1.0'?><?pi <b> ?><a/>", 0},
        {"<!DOCTYPE r [ <!ELEMENT r (#PCDATA)> ]><r><s></s></r>", 2},
        {"<!other ><a><b>", 2},
        {"<a>text > more<b>", 2},
        {"</a></a><a>", 1},
        {"<a><b/ ></a>", 1},  // not self-closing: the parser stops at it
        {"<a><x\"/><b><c>", 3},  // a quote is part of a name
        {"<a><x y=\"/><b><c>\"><b>", 3},
        {"<a><x \"y=\"/>\"><b>", 3},  // an attribute's name may start with a quote
        {"<a><b y=1><c><d>", 1},    // an unquoted value stops the parser
        {"<a></a <b><c>", 1},       // so does an end tag that does not end
    };
    for (const Case& c : cases) EXPECT_EQ(depth_of(c.text), c.depth) << c.text;
}

TEST_F(XmlNesting, StopsAtTheLengthAndAtANul) {
    const std::string text = "<a><b><c></c></b></a>";
    EXPECT_EQ(xml_nesting_depth(text.data(), 6, 100), 2u);
    const std::string withNul = std::string("<a>\0<b><c>", 10);
    EXPECT_EQ(xml_nesting_depth(withNul.data(), uint32_t(withNul.size()), 100), 1u);
    EXPECT_EQ(xml_nesting_depth(nullptr, 5, 100), 0u);
}

TEST_F(XmlNesting, GivesUpJustPastTheLimit) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_EQ(depth_of(deep, 256), 257u);
}

}  // namespace
}  // namespace vorn
