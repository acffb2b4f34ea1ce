// The text exposition format of a scrape (version 0.0.4): for each metric
// family a "# HELP" and a "# TYPE" line, then its samples, one per line:
//   name{label="value",...} number
// Label values escape "\", '"' and the line feed; help texts "\" and the line
// feed. Numbers are written in their shortest exact form, +Inf as "+Inf".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kw::server::metrics {

inline constexpr char kExpositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

struct Label {
    std::string_view name;
    std::string_view value;
};

class Exposition {
public:
    // Starts a family; type is "counter", "gauge" or "histogram".
    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, std::initializer_list<Label> labels, double value);
    void sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
    void sample(std::string_view name, std::initializer_list<Label> labels, std::int64_t value);
    // A whole histogram family: the cumulative _bucket samples for each upper
    // bound and +Inf, then _sum and _count. counts holds one count per bound
    // and one for +Inf, not cumulative.
    void histogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                   std::span<const std::uint64_t> counts, double sum);

    const std::string& text() const { return text_; }

private:
    void sampleStart(std::string_view name, std::initializer_list<Label> labels);
    std::string text_;
};

// A number as the format writes it.
std::string formatNumber(double value);

}  // namespace kw::server::metrics
