// The server's list of tracked sessions: one entry "client address=session ID"
// per session opened by a client, oldest first, at most kSessionListCap entries
// (opening one more drops the oldest). It feeds the session counter of the
// window and of /info; the store's own sessions are not limited by it.
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kw::server {

inline constexpr std::size_t kSessionListCap = 20000;

class SessionList {
public:
    explicit SessionList(std::size_t cap = kSessionListCap) : cap_(cap) {}

    // A session opened: appended unless the client address is blank (an ID
    // listed already moves to the end).
    void opened(std::string_view clientAddress, std::string_view id);
    // A session closed: its entry (if still listed) is deleted.
    void closed(std::string_view id);
    std::size_t size() const;
    // The entries as "address=id", oldest first.
    std::vector<std::string> entries() const;

private:
    struct Entry {
        std::string address;
        std::string id;
    };
    mutable std::mutex mutex_;
    std::size_t cap_;
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> byId_;  // IDs are unique
};

}  // namespace kw::server
