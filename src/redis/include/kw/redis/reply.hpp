// A Redis server's reply as plain data, and the two errors of the client.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kw::redis {

struct Reply {
    enum class Type { Nil, Status, Integer, String, Array };
    Type type = Type::Nil;
    long long integer = 0;     // Integer
    std::string text;          // Status and String (binary-safe)
    std::vector<Reply> items;  // Array

    bool isNil() const noexcept { return type == Type::Nil; }
};

// The server could not be reached or stopped answering: the connection was
// refused or lost, or a connect or command time-out passed. Whether a command
// that failed this way took effect is unknown.
class UnreachableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server answered with an error reply (a wrong password, a wrong type, an
// error raised by a script); the connection stays usable.
class ReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kw::redis
