// Cache of compiled scripts keyed by file identity: device, inode, size and
// modification time in nanoseconds. An edited (or replaced) file has a new
// identity and is compiled again on its next use; scripts cannot tell the cache
// exists. Bounded by entry count, least recently used first out; thread-safe.
// Compilation runs outside the cache's lock, so a slow compile blocks nobody;
// two threads missing the same file at once may both compile it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kw::server {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& k) const noexcept;
};

// The identity and bytes of a file, read through one open descriptor so that
// they belong together. Throws std::system_error when it cannot be opened or read
// (or is not a regular file).
struct FileSnapshot {
    FileIdentity identity;
    std::string bytes;
};
FileSnapshot readFileSnapshot(const std::filesystem::path& file);
// Only the identity (one stat, no read); the same errors.
FileIdentity fileIdentity(const std::filesystem::path& file);
// The identity of a regular file, or nullopt when there is none at that path.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& file) noexcept;

inline constexpr std::size_t kScriptCacheEntries = 2048;

template <class Compiled>
class ScriptCache {
public:
    using Ptr = std::shared_ptr<const Compiled>;
    // Gets the file's compiled form; compile receives the file's bytes and its
    // exceptions pass through (nothing is cached then).
    using Compile = std::function<Ptr(const std::string& bytes)>;

    explicit ScriptCache(std::size_t maxEntries = kScriptCacheEntries) : max_(maxEntries) {}

    Ptr get(const std::filesystem::path& file, const Compile& compile) {
        return get(file, fileIdentity(file), compile);
    }
    // The same, for a caller that has just taken the file's identity.
    Ptr get(const std::filesystem::path& file, const FileIdentity& id, const Compile& compile) {
        if (Ptr hit = lookup(id)) return hit;
        FileSnapshot snap = readFileSnapshot(file);
        Ptr compiled = compile(snap.bytes);
        insert(snap.identity, compiled);
        return compiled;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        map_.clear();
        order_.clear();
    }

private:
    struct Entry {
        Ptr compiled;
        typename std::list<FileIdentity>::iterator age;
    };

    Ptr lookup(const FileIdentity& id) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(id);
        if (it == map_.end()) return nullptr;
        order_.splice(order_.end(), order_, it->second.age);
        return it->second.compiled;
    }

    void insert(const FileIdentity& id, const Ptr& compiled) {
        if (max_ == 0) return;
        std::lock_guard lock(mutex_);
        if (auto it = map_.find(id); it != map_.end()) {
            it->second.compiled = compiled;
            order_.splice(order_.end(), order_, it->second.age);
            return;
        }
        while (map_.size() >= max_) {
            map_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(id);
        map_.emplace(id, Entry{compiled, std::prev(order_.end())});
    }

    std::size_t max_;
    mutable std::mutex mutex_;
    std::list<FileIdentity> order_;  // least recently used first
    std::unordered_map<FileIdentity, Entry, FileIdentityHash> map_;
};

}  // namespace kw::server
