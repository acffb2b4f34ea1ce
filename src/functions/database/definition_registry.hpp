// FDManager1: the process-wide registry of named connection definitions. DBConn
// adds (check and add as one step); every statement looks definitions up. Entries
// are never changed or removed while the module runs.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "functions/database/connection_definition.hpp"

namespace kw::functions::database {

class DefinitionRegistry {
public:
    // Adds `definition` under its name unless that name is taken; true when added.
    // The added definition becomes the most recent one (oDef).
    bool addIfAbsent(ConnectionDefinition definition);
    // The definition called `upperName`, or null.
    std::shared_ptr<const ConnectionDefinition> find(std::u16string_view upperName) const;
    // The definition DBConn added last (null before the first).
    std::shared_ptr<const ConnectionDefinition> mostRecent() const;
    size_t size() const;

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::u16string, std::shared_ptr<const ConnectionDefinition>> byName_;
    std::shared_ptr<const ConnectionDefinition> oDef_;
};

}  // namespace kw::functions::database
