// What `kwelbrix --check` finds in SrvConfig.ini: sections and keys the settings
// table does not know, values the server cannot use as written (a switch or a
// number that is not one, a port out of range, a file or folder that does not
// exist, a pattern that does not compile), keys given twice (the first counts)
// and lines the reader ignores.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kw::server {

struct ConfigFinding {
    size_t line = 0;         // 1-based line number in SrvConfig.ini
    std::u16string section;  // as written; empty before the first section
    std::u16string key;      // as written; empty for a whole section or line
    std::u16string problem;
};

// The findings in <root>/SrvConfig.ini, in file order. A missing file has none.
std::vector<ConfigFinding> checkServerConfig(const std::filesystem::path& root);

}  // namespace kw::server
