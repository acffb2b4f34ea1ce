// What the database functions share between calls: the definition registry, the
// drivers, the connection pools and the deadline watch.
#pragma once

#include "functions/database/connection_pool.hpp"
#include "functions/database/deadline_watch.hpp"
#include "functions/database/definition_registry.hpp"
#include "functions/database/driver_catalog.hpp"

namespace kw::functions::database {

struct DatabaseState {
    DefinitionRegistry registry;  // FDManager1
    DriverCatalog drivers;
    ConnectionPools pools;  // after the drivers: closed before them
    DeadlineWatch watch;
};

}  // namespace kw::functions::database
