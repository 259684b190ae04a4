#pragma once
// A small reader of PLY files (ASCII, binary little- and big-endian) that
// parses the bytes where they lie, through a MemoryIStream:
//
//   MemoryIStream stream(bytes, size);
//   PlyFile ply(allocator);
//   ply.parse_header(stream);
//   const char* xyz[] = {"x", "y", "z"};
//   int32_t positions = ply.request_properties_from_element("vertex", xyz, 3);
//   if (positions >= 0 && ply.read(stream)) use(ply.request(positions).values);
//
// Every requested property is delivered as a 32-bit float whatever type the
// file declares. Elements of any shape may come before and after the ones
// asked for, list properties included; list properties are skipped, never
// delivered. Counts are checked against the bytes that are left before
// anything is sized from them, so a damaged file is refused, not trusted.
// Failures are results, never exceptions, and nothing here logs: the caller
// knows what the file was for.

#include <cstdint>

#include "assets/memory_stream.h"
#include "core/vector.h"

namespace vorn {

enum class EPlyFormat : uint8_t { Ascii, BinaryLittleEndian, BinaryBigEndian };

enum class EPlyType : uint8_t { Invalid, Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

// A name in the header, pointing into the file bytes.
struct PlyName {
    const char* text = nullptr;
    uint32_t length = 0;

    // Exact, case-sensitive.
    bool operator==(const char* other) const;
};

struct PlyProperty {
    PlyName name;
    EPlyType type = EPlyType::Invalid;       // the value, or each item of a list
    EPlyType countType = EPlyType::Invalid;  // the item count of a list; Invalid for a scalar
};

class PlyElement : public AllocatorAware {
public:
    explicit PlyElement(Allocator* allocator) : AllocatorAware(allocator), properties(allocator) {}

    // The index of the property with that name, -1 when there is none.
    int32_t find_property(const char* propertyName) const;

    PlyName name;
    uint32_t count = 0;
    PodArray<PlyProperty> properties;
};

// Some scalar properties of one element, as read: `count` records, each the
// requested properties in the requested order.
class PlyRequest : public AllocatorAware {
public:
    explicit PlyRequest(Allocator* allocator) : AllocatorAware(allocator), properties(allocator), values(allocator) {}

    uint32_t element = 0;
    PodArray<uint32_t> properties;  // indices into the element's properties
    uint32_t count = 0;             // set by read
    PodArray<float> values;         // count × properties.size() values, set by read
};

class PlyFile : public AllocatorAware {
public:
    // Tables and delivered values come from the allocator.
    explicit PlyFile(Allocator* allocator) : AllocatorAware(allocator), mElements(allocator), mRequests(allocator) {}

    // Reads the header from the stream's position and leaves the stream at
    // the first byte of the body. False for anything that is not a complete
    // PLY header; the file then has no elements.
    bool parse_header(MemoryIStream& stream);

    EPlyFormat format() const { return mFormat; }
    const Vector<PlyElement>& get_elements() const { return mElements; }

    // Asks for scalar properties of an element. The index of the request, or
    // -1 when the element or one of the properties does not exist, a property
    // is a list or is asked for twice.
    int32_t request_properties_from_element(const char* elementName, const char* const* propertyNames, uint32_t count);
    const PlyRequest& request(int32_t index) const { return mRequests[uint32_t(index)]; }

    // Reads the body from the stream's position up to the last element that
    // has a request, filling every request. False when the body is shorter
    // than its counts, a value does not parse or the values cannot be held.
    bool read(MemoryIStream& stream);

private:
    bool read_element(const PlyElement& element, uint32_t elementIndex, const char*& cursor, const char* end);

    bool mHeaderParsed = false;
    EPlyFormat mFormat = EPlyFormat::Ascii;
    Vector<PlyElement> mElements;
    Vector<PlyRequest> mRequests;
};

// Bytes of one value; 0 for Invalid.
uint32_t ply_type_size(EPlyType type);

}  // namespace vorn
