// The reader's side of the flat XML tree: the nesting pre-check, then
// rapidxml over a copy of the text, then its elements flattened in document
// order. rapidxml reports malformed text and refused memory by throwing;
// none of it leaves this file, which runs only in a reader process (or in
// the fuzz drivers' engine, where the readers run in place).

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "importers/xml_flat.h"
#include "importers/xml_nesting.h"

namespace vorn {

namespace {

using XmlNode = rapidxml::xml_node<char>;
using XmlDocument = rapidxml::xml_document<char>;

class Flattener {
public:
    // False when a count passes what the layout's 32-bit indices hold.
    bool add(const XmlNode& node, uint32_t parent) {
        if (mElements.size() >= kXmlFlatNone - 1) return false;
        const uint32_t index = uint32_t(mElements.size());
        XmlFlatElement element;
        element.name = string(node.name(), node.name_size());
        element.parent = parent;
        element.firstAttribute = uint32_t(mAttributes.size());
        for (const rapidxml::xml_attribute<char>* a = node.first_attribute(); a != nullptr; a = a->next_attribute()) {
            if (mAttributes.size() >= kXmlFlatNone - 1) return false;
            mAttributes.push_back({string(a->name(), a->name_size()), string(a->value(), a->value_size())});
            ++element.attributeCount;
        }
        // Linked from the parent's last child, or from the parent itself.
        uint32_t& last = parent == kXmlFlatNone ? mLastRoot : mLastChild[parent];
        if (last != kXmlFlatNone)
            mElements[last].nextSibling = index;
        else if (parent != kXmlFlatNone)
            mElements[parent].firstChild = index;
        last = index;
        mElements.push_back(element);
        mLastChild.push_back(kXmlFlatNone);
        return true;
    }

    // Every element below the document, parents first. The nesting is
    // bounded (kXmlFlatMostNesting), but the walk keeps its own stack all
    // the same.
    bool flatten(const XmlDocument& document) {
        struct Pending {
            const XmlNode* node;
            uint32_t parent;
        };
        std::vector<Pending> stack;
        auto push_children = [&](const XmlNode& node, uint32_t parent) {
            const size_t from = stack.size();
            for (const XmlNode* child = node.first_node(); child != nullptr; child = child->next_sibling())
                if (child->type() == rapidxml::node_element) stack.push_back({child, parent});
            // Popped first to last.
            std::reverse(stack.begin() + std::ptrdiff_t(from), stack.end());
        };
        push_children(document, kXmlFlatNone);
        while (!stack.empty()) {
            const Pending next = stack.back();
            stack.pop_back();
            if (!add(*next.node, next.parent)) return false;
            push_children(*next.node, uint32_t(mElements.size() - 1));
        }
        return true;
    }

    bool write(FlatSink& sink) const {
        XmlFlatHeader header;
        header.elementCount = uint32_t(mElements.size());
        header.attributeCount = uint32_t(mAttributes.size());
        header.stringBytes = mStrings.size();
        return sink.write_record(header) &&
               sink.write(mElements.data(), uint64_t(mElements.size()) * sizeof(XmlFlatElement)) &&
               sink.write(mAttributes.data(), uint64_t(mAttributes.size()) * sizeof(XmlFlatAttribute)) &&
               sink.write(mStrings.data(), mStrings.size());
    }

private:
    XmlFlatString string(const char* text, size_t length) {
        XmlFlatString s;
        s.offset = mStrings.size();
        s.length = length;
        mStrings.append(text, length);
        mStrings.push_back('\0');
        return s;
    }

    std::vector<XmlFlatElement> mElements;
    std::vector<XmlFlatAttribute> mAttributes;
    std::vector<uint32_t> mLastChild;  // each element's last child so far
    uint32_t mLastRoot = kXmlFlatNone;
    std::string mStrings;
};

bool refuse(FileReaderRefusal& refusal, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool refuse(FileReaderRefusal& refusal, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(refusal.reason, sizeof(refusal.reason), format, args);
    va_end(args);
    return false;
}

}  // namespace

bool write_xml_flat(const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    if (size > UINT32_MAX) return refuse(refusal, "%s", "the text passes 4 GiB");
    const char* text = reinterpret_cast<const char*>(bytes);
    const uint32_t length = bytes != nullptr ? uint32_t(size) : 0;
    // rapidxml recurses once per level: text nested deeper is refused before
    // it reaches the parser.
    if (xml_nesting_depth(text, length, kXmlFlatMostNesting) > kXmlFlatMostNesting) {
        return refuse(refusal, "elements are nested more than %u levels deep", kXmlFlatMostNesting);
    }
    std::unique_ptr<char[]> copy;
    try {
        // rapidxml parses in place, and stops at the NUL after the text.
        copy.reset(new char[size_t(length) + 1]);
        if (length > 0) std::memcpy(copy.get(), text, length);
        copy[length] = '\0';
        const bool bom = length >= 3 && std::memcmp(copy.get(), "\xEF\xBB\xBF", 3) == 0;
        auto document = std::make_unique<XmlDocument>();
        document->parse<0>(bom ? copy.get() + 3 : copy.get());
        Flattener flat;
        if (!flat.flatten(*document)) return refuse(refusal, "%s", "the text holds more elements than a tree indexes");
        if (!flat.write(sink)) return refuse(refusal, "%s", "its parse tree passes the room its load has left");
        return true;
    } catch (const rapidxml::parse_error& error) {
        // Where the parser stopped, as a byte offset into the file.
        const char* where = error.where<char>();
        if (where != nullptr && where >= copy.get() && where <= copy.get() + length)
            return refuse(refusal, "%s at byte %llu", error.what(), (unsigned long long)(where - copy.get()));
        return refuse(refusal, "%s", error.what());
    } catch (const std::exception& error) {
        // Refused memory, mostly, at the process's address-space limit.
        return refuse(refusal, "%s", error.what());
    }
}

}  // namespace vorn
