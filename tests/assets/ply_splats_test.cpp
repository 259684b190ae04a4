#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "assets/gaussian_splat.h"
#include "assets/ply_splats.h"
#include "core/memory_globals.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/assets/splat_fixtures.h"
#include "core/half.h"
#include "tests/support/capture_logger.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

using test::PlyColumn;
using test::PlyElementSpec;
using test::PlySplat;

constexpr const char* kWarning = "The ply importer didn't found all the expected data.";

class PlySplats : public test::AssetTest {
protected:
    // Parses into field; the field's storage is the process allocator's.
    bool parse(const std::string& bytes, GaussianFieldAsset& field) {
        return parse_ply_splats(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), field);
    }
};

float3 position_of(const GaussianSplat& s) { return {s.position[0], s.position[1], s.position[2]}; }
float4 rotation_of(const GaussianSplat& s) { return {s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]}; }
float3 scale_of(const GaussianSplat& s) { return {s.scale[0], s.scale[1], s.scale[2]}; }

TEST_F(PlySplats, EachFieldIsConvertedToTheEngineFrame) {
    struct Case {
        const char* what;
        PlySplat in;
        float3 position;
        float4 rotation;
        float3 scale;
        float opacity;
    };
    const float r = 1.0f / std::sqrt(30.0f);  // the length of (1, 2, 3, 4)
    const Case cases[] = {
        {"defaults", {}, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, 0.5f},
        {"z-up position", {{1, 2, 3}}, {2, 3, 1}, {0, 0, 0, 1}, {1, 1, 1}, 0.5f},
        {"real part first, normalised", {{}, {1, 2, 3, 4}}, {}, {3 * r, 4 * r, 2 * r, 1 * r}, {1, 1, 1}, 0.5f},
        {"zero rotation stays zero", {{}, {0, 0, 0, 0}}, {}, {0, 0, 0, 0}, {1, 1, 1}, 0.5f},
        {"log scales", {{}, {1, 0, 0, 0}, {std::log(2.0f), std::log(3.0f), std::log(4.0f)}}, {}, {0, 0, 0, 1}, {3, 4, 2},
         0.5f},
        {"opacity through the sigmoid", {{}, {1, 0, 0, 0}, {}, {}, {}, 2.0f}, {}, {0, 0, 0, 1}, {1, 1, 1},
         1.0f / (1.0f + std::exp(-2.0f))},
    };
    for (const Case& c : cases) {
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        ASSERT_TRUE(parse(test::ply_bytes("binary_little_endian", {test::ply_splat_element({c.in}, {})}), field)) << c.what;
        ASSERT_EQ(field.splats.size(), 1u);
        const GaussianSplat& s = field.splats[0];
        EXPECT_TRUE(test::near(position_of(s), c.position, 1e-6f)) << c.what;
        EXPECT_TRUE(test::near(rotation_of(s), c.rotation, 1e-6f)) << c.what;
        EXPECT_TRUE(test::near(scale_of(s), c.scale, 1e-5f)) << c.what;
        EXPECT_FLOAT_EQ(s.opacity, c.opacity) << c.what;
        EXPECT_EQ(s.instanceIndex, 0u);
    }
}

TEST_F(PlySplats, TheDcTermIsKeptAsHalvesWithoutAnAxisChange) {
    PlySplat splat;
    splat.dc = {0.25f, -1.5f, 0.1f};
    GaussianFieldAsset field(memory_globals::get_system_allocator());
    ASSERT_TRUE(parse(test::ply_bytes("binary_little_endian", {test::ply_splat_element({splat}, {})}), field));
    const GaussianSplat& s = field.splats[0];
    EXPECT_EQ(s.shDC[0], float_to_half(0.25f));
    EXPECT_EQ(s.shDC[1], float_to_half(-1.5f));
    EXPECT_EQ(s.shDC[2], float_to_half(0.1f));
}

TEST_F(PlySplats, TheShDegreeFollowsTheRestPropertiesAndRegroupsThemByCoefficient) {
    std::vector<uint32_t> gap = test::first_indices(11);  // f_rest_11 missing
    for (uint32_t i = 12; i < 45; ++i) gap.push_back(i);
    struct Case {
        const char* what;
        std::vector<uint32_t> present;
        uint32_t perChannel;  // coefficients per channel read
    };
    const Case cases[] = {
        {"45: degree 3", test::first_indices(45), 15},
        {"30: degree 2, f_rest_24 on ignored", test::first_indices(30), 8},
        {"24: degree 2", test::first_indices(24), 8},
        {"23: degree 1", test::first_indices(23), 3},
        {"9: degree 1", test::first_indices(9), 3},
        {"8: degree 0", test::first_indices(8), 0},
        {"gap after 10: degree 1", gap, 3},
        {"no f_rest_0: degree 0", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
    };
    PlySplat splat;
    for (uint32_t i = 0; i < 45; ++i) splat.rest.push_back(0.01f * float(i + 1));
    for (const Case& c : cases) {
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        ASSERT_TRUE(parse(test::ply_bytes("binary_little_endian", {test::ply_splat_element({splat}, c.present)}), field))
            << c.what;
        const GaussianSplat& s = field.splats[0];
        const uint32_t n = c.perChannel;
        for (uint32_t k = 0; k < 15; ++k) {
            for (uint32_t channel = 0; channel < 3; ++channel) {
                // The file holds channel after channel: R of coefficient k is f_rest_k,
                // G is f_rest_(n + k), B is f_rest_(2n + k).
                const uint16_t expected = k < n ? float_to_half(splat.rest[channel * n + k]) : 0;
                EXPECT_EQ(s.shRest[3 * k + channel], expected) << c.what << ": coefficient " << k << " channel " << channel;
            }
        }
    }
}

TEST_F(PlySplats, EveryFormatTypeAndSurroundingElementGivesTheSameSplats) {
    std::vector<PlySplat> splats(3);
    for (uint32_t i = 0; i < 3; ++i) {
        PlySplat& s = splats[i];
        s.position = {float(i) + 0.5f, -2.25f * float(i), 3.0f};
        s.rotation = {0.5f, float(i), -0.25f, 2.0f};
        s.logScale = {-1.0f, 0.5f * float(i), 0.125f};
        s.dc = {0.3f, -0.2f, float(i)};
        for (uint32_t k = 0; k < 9; ++k) s.rest.push_back(0.1f * float(k) - 0.3f * float(i));
        s.opacity = float(i) - 1.0f;
    }
    const std::vector<uint32_t> rest = test::first_indices(9);

    GaussianFieldAsset reference(memory_globals::get_system_allocator());
    ASSERT_TRUE(parse(test::ply_bytes("binary_little_endian", {test::ply_splat_element(splats, rest)}), reference));
    ASSERT_EQ(reference.splats.size(), 3u);

    // A camera element before the vertices, faces with lists after them.
    const PlyElementSpec camera{"camera", {{"fx", "double"}, {"id", "uchar"}}, {{500.0, 7}}};
    const PlyElementSpec faces{"face", {{"vertex_indices", "list uchar int"}}, {{3, 0, 1, 2}, {4, 0, 1, 2, 0}}};
    PlyElementSpec withList = test::ply_splat_element(splats, rest);
    withList.columns.insert(withList.columns.begin() + 3, PlyColumn{"labels", "list ushort float"});
    for (size_t i = 0; i < withList.rows.size(); ++i) {
        std::vector<double>& row = withList.rows[i];
        std::vector<double> items = {double(i)};  // i items
        for (size_t k = 0; k < i; ++k) items.push_back(double(k) + 0.5);
        row.insert(row.begin() + 3, items.begin(), items.end());
    }
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"ascii", test::ply_bytes("ascii", {test::ply_splat_element(splats, rest)})},
        {"big-endian", test::ply_bytes("binary_big_endian", {test::ply_splat_element(splats, rest)})},
        {"doubles", test::ply_bytes("binary_little_endian", {test::ply_splat_element(splats, rest, "double")})},
        {"big-endian doubles", test::ply_bytes("binary_big_endian", {test::ply_splat_element(splats, rest, "double")})},
        {"elements around", test::ply_bytes("binary_little_endian", {camera, test::ply_splat_element(splats, rest), faces})},
        {"ascii elements around", test::ply_bytes("ascii", {camera, test::ply_splat_element(splats, rest), faces})},
        {"big-endian elements around", test::ply_bytes("binary_big_endian", {camera, test::ply_splat_element(splats, rest), faces})},
        {"a list inside the vertex", test::ply_bytes("binary_little_endian", {camera, withList})},
        {"a big-endian list inside the vertex", test::ply_bytes("binary_big_endian", {withList, faces})},
        {"an ascii list inside the vertex", test::ply_bytes("ascii", {withList})},
        {"CRLF header", [&] {
             std::string bytes = test::ply_bytes("binary_little_endian", {test::ply_splat_element(splats, rest)});
             const size_t body = bytes.find("end_header\n") + 11;
             std::string header = bytes.substr(0, body), crlf;
             for (char ch : header) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
             return crlf + bytes.substr(body);
         }()},
    };
    for (const Case& c : cases) {
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        ASSERT_TRUE(parse(c.bytes, field)) << c.what;
        ASSERT_EQ(field.splats.size(), 3u) << c.what;
        EXPECT_EQ(std::memcmp(field.splats.data(), reference.splats.data(), 3 * sizeof(GaussianSplat)), 0) << c.what;
    }
}

TEST_F(PlySplats, OtherDeclaredTypesAreConvertedToFloat) {
    PlyElementSpec element = test::ply_splat_element({PlySplat{}}, {});
    struct Case {
        const char* type;
        double stored;
    };
    const Case cases[] = {{"uchar", 200}, {"char", -100}, {"short", -30000}, {"ushort", 60000},
                          {"int", -2000000}, {"uint", 4000000000.0}, {"double", 0.1}};
    for (const char* format : {"binary_little_endian", "binary_big_endian", "ascii"}) {
        for (const Case& c : cases) {
            PlyElementSpec typed = element;
            for (PlyColumn& column : typed.columns)
                if (column.name == "x") column.type = c.type;
            typed.rows[0][0] = c.stored;
            GaussianFieldAsset field(memory_globals::get_system_allocator());
            ASSERT_TRUE(parse(test::ply_bytes(format, {typed}), field)) << format << " " << c.type;
            EXPECT_EQ(field.splats[0].position[2], float(c.stored)) << format << " " << c.type;  // x lands in z
        }
    }
}

TEST_F(PlySplats, ZeroVerticesLoadAnEmptyList) {
    test::CaptureLogger log;
    GaussianFieldAsset field(memory_globals::get_system_allocator());
    EXPECT_TRUE(parse(test::ply_bytes("binary_little_endian", {test::ply_splat_element({}, test::first_indices(45))}), field));
    EXPECT_EQ(field.splats.size(), 0u);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST_F(PlySplats, AFileWithoutTheSplatDataFailsWithOneWarningAndNoSplats) {
    const std::string good = test::ply_bytes("binary_little_endian", {test::ply_splat_element({PlySplat{}, PlySplat{}}, {})});
    auto without = [](const char* property) {
        PlyElementSpec element = test::ply_splat_element({PlySplat{}}, {});
        for (size_t i = 0; i < element.columns.size(); ++i) {
            if (element.columns[i].name != property) continue;
            element.columns.erase(element.columns.begin() + long(i));
            element.rows[0].erase(element.rows[0].begin() + long(i));
        }
        return test::ply_bytes("binary_little_endian", {element});
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string bytes = good;
        bytes.replace(bytes.find(from), from.size(), to);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"no opacity", without("opacity")},
        {"no rot_3", without("rot_3")},
        {"no scale_1", without("scale_1")},
        {"no f_dc_2", without("f_dc_2")},
        {"no y", without("y")},
        {"not a PLY file", "solid cube\nendsolid\n"},
        {"no bytes", ""},
        {"a body one byte short", good.substr(0, good.size() - 1)},
        {"a count beyond the body", replaced("element vertex 2", "element vertex 3")},
        {"a count beyond 32 bits", replaced("element vertex 2", "element vertex 4294967296")},
        {"no end_header", good.substr(0, good.find("end_header"))},
        {"an unknown type", replaced("property float x", "property float128 x")},
        {"x as a list", replaced("property float x", "property list uchar float x")},
        {"unknown format", replaced("binary_little_endian", "binary_middle_endian")},
        {"a property before any element", replaced("ply\n", "ply\nproperty float w\n")},
        {"no vertex element", replaced("element vertex", "element point")},
        {"a broken ascii value",
         [] {
             std::string bytes = test::ply_bytes("ascii", {test::ply_splat_element({PlySplat{}}, {})});
             bytes.replace(bytes.find("end_header\n") + 11, 1, "x");
             return bytes;
         }()},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        field.splats.resize(4);  // whatever the list held goes
        EXPECT_FALSE(parse(c.bytes, field)) << c.what;
        EXPECT_EQ(field.splats.size(), 0u) << c.what;
        ASSERT_EQ(log.lines.size(), 1u) << c.what << "\n" << log.dump();
        EXPECT_EQ(log.lines[0].level, uint32_t(ELogLevel::Warning));
        EXPECT_EQ(log.lines[0].tag, "PLY Importer");
        EXPECT_EQ(log.lines[0].message, kWarning);
    }
}

TEST_F(PlySplats, HeaderQueriesSeeTheParsedHeader) {
    const std::string bytes = test::ply_bytes("ascii", {test::ply_splat_element({}, {0, 1, 2, 4})});
    MemoryIStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    PlyFile ply(memory_globals::get_system_allocator());
    ASSERT_TRUE(ply.parse_header(stream));
    EXPECT_TRUE(ply_has_property(ply, "vertex", "opacity"));
    EXPECT_FALSE(ply_has_property(ply, "vertex", "Opacity"));
    EXPECT_FALSE(ply_has_property(ply, "face", "opacity"));
    EXPECT_EQ(count_ply_sh_rest(ply), 3u);
    // A property is delivered to one request only.
    const char* const x[] = {"x"};
    const char* const yx[] = {"y", "x"};
    EXPECT_EQ(ply.request_properties_from_element("vertex", x, 1), 0);
    EXPECT_EQ(ply.request_properties_from_element("vertex", yx, 2), -1);
    EXPECT_EQ(ply.request_properties_from_element("vertex", yx, 1), 1);
}

}  // namespace
}  // namespace vorn
