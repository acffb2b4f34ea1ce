// kw_script_bench_runner FILE: compiles and runs FILE with the host limits and an empty
// function group; prints the output, or the error text and exits with status 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kw/script/engine.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kw_script_bench_runner FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "can not read %s\n", argv[1]);
        return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kw::script::TKwFunctionGroup group;
    try {
        std::string out = kw::values::utf16ToUtf8(kw::script::runScriptText(kw::values::utf8ToUtf16(bytes), group));
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    } catch (const kw::values::KwError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
