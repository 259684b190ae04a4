#pragma once
// Decoding H.264 streams with the system's ffmpeg and ffprobe, the reference
// the coder's output is checked against.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// True when both tools can be run.
bool ffmpeg_available();

struct DecodedStream {
    int exitCode = -1;
    // Everything ffmpeg printed; with -v error and -err_detect explode a
    // clean stream prints nothing.
    std::string messages;
    // The decoded pictures, two-plane 4:2:0, one after the other.
    std::vector<uint8_t> nv12;
};
DecodedStream ffmpeg_decode(const std::vector<uint8_t>& stream);

// ffprobe's pict_type of every decoded frame ("I", "P", …).
std::vector<std::string> ffprobe_picture_types(const std::vector<uint8_t>& stream);
// ffprobe's key=value lines for the stream: width, height, profile, level, …
std::string ffprobe_stream_info(const std::vector<uint8_t>& stream);

// Peak signal-to-noise ratio of two equally sized 8-bit sample arrays, in dB
// (infinite when they are equal).
double psnr(const uint8_t* a, const uint8_t* b, size_t count);

}  // namespace vorn::test
