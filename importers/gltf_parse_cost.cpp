#include "importers/gltf_parse_cost.h"

#include <tiny_gltf.h>

#include <cstring>

#include "assets/load_budget.h"

namespace vorn {

namespace {

// Beside its own size, a record holds a few small blocks of its own (the
// default factors of a material, a node's child list, a name).
constexpr uint64_t kRecordBlocks = 128;
// A value under "extras" is a tinygltf::Value in its parent's array or map:
// the map's node and key come with it.
constexpr uint64_t kTreeNodeBytes = 48;
// What every value costs the document (RapidJSON's 16 bytes, and as much
// again for an object member's name), and the model at least (a number in
// a record's array, an index in a map).
constexpr uint64_t kDocumentValueBytes = 32;
constexpr uint64_t kRecordValueBytes = 16;
// The text refused before parsing is at most this deep; deeper brackets
// are counted at this depth.
constexpr uint32_t kLevels = 160;

struct RecordKind {
    const char* key;
    uint64_t bytes;
};

// The top-level arrays, each element one record.
constexpr RecordKind kTopRecords[] = {
    {"accessors", sizeof(tinygltf::Accessor)}, {"animations", sizeof(tinygltf::Animation)},
    {"buffers", sizeof(tinygltf::Buffer)},     {"bufferViews", sizeof(tinygltf::BufferView)},
    {"cameras", sizeof(tinygltf::Camera)},     {"images", sizeof(tinygltf::Image)},
    {"materials", sizeof(tinygltf::Material)}, {"meshes", sizeof(tinygltf::Mesh)},
    {"nodes", sizeof(tinygltf::Node)},         {"samplers", sizeof(tinygltf::Sampler)},
    {"scenes", sizeof(tinygltf::Scene)},       {"skins", sizeof(tinygltf::Skin)},
    {"textures", sizeof(tinygltf::Texture)},
};

// Arrays inside records whose elements are records too; any other object
// in an array is charged as the largest of them.
constexpr RecordKind kNestedRecords[] = {
    {"primitives", sizeof(tinygltf::Primitive)},
    {"channels", sizeof(tinygltf::AnimationChannel)},
    {"samplers", sizeof(tinygltf::AnimationSampler)},
};

constexpr uint64_t largest_nested() {
    uint64_t most = 0;
    for (const RecordKind& kind : kNestedRecords) most = kind.bytes > most ? kind.bytes : most;
    return most;
}

bool delimiter(char c) {
    return c == ',' || c == ':' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"' || c == ' ' || c == '\t' ||
           c == '\n' || c == '\r';
}

bool key_is(const char* key, uint64_t length, const char* name) {
    return std::strlen(name) == length && std::memcmp(key, name, length) == 0;
}

// Per level of nesting: whether it is an object, what an element of it is
// charged as a record (0: nothing), whether it is a value tree (under
// "extras", or an object member of "extensions", which tinygltf converts;
// it skips the others), and whether it is an "extensions" object itself.
struct Level {
    bool object = false;
    bool tree = false;
    bool extensions = false;
    uint64_t elementRecord = 0;
};

class CostCounter {
public:
    CostCounter(const char* text, uint64_t size) : mText(text), mSize(size) {}

    GltfParseCost count() {
        for (uint64_t at = 0; at < mSize;) {
            const char c = mText[at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ',') {
                if (c == ',' && mDepth > 0 && mLevels[level()].object) mExpectKey = true;
                ++at;
            } else if (c == '{' || c == '[') {
                value(c == '{');
                push(c == '{');
                ++at;
            } else if (c == '}' || c == ']') {
                if (mDepth > 0) --mDepth;
                mExpectKey = false;
                mKeyLength = 0;
                ++at;
            } else if (c == '"') {
                at = string(at);
            } else {
                // A number, true, false or null: up to the next delimiter.
                // Any other byte is taken as one too, so that the walk moves on.
                ++at;
                while (at < mSize && !delimiter(mText[at])) ++at;
                value(false);
            }
        }
        GltfParseCost cost = mCost;
        cost.document = load_count_add(load_count_mul(mValues, kDocumentValueBytes), mStringBytes);
        cost.records = load_count_add(load_count_add(mRecords, load_count_mul(mTreeValues, sizeof(tinygltf::Value) + kTreeNodeBytes)),
                                      load_count_add(load_count_mul(mValues, kRecordValueBytes), mStringBytes));
        return cost;
    }

private:
    uint32_t level() const { return (mDepth < kLevels ? mDepth : kLevels) - 1; }

    // The string starting at the quote at `at`: a key where an object expects
    // one, else a value. Returns where the text goes on.
    uint64_t string(uint64_t at) {
        const uint64_t start = at + 1;
        uint64_t end = start;
        while (end < mSize && mText[end] != '"') end += mText[end] == '\\' ? 2 : 1;
        const uint64_t length = (end < mSize ? end : mSize) - start;
        mStringBytes = load_count_add(mStringBytes, length);
        if (mExpectKey) {
            mKey = mText + start;
            mKeyLength = length;
            mExpectKey = false;
        } else {
            if (key("uri")) count_data_uri(mText + start, length);
            value(false);
        }
        return end + 1;
    }

    // A data URI's payload after its comma, decoded: three bytes for every
    // four characters of base64 (escapes and padding counted as characters,
    // which only ever counts more).
    void count_data_uri(const char* text, uint64_t length) {
        if (length < 5 || std::memcmp(text, "data:", 5) != 0) return;
        const void* comma = std::memchr(text, ',', length);
        if (comma == nullptr) return;
        const uint64_t payload = length - uint64_t(static_cast<const char*>(comma) - text) - 1;
        mCost.dataUris = load_count_add(mCost.dataUris, (payload + 3) / 4 * 3);
    }

    // A value in the current level, under the key read last when that is an object.
    void value(bool object) {
        ++mValues;
        const Level* parent = mDepth > 0 ? &mLevels[level()] : nullptr;
        if (parent == nullptr) return;
        if (parent->tree || (parent->object && key("extras")) || (parent->extensions && object)) ++mTreeValues;
        if (!parent->object && parent->elementRecord != 0 && (object || mDepth == 2))
            mRecords = load_count_add(mRecords, parent->elementRecord + kRecordBlocks);
    }

    bool key(const char* name) const { return mKey != nullptr && key_is(mKey, mKeyLength, name); }

    void push(bool object) {
        Level next;
        next.object = object;
        if (mDepth > 0) {
            const Level& parent = mLevels[level()];
            next.tree = parent.tree || (parent.object && key("extras")) || (parent.extensions && object);
            next.extensions = !next.tree && object && parent.object && key("extensions");
            if (!object && parent.object && !next.tree) next.elementRecord = element_record();
        }
        if (mDepth < kLevels) mLevels[mDepth] = next;
        ++mDepth;
        mExpectKey = object;
        mKeyLength = 0;
        mKey = nullptr;
    }

    // What an element of the array now opening under the last key is
    // charged: a top-level array's own records, a record's inner records.
    uint64_t element_record() const {
        if (mDepth == 1) {
            for (const RecordKind& kind : kTopRecords)
                if (key(kind.key)) return kind.bytes;
            return 0;
        }
        for (const RecordKind& kind : kNestedRecords)
            if (key(kind.key)) return kind.bytes;
        return largest_nested();
    }

    const char* mText;
    uint64_t mSize;
    Level mLevels[kLevels];
    uint32_t mDepth = 0;
    bool mExpectKey = false;
    const char* mKey = nullptr;
    uint64_t mKeyLength = 0;
    uint64_t mValues = 0;
    uint64_t mTreeValues = 0;
    uint64_t mStringBytes = 0;
    uint64_t mRecords = 0;
    GltfParseCost mCost;  // what is counted on the way (the data URIs)
};

}  // namespace

uint64_t GltfParseCost::peak() const { return load_count_add(document, load_count_mul(records, 2)); }

GltfParseCost gltf_parse_cost(const char* json, uint64_t size) {
    if (json == nullptr) return {};
    CostCounter counter(json, size);
    return counter.count();
}

}  // namespace vorn
