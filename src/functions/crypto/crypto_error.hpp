#pragma once
// The one exception type of the crypto primitives. Its message is the exact text a
// script sees after the function's "ES:<label>:" prefix (for example
// "Error: not a Hex String"); the script functions add that prefix.
#include <stdexcept>
#include <string>

namespace kw::functions::crypto {

class CryptoError : public std::runtime_error {
public:
    explicit CryptoError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kw::functions::crypto
