/*
 * Appends metric families to one growing string, so the output order is the call order. A caller
 * writes the family header first and then its samples; nothing here checks that order or that the
 * names agree. Each sample overload writes the name and labels through sampleStart, then its
 * number and a line feed. A histogram is built from these same calls.
 */
#include "kw/server/metrics/exposition.hpp"

#include <charconv>
#include <cmath>

namespace kw::server::metrics {
namespace {

// With quotes false, as for help text, a double quote passes through unchanged.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '"' && quotes) out += "\\\"";
        else out += c;
    }
}

}  // namespace

std::string formatNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Plain decimals in the usual range (le="0.0005", not "5e-04"); exponents
    // beyond it.
    double magnitude = std::fabs(value);
    // Zero is tested apart because it lies below 1e-6. The range also keeps fixed notation short
    // enough for the buffer: 0.0005 stays "0.0005", while 1e15 takes the general form.
    bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
    char buffer[64];
    auto [end, ec] = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                           : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    appendEscaped(text_, help, false);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
}

void Exposition::sampleStart(std::string_view name, std::initializer_list<Label> labels) {
    text_ += name;
    if (labels.size() > 0) {
        text_ += '{';
        bool first = true;
        for (const Label& l : labels) {
            if (!first) text_ += ',';
            first = false;
            text_ += l.name;
            text_ += "=\"";
            appendEscaped(text_, l.value, true);
            text_ += '"';
        }
        text_ += '}';
    }
    text_ += ' ';
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    sampleStart(name, labels);
    text_ += formatNumber(value);
    text_ += '\n';
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
    sampleStart(name, labels);
    text_ += std::to_string(value);
    text_ += '\n';
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, std::int64_t value) {
    sampleStart(name, labels);
    text_ += std::to_string(value);
    text_ += '\n';
}

void Exposition::histogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                           std::span<const std::uint64_t> counts, double sum) {
    family(name, "histogram", help);
    std::string bucket = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    // Bounds 0.1 and 0.5 with counts 2, 3, 1 give buckets 2, 5 and, for +Inf, 6. Counts past the
    // +Inf one are not read.
    for (std::size_t i = 0; i <= bounds.size() && i < counts.size(); ++i) {
        cumulative += counts[i];
        std::string le = i < bounds.size() ? formatNumber(bounds[i]) : "+Inf";
        sample(bucket, {{"le", le}}, cumulative);
    }
    sample(std::string(name) + "_sum", {}, sum);
    // The running sum ends as the total, so _count equals the last bucket written.
    sample(std::string(name) + "_count", {}, cumulative);
}

}  // namespace kw::server::metrics
