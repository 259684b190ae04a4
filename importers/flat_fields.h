#pragma once
// Fields of a model reader's flat result, written in order by the reader
// (FlatFieldWriter, over its sink) and read back in the same order by the
// engine (FlatFieldReader), which checks every count and length against the
// bytes left before it sizes anything: a result can make the engine hold no
// more than its own size. Numbers are the host's; a string or array is its
// count (64 bits), then its elements.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "assets/flat_sink.h"

namespace vorn {

class FlatFieldWriter {
public:
    explicit FlatFieldWriter(FlatSink& sink) : mSink(sink) {}

    void u32(uint32_t value) { put(&value, sizeof(value)); }
    void u64(uint64_t value) { put(&value, sizeof(value)); }
    void text(const std::string& value) {
        u64(value.size());
        put(value.data(), value.size());
    }
    template <class T>
    void array(const std::vector<T>& values) {
        u64(values.size());
        put(values.data(), uint64_t(values.size()) * sizeof(T));
    }
    // Whether every field was written.
    bool ok() const { return mOk; }

private:
    void put(const void* bytes, uint64_t size) {
        if (mOk && size != 0) mOk = mSink.write(bytes, size);
    }

    FlatSink& mSink;
    bool mOk = true;
};

class FlatFieldReader {
public:
    FlatFieldReader(const uint8_t* bytes, uint64_t size) : mAt(bytes), mLeft(bytes != nullptr ? size : 0) {}

    bool u32(uint32_t& value) { return take(&value, sizeof(value)); }
    bool u64(uint64_t& value) { return take(&value, sizeof(value)); }
    template <class T>
    bool number(T& value) {
        return take(&value, sizeof(T));
    }
    bool text(std::string& value) {
        uint64_t count = 0;
        if (!u64(count) || count > mLeft) return fail();
        value.assign(reinterpret_cast<const char*>(mAt), size_t(count));
        skip(count);
        return true;
    }
    template <class T>
    bool array(std::vector<T>& values) {
        uint64_t count = 0;
        if (!u64(count) || count > mLeft / sizeof(T)) return fail();
        values.resize(size_t(count));
        return take(values.data(), count * sizeof(T));
    }
    uint64_t left() const { return mLeft; }
    // Whether every field was there, and nothing is left over.
    bool ok() const { return mOk; }
    bool done() const { return mOk && mLeft == 0; }

private:
    bool take(void* out, uint64_t size) {
        if (!mOk || size > mLeft) return fail();
        if (size != 0) std::memcpy(out, mAt, size_t(size));
        skip(size);
        return true;
    }
    void skip(uint64_t size) {
        mAt += size;
        mLeft -= size;
    }
    bool fail() {
        mOk = false;
        return false;
    }

    const uint8_t* mAt;
    uint64_t mLeft;
    bool mOk = true;
};

}  // namespace vorn
