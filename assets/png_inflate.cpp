// The inflate stb_image's PNG decoder calls, made by zlib. stb_image is
// compiled without its own (STBI_NO_ZLIB in image_stb.cpp), which decodes
// a byte at a time and took most of a large PNG's decode; zlib's is faster
// by a tenth on incompressible texels and by more on ordinary ones.
//
// It keeps stb's contract: the stream's two header bytes checked as stb
// checks them, its checksum not read, the output grown from the caller's
// guess by doubling through the image allocator (whose request limit refuses
// a stream inflating past the image's rows, as "outofmem"), and a failure
// given as stb_image's failure reason.

#include <zlib.h>

#include <climits>
#include <cstdint>

#include "assets/image_decode.h"
#include "assets/image_stb.h"

namespace {

using vorn::set_image_failure_reason;

// stb's header test: deflate, no preset dictionary, the check bits right,
// and something after the two bytes.
bool header_fits(const unsigned char* bytes, int length) {
    if (length <= 2) {
        set_image_failure_reason("bad zlib header");
        return false;
    }
    const int cmf = bytes[0], flg = bytes[1];
    if ((cmf * 256 + flg) % 31 != 0) {
        set_image_failure_reason("bad zlib header");
        return false;
    }
    if ((flg & 32) != 0) {
        set_image_failure_reason("no preset dict");
        return false;
    }
    if ((cmf & 15) != 8) {
        set_image_failure_reason("bad compression");
        return false;
    }
    return true;
}

char* fail(z_stream* stream, char* out, const char* reason) {
    inflateEnd(stream);
    vorn::image_free(out);
    set_image_failure_reason(reason);
    return nullptr;
}

}  // namespace

// Declared by stb_image.h (in its C block) whatever STBI_NO_ZLIB says.
extern "C" char* stbi_zlib_decode_malloc_guesssize_headerflag(const char* buffer, int len, int initial_size, int* outlen,
                                                              int parse_header) {
    const auto* in = reinterpret_cast<const unsigned char*>(buffer);
    if (buffer == nullptr || len < 0) {
        set_image_failure_reason("bad zlib header");
        return nullptr;
    }
    if (parse_header != 0) {
        if (!header_fits(in, len)) return nullptr;
        in += 2;
        len -= 2;
    }
    uint64_t limit = initial_size > 0 ? uint64_t(initial_size) : 1;
    auto* out = static_cast<char*>(vorn::image_malloc(size_t(limit)));
    if (out == nullptr) {
        set_image_failure_reason("outofmem");
        return nullptr;
    }
    z_stream stream{};
    // Raw deflate: the header is read above, the checksum after the stream
    // never, as stb_image never reads it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        vorn::image_free(out);
        set_image_failure_reason("outofmem");
        return nullptr;
    }
    stream.next_in = const_cast<unsigned char*>(in);
    stream.avail_in = uInt(len);
    uint64_t produced = 0;
    for (;;) {
        stream.next_out = reinterpret_cast<unsigned char*>(out + produced);
        const uint64_t room = limit - produced;
        stream.avail_out = uInt(room < UINT_MAX ? room : UINT_MAX);
        const uInt offered = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += offered - stream.avail_out;
        if (status == Z_STREAM_END) break;
        if (status == Z_MEM_ERROR) return fail(&stream, out, "outofmem");
        if (status != Z_OK && status != Z_BUF_ERROR) return fail(&stream, out, "bad zlib data");
        if (stream.avail_out != 0) {
            // Room left and no progress: the stream ends before its last block.
            if (status == Z_BUF_ERROR || stream.avail_in == 0) return fail(&stream, out, "unexpected end");
            continue;
        }
        // Full: doubled, as stb grows it, up to what an int counts.
        if (limit > uint64_t(INT_MAX) / 2) return fail(&stream, out, "outofmem");
        auto* grown = static_cast<char*>(vorn::image_realloc(out, size_t(limit * 2)));
        if (grown == nullptr) return fail(&stream, out, "outofmem");
        out = grown;
        limit *= 2;
    }
    inflateEnd(&stream);
    if (outlen != nullptr) *outlen = int(produced);
    return out;
}
