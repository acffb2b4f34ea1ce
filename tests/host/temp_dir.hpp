// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kw::server::testing {

// Owns one uniquely named folder from construction to destruction. Copying is deleted because two
// owners would both remove the same folder.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "kwsb-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and it
        // returns a pointer into that buffer. The name must be copied to path_ before templ goes
        // away.
        char* made = ::mkdtemp(templ.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

    // Writes a file (making its folders) and returns its path.
    std::filesystem::path write(const std::string& rel, const std::string& content) const {
        auto p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps the bytes as given. The stream is closed on return, so the caller can
        // read the file at once.
        std::ofstream out(p, std::ios::binary);
        out << content;
        return p;
    }
    std::string read(const std::string& rel) const { return readFile(path_ / rel); }

    static std::string readFile(const std::filesystem::path& p) {
        // A file that cannot be opened reads as an empty string, not as an error.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
};

}  // namespace kw::server::testing
