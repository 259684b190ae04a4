// The engine's side of the flat XML tree: every count, offset and link is
// checked against the bytes once, so the walk after it reads no byte the
// reader did not hand back.

#include "importers/xml_flat.h"

#include <cstring>

namespace vorn {

namespace {

XmlFlatElement load_element(const uint8_t* at) {
    XmlFlatElement element;
    std::memcpy(&element, at, sizeof(element));
    return element;
}

XmlFlatAttribute load_attribute(const uint8_t* at) {
    XmlFlatAttribute attribute;
    std::memcpy(&attribute, at, sizeof(attribute));
    return attribute;
}

// Inside the area with room for its NUL, which must be there.
bool string_holds(const XmlFlatString& string, const char* area, uint64_t areaBytes) {
    return string.offset < areaBytes && string.length < areaBytes - string.offset &&
           area[string.offset + string.length] == '\0';
}

// A link from element `from` is none, or forward to an element whose parent
// is `parent`.
bool link_holds(uint32_t link, uint32_t from, uint32_t parent, const uint8_t* elements, uint32_t count) {
    if (link == kXmlFlatNone) return true;
    if (link <= from || link >= count) return false;
    return load_element(elements + uint64_t(link) * sizeof(XmlFlatElement)).parent == parent;
}

}  // namespace

bool XmlFlatTree::init(const uint8_t* bytes, uint64_t size) {
    *this = XmlFlatTree{};
    XmlFlatHeader header;
    if (bytes == nullptr || size < sizeof(header)) return false;
    std::memcpy(&header, bytes, sizeof(header));
    if (header.mark != kXmlFlatMark || header.reserved != 0 || header.elementCount == kXmlFlatNone) return false;
    // The counts are 32 bits, so the records' bytes cannot overflow.
    const uint64_t records =
        uint64_t(header.elementCount) * sizeof(XmlFlatElement) + uint64_t(header.attributeCount) * sizeof(XmlFlatAttribute);
    const uint64_t left = size - sizeof(header);
    if (records > left || header.stringBytes != left - records) return false;
    const uint8_t* elements = bytes + sizeof(header);
    const uint8_t* attributes = elements + uint64_t(header.elementCount) * sizeof(XmlFlatElement);
    const char* strings = reinterpret_cast<const char*>(attributes + uint64_t(header.attributeCount) * sizeof(XmlFlatAttribute));

    for (uint32_t i = 0; i < header.elementCount; ++i) {
        const XmlFlatElement e = load_element(elements + uint64_t(i) * sizeof(XmlFlatElement));
        if (e.reserved != 0 || !string_holds(e.name, strings, header.stringBytes)) return false;
        // The first element is the document's first; a parent comes first.
        if (i == 0 ? e.parent != kXmlFlatNone : e.parent != kXmlFlatNone && e.parent >= i) return false;
        if (!link_holds(e.firstChild, i, i, elements, header.elementCount) ||
            !link_holds(e.nextSibling, i, e.parent, elements, header.elementCount))
            return false;
        if (e.firstAttribute > header.attributeCount || e.attributeCount > header.attributeCount - e.firstAttribute)
            return false;
    }
    for (uint32_t i = 0; i < header.attributeCount; ++i) {
        const XmlFlatAttribute a = load_attribute(attributes + uint64_t(i) * sizeof(XmlFlatAttribute));
        if (!string_holds(a.name, strings, header.stringBytes) || !string_holds(a.value, strings, header.stringBytes))
            return false;
    }
    mElements = elements;
    mAttributes = attributes;
    mStrings = strings;
    mElementCount = header.elementCount;
    mAttributeCount = header.attributeCount;
    return true;
}

XmlFlatElement XmlFlatTree::element(uint32_t index) const {
    return load_element(mElements + uint64_t(index) * sizeof(XmlFlatElement));
}

XmlFlatAttribute XmlFlatTree::attribute(uint32_t index) const {
    return load_attribute(mAttributes + uint64_t(index) * sizeof(XmlFlatAttribute));
}

const char* XmlFlatTree::text(const XmlFlatString& string) const { return mStrings + string.offset; }

bool XmlFlatTree::named(const XmlFlatString& string, const char* name, size_t length) const {
    return string.length == length && std::memcmp(text(string), name, length) == 0;
}

XmlFlatNode XmlFlatTree::first_named(uint32_t index, const char* name) const {
    const size_t length = std::strlen(name);
    // Sibling links only point forward (init), so this ends.
    for (; index != kXmlFlatNone; index = element(index).nextSibling)
        if (named(element(index).name, name, length)) return XmlFlatNode(this, index);
    return XmlFlatNode();
}

XmlFlatNode XmlFlatTree::first_node(const char* name) const {
    return first_named(mElementCount > 0 ? 0 : kXmlFlatNone, name);
}

XmlFlatNode XmlFlatNode::first_node(const char* name) const {
    if (!*this) return XmlFlatNode();
    return mTree->first_named(mTree->element(mIndex).firstChild, name);
}

XmlFlatNode XmlFlatNode::next_sibling(const char* name) const {
    if (!*this) return XmlFlatNode();
    return mTree->first_named(mTree->element(mIndex).nextSibling, name);
}

XmlFlatAttributeView XmlFlatNode::first_attribute(const char* name) const {
    if (!*this) return XmlFlatAttributeView();
    const XmlFlatElement e = mTree->element(mIndex);
    const size_t length = std::strlen(name);
    for (uint32_t i = 0; i < e.attributeCount; ++i) {
        const XmlFlatAttribute a = mTree->attribute(e.firstAttribute + i);
        if (mTree->named(a.name, name, length)) return XmlFlatAttributeView(mTree->text(a.value), a.value.length);
    }
    return XmlFlatAttributeView();
}

}  // namespace vorn
