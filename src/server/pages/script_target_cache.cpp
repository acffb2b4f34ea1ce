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
    key += '\0';
    key += fileName;
    Shard& shard = shardFor(key);
    std::optional<ResolvedScript> kept;
    {
        std::lock_guard lock(shard.mutex);
        if (auto it = shard.entries.find(key); it != shard.entries.end()) kept = it->second;
    }
    if (kept) {
        kept->identity = regularFileIdentity(kept->diskPath);
        if (kept->identity) return std::move(*kept);
        std::lock_guard lock(shard.mutex);
        shard.entries.erase(key);  // gone or replaced by a folder: resolved afresh
    }

    ResolvedScript fresh;
    fresh.target = resolveScriptFile(config, scriptFolder, fileName);
    if (!fresh.target.found) return fresh;
    fresh.diskPath = values::utf16ToUtf8(fresh.target.scriptFile);
    fresh.identity = regularFileIdentity(fresh.diskPath);
    if (!fresh.identity || !fresh.target.settled) return fresh;
    std::lock_guard lock(shard.mutex);
    if (shard.entries.size() >= kEntriesPerShard) shard.entries.clear();
    shard.entries.insert_or_assign(std::move(key), fresh);
    return fresh;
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
