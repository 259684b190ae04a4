#pragma once
// An XML text parsed in the model reader process (model_readers.h) and
// handed back as a flat tree of its elements, which the engine checks
// against the bytes before it walks it. Only what an importer reads of a
// document is kept: each element's name, its place in the tree and its
// attributes, in document order (rapidxml's parse with entities translated;
// text, comments, declarations and processing instructions are dropped).
//
// Layout, in the host's numbers: a header, the element records, the
// attribute records, then one string area. Every string is an offset and a
// length into the area, followed there by a NUL, so a value reads both ways
// its parser gave it: with its length (which may hold a NUL from a character
// reference) and as C text. Elements come parents first: a parent's index is
// below its children's, a first child's and a next sibling's index above the
// element's own, so every walk ends. An element's attributes are a run of
// the attribute records.

#include <cstddef>
#include <cstdint>

#include "assets/file_readers.h"

namespace vorn {

inline constexpr uint32_t kXmlFlatMark = 0x4C4D5856;  // "VXML"
inline constexpr uint32_t kXmlFlatNone = UINT32_MAX;   // no parent, child or sibling

// How deeply the reader lets elements nest: far deeper than any robot
// description (about five levels), far shallower than what exhausts a
// thread's stack in rapidxml's recursion.
inline constexpr uint32_t kXmlFlatMostNesting = 256;

struct XmlFlatHeader {
    uint32_t mark = kXmlFlatMark;
    uint32_t elementCount = 0;
    uint32_t attributeCount = 0;
    uint32_t reserved = 0;
    uint64_t stringBytes = 0;
};

struct XmlFlatString {
    uint64_t offset = 0;
    uint64_t length = 0;  // the NUL after it not counted
};

struct XmlFlatElement {
    XmlFlatString name;
    uint32_t parent = kXmlFlatNone;
    uint32_t firstChild = kXmlFlatNone;
    uint32_t nextSibling = kXmlFlatNone;
    uint32_t firstAttribute = 0;
    uint32_t attributeCount = 0;
    uint32_t reserved = 0;
};

struct XmlFlatAttribute {
    XmlFlatString name;
    XmlFlatString value;
};

static_assert(sizeof(XmlFlatHeader) == 24 && sizeof(XmlFlatElement) == 40 && sizeof(XmlFlatAttribute) == 32,
              "the flat tree's records have no padding the reader could leave unset");

// The reader's side: the XML text of `size` bytes (a NUL ends it early, as it
// ends rapidxml's parse; a UTF-8 byte order mark is skipped) into the sink.
// False, with the reason, for text nested deeper than kXmlFlatMostNesting,
// text rapidxml refuses (its message and the byte it stopped at), or a tree
// past the sink's room.
bool write_xml_flat(const uint8_t* text, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

class XmlFlatTree;

// An attribute of a checked tree; false when there is none.
class XmlFlatAttributeView {
public:
    XmlFlatAttributeView() = default;
    XmlFlatAttributeView(const char* value, uint64_t size) : mValue(value), mSize(size) {}

    explicit operator bool() const { return mValue != nullptr; }
    const char* value() const { return mValue; }
    uint64_t value_size() const { return mSize; }

private:
    const char* mValue = nullptr;
    uint64_t mSize = 0;
};

// An element of a checked tree; false when there is none. The accessors are
// rapidxml's by name: the first child or next sibling element, the first
// attribute, each of exactly that name.
class XmlFlatNode {
public:
    XmlFlatNode() = default;
    XmlFlatNode(const XmlFlatTree* tree, uint32_t index) : mTree(tree), mIndex(index) {}

    explicit operator bool() const { return mTree != nullptr && mIndex != kXmlFlatNone; }
    XmlFlatNode first_node(const char* name) const;
    XmlFlatNode next_sibling(const char* name) const;
    XmlFlatAttributeView first_attribute(const char* name) const;

private:
    const XmlFlatTree* mTree = nullptr;
    uint32_t mIndex = kXmlFlatNone;
};

// The engine's side: a view over the reader's bytes, which must outlive it.
class XmlFlatTree {
public:
    // False, the tree left empty, when the bytes do not hold this layout
    // exactly: a count or offset past them, a string without its NUL, a link
    // that does not point forward to an element of the right parent, or
    // bytes left over.
    bool init(const uint8_t* bytes, uint64_t size);

    uint32_t element_count() const { return mElementCount; }
    // The first top-level element of that name.
    XmlFlatNode first_node(const char* name) const;

private:
    friend class XmlFlatNode;

    XmlFlatElement element(uint32_t index) const;
    XmlFlatAttribute attribute(uint32_t index) const;
    const char* text(const XmlFlatString& string) const;
    bool named(const XmlFlatString& string, const char* name, size_t length) const;
    // The first element of that name from index on along its siblings.
    XmlFlatNode first_named(uint32_t index, const char* name) const;

    const uint8_t* mElements = nullptr;
    const uint8_t* mAttributes = nullptr;
    const char* mStrings = nullptr;
    uint32_t mElementCount = 0;
    uint32_t mAttributeCount = 0;
};

}  // namespace vorn
