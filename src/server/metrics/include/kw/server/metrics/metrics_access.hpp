// Which clients may read /metrics: the [Metrics] patterns, each of which must
// match the whole client address (so "10\.0\.0\.1" admits 10.0.0.1 and not
// 10.0.0.12); with no pattern, the loopback addresses 127.0.0.0/8 only. A
// pattern that does not compile admits nobody.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kw::regex {
class CompiledPattern;
}

namespace kw::server::metrics {

class MetricsAccess {
public:
    explicit MetricsAccess(const std::vector<std::u16string>& patterns = {});
    bool admits(std::string_view clientAddress) const;

private:
    bool loopbackOnly_ = true;
    std::vector<std::shared_ptr<const kw::regex::CompiledPattern>> patterns_;
};

}  // namespace kw::server::metrics
