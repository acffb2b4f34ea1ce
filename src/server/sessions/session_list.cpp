/*
 * Keeps the addresses and ids of opened sessions in order of opening, up to cap_, with byId_
 * giving an id its place in the list; one mutex keeps the two in step.
 */
#include "kw/server/sessions/session_list.hpp"

namespace kw::server {

void SessionList::opened(std::string_view clientAddress, std::string_view id) {
    // Sessions with a blank address are not listed.
    if (clientAddress.find_first_not_of(" \t") == std::string_view::npos) return;
    std::lock_guard lock(mutex_);
    if (cap_ == 0) return;
    if (auto old = byId_.find(std::string(id)); old != byId_.end()) {
        entries_.erase(old->second);
        byId_.erase(old);
    }
    // With a cap of 2, opening A, B and C leaves B and C. The index entry goes first, while the
    // front's id can still be read.
    if (entries_.size() >= cap_) {
        byId_.erase(entries_.front().id);
        entries_.pop_front();
    }
    entries_.push_back({std::string(clientAddress), std::string(id)});
    byId_.emplace(entries_.back().id, std::prev(entries_.end()));
}

void SessionList::closed(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = byId_.find(std::string(id));
    if (it == byId_.end()) return;
    entries_.erase(it->second);
    byId_.erase(it);
}

std::size_t SessionList::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<std::string> SessionList::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.address + "=" + e.id);
    return out;
}

}  // namespace kw::server
