/*
 * Remembers which disk file a script folder and request file name lead to, in shards with a lock
 * each. A hit still reads the file's identity afresh, so only the resolving is saved. The locks
 * are not held during that file access, and threads that miss on the same key may both resolve it;
 * the later insert wins.
 */
#include "kw/server/pages/script_target_cache.hpp"

#include <functional>

#include "kw/values/utf.hpp"

namespace kw::server {

ScriptTargetCache::Shard& ScriptTargetCache::shardFor(const std::string& key) {
    return shards_[std::hash<std::string>{}(key) % kShards];
}

ResolvedScript ScriptTargetCache::resolve(const RoutingConfig& config, std::u16string_view scriptFolder,
                                          std::string_view fileName) {
    std::string key = values::utf16ToUtf8(scriptFolder);
    // The separator keeps pairs apart that would otherwise join alike, such as "ab" with "c" and
    // "a" with "bc".
    key += '\0';
    key += fileName;
    Shard& shard = shardFor(key);
    ResolvedScript resolved;
    {
        std::lock_guard lock(shard.mutex);
        if (auto it = shard.entries.find(key); it != shard.entries.end()) resolved.location = it->second;
    }
    if (resolved.location) {
        resolved.identity = regularFileIdentity(resolved.location->diskPath);
        if (resolved.identity) return resolved;
        std::lock_guard lock(shard.mutex);
        shard.entries.erase(key);  // gone or replaced by a folder: resolved afresh
    }

    auto fresh = std::make_shared<ScriptLocation>();
    fresh->target = resolveScriptFile(config, scriptFolder, fileName);
    resolved.location = fresh;
    resolved.identity.reset();
    if (!fresh->target.found) return resolved;
    fresh->diskPath = values::utf16ToUtf8(fresh->target.scriptFile);
    resolved.identity = regularFileIdentity(fresh->diskPath);
    // Only settled targets whose file exists are remembered; the others are resolved again on the
    // next request.
    if (!resolved.identity || !fresh->target.settled) return resolved;
    std::lock_guard lock(shard.mutex);
    // A full shard is emptied as a whole, which needs no record of use.
    if (shard.entries.size() >= kEntriesPerShard) shard.entries.clear();
    shard.entries.insert_or_assign(std::move(key), std::move(fresh));
    return resolved;
}

std::size_t ScriptTargetCache::size() const {
    std::size_t n = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        n += shard.entries.size();
    }
    return n;
}

}  // namespace kw::server
