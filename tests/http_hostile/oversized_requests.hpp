#pragma once
// Requests that send one element the listener buffers at ten times its bound,
// with what the listener answers: shared by the memory-bound test and the soak
// client (scripts/soak-http.sh), which sends them from many clients at once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw::test {

inline constexpr int kClosedWithoutAnswer = 0;

struct Oversized {
    const char* name;
    std::string bytes;
    int expected;                   // status of the last answer, or kClosedWithoutAnswer
    std::size_t answersBefore = 0;  // answers served before it
};

// The elements with the production limits; targets exist in the e2e server root
// and in the soak's (/noext).
std::vector<Oversized> oversizedRequests();

// Sends one oversized request on a fresh connection while reading: everything
// received until the server closed, or nullopt if it did not within `timeout`.
std::optional<std::string> sendOversized(std::uint16_t port, const std::string& bytes,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Whether `received` is the listener's refusal for `request`.
bool isRefusal(const Oversized& request, const std::string& received);

}  // namespace kw::test
