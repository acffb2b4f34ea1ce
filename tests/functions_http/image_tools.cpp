/*
 * Runs ImageMagick and zbarimg as child processes and turns what they print into values that tests
 * can compare. The image readers build a shell command, pass it to one shared helper and parse its
 * output. The tools' error output is discarded, so a failed command shows up as a default or
 * marker value and not as an exception. The remaining functions unpack data URIs and copy bytes to
 * and from files.
 */
#include "image_tools.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kw/values/base64.hpp"

namespace kw::functions::http::testing {
namespace {

struct Run {
    std::string out;
    int status = -1;
};

Run run(const std::string& command) {
    Run r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    char buffer[4096];
    // Reads to the end before pclose, which waits for the child. Appending by count keeps NUL
    // bytes, which binary QR content may hold.
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
    r.status = ::pclose(pipe);
    return r;
}

std::string quotedPath(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

std::string dataUriBytes(const std::string& uri) {
    static const std::string kPrefix = "data:image/jpeg;base64,";
    if (uri.rfind(kPrefix, 0) != 0) return {};
    // Invalid base64 gives an empty string too, the same as a missing prefix.
    return kw::values::base64Decode(std::string_view(uri).substr(kPrefix.size())).value_or("");
}

ImageInfo identify(const std::filesystem::path& file) {
    Run r = run("identify -format '%m %w %h' " + quotedPath(file) + " 2>/dev/null");
    ImageInfo info;
    std::istringstream in(r.out);
    in >> info.format >> info.width >> info.height;
    return info;
}

Rgb pixelAt(const std::filesystem::path& file, int x, int y) {
    Run r = run("convert " + quotedPath(file) + " -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                std::to_string(y) + "}.r)] %[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                "}.g)] %[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]' info: 2>/dev/null");
    Rgb c;
    std::istringstream in(r.out);
    in >> c.r >> c.g >> c.b;
    return c;
}

int darkestLevel(const std::filesystem::path& file) {
    Run r = run("convert " + quotedPath(file) + " -colorspace Gray -format '%[fx:int(255*minima)]' info: 2>/dev/null");
    // -1 lies outside 0..255 and means that the tool printed nothing.
    return r.out.empty() ? -1 : std::stoi(r.out);
}

std::string decodeQr(const std::filesystem::path& file) {
    Run r = run("zbarimg --quiet --raw -Sbinary " + quotedPath(file) + " 2>/dev/null");
    if (r.status != 0) return "NO CODE";
    return r.out;
}

std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace kw::functions::http::testing
