// A Lua script for the server, kept with the SHA-1 digest that EVALSHA names it by.
#pragma once

#include <string>

namespace kw::redis {

class Script {
public:
    explicit Script(std::string source);
    const std::string& source() const noexcept { return source_; }
    const std::string& sha1() const noexcept { return sha1_; }  // 40 lower-case hex digits

private:
    std::string source_;
    std::string sha1_;
};

}  // namespace kw::redis
