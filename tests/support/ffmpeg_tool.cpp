#include "tests/support/ffmpeg_tool.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <sys/wait.h>

#include "tests/support/temp_dir.h"

namespace vorn::test {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string write_stream(const TempDir& dir, const std::vector<uint8_t>& stream) {
    return dir.write("stream.264", std::string(stream.begin(), stream.end()));
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ffmpeg_available() {
    return run("ffmpeg -version > /dev/null 2>&1") == 0 && run("ffprobe -version > /dev/null 2>&1") == 0;
}

DecodedStream ffmpeg_decode(const std::vector<uint8_t>& stream) {
    TempDir dir;
    const std::string input = write_stream(dir, stream);
    const std::string output = dir.file("decoded.nv12");
    const std::string log = dir.file("ffmpeg.log");
    DecodedStream result;
    result.exitCode = run("ffmpeg -nostdin -v error -err_detect explode -f h264 -i '" + input +
                          "' -f rawvideo -pix_fmt nv12 -y '" + output + "' > '" + log + "' 2>&1");
    result.messages = read_file(log);
    const std::string bytes = read_file(output);
    result.nv12.assign(bytes.begin(), bytes.end());
    return result;
}

std::vector<std::string> ffprobe_picture_types(const std::vector<uint8_t>& stream) {
    TempDir dir;
    const std::string input = write_stream(dir, stream);
    const std::string output = dir.file("types.txt");
    run("ffprobe -v error -f h264 -show_entries frame=pict_type -of csv=p=0 '" + input + "' > '" + output + "' 2>/dev/null");
    std::vector<std::string> types;
    std::istringstream lines(read_file(output));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) types.push_back(line.substr(0, line.find(',')));
    return types;
}

std::string ffprobe_stream_info(const std::vector<uint8_t>& stream) {
    TempDir dir;
    const std::string input = write_stream(dir, stream);
    const std::string output = dir.file("info.txt");
    run("ffprobe -v error -f h264 -show_streams -of default=nw=1 '" + input + "' > '" + output + "' 2>/dev/null");
    return read_file(output);
}

double psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    double squares = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double d = double(a[i]) - double(b[i]);
        squares += d * d;
    }
    if (squares == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * double(count) / squares);
}

}  // namespace vorn::test
