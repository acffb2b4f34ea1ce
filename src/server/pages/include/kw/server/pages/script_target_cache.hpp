// Where script pages lie, remembered: the resolution of a request file name in a
// script folder (resolveScriptFile: decoding, index pages, pseudo-static names,
// containment) is kept for (script folder, file name) once it has named an
// existing file, and a hit is used only after one stat has found that file still
// a regular file; that stat also gives the identity the compiled-script cache
// needs. Misses are never kept, and neither are resolutions that another file
// appearing could change (see ScriptTarget::settled), so a hit always resolves as
// a fresh resolution would. Thread-safe; bounded.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kw/server/pages/script_cache.hpp"
#include "kw/server/routing/routing.hpp"

namespace kw::server {

// Where a request's script lies, as one resolution found it.
struct ScriptLocation {
    ScriptTarget target;
    std::filesystem::path diskPath;  // target.scriptFile as the system takes it
};

struct ResolvedScript {
    std::shared_ptr<const ScriptLocation> location;  // never null
    std::optional<FileIdentity> identity;            // set when the script file is a regular file
};

class ScriptTargetCache {
public:
    static constexpr std::size_t kShards = 16;
    static constexpr std::size_t kEntriesPerShard = 256;  // a full shard starts afresh

    ResolvedScript resolve(const RoutingConfig& config, std::u16string_view scriptFolder, std::string_view fileName);

    std::size_t size() const;

private:
    struct Shard {
        mutable std::mutex mutex;
        std::unordered_map<std::string, std::shared_ptr<const ScriptLocation>> entries;  // key: folder, NUL, file name
    };
    Shard& shardFor(const std::string& key);
    std::array<Shard, kShards> shards_;
};

}  // namespace kw::server
