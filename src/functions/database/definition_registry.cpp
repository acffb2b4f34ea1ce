/*
 * Stores shared, read-only definitions by name; lookups share the lock, while an add holds it
 * alone.
 */
#include "functions/database/definition_registry.hpp"

#include <mutex>

namespace kw::functions::database {

bool DefinitionRegistry::addIfAbsent(ConnectionDefinition definition) {
    auto shared = std::make_shared<const ConnectionDefinition>(std::move(definition));
    std::unique_lock lock(mutex_);
    auto [it, added] = byName_.try_emplace(shared->name(), shared);
    // A refused duplicate leaves both the stored definition and oDef_ as they were.
    if (added) oDef_ = shared;
    return added;
}

std::shared_ptr<const ConnectionDefinition> DefinitionRegistry::find(std::u16string_view upperName) const {
    std::shared_lock lock(mutex_);
    // The match is exact, so the caller must pass the name already upper-cased.
    auto it = byName_.find(std::u16string(upperName));
    return it == byName_.end() ? nullptr : it->second;
}

std::shared_ptr<const ConnectionDefinition> DefinitionRegistry::mostRecent() const {
    std::shared_lock lock(mutex_);
    return oDef_;
}

size_t DefinitionRegistry::size() const {
    std::shared_lock lock(mutex_);
    return byName_.size();
}

}  // namespace kw::functions::database
