/*
 * Breaks Markdown text into lines and picks out fenced blocks, heading sections and table cells,
 * with no state kept between calls. fencedBlocks and section each walk the lines once and change
 * state at a line that begins with three backticks, so neither looks inside a fence for structure.
 * tableCells works on a single line, so a caller cuts out a section first and then passes its
 * lines one by one.
 */
#include "markdown_blocks.hpp"

#include <sstream>

namespace kw::test {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The level of a heading line ("## x" is 2); 0 for any other line.
size_t headingLevel(std::string_view line) {
    // The index of the first other character is also the count of leading "#": "## x" gives 2 and
    // "x" gives 0. A line of "#" alone gives npos and "##x" has no space after the marks, so both
    // count as no heading.
    size_t n = line.find_first_not_of('#');
    return n > 0 && n != std::string_view::npos && line[n] == ' ' ? n : 0;
}

}  // namespace

std::vector<FencedBlock> fencedBlocks(std::string_view markdown) {
    std::vector<FencedBlock> blocks;
    FencedBlock* open = nullptr;
    int number = 0;
    for (const std::string& line : lines(markdown)) {
        ++number;
        if (line.starts_with("```")) {
            if (open) {
                open = nullptr;
            } else {
                // The pointer to the new block stays valid because nothing is pushed until the
                // closing fence has set it back to null. A fence that is never closed still yields
                // a block, with the lines up to the end of the text.
                blocks.push_back({std::string(trimmed(std::string_view(line).substr(3))), "", number});
                open = &blocks.back();
            }
        } else if (open) {
            open->text += line + "\n";
        }
    }
    return blocks;
}

std::string section(std::string_view markdown, std::string_view heading) {
    const size_t level = headingLevel(heading);
    std::string out;
    bool inside = false, inFence = false;
    for (const std::string& line : lines(markdown)) {
        if (line.starts_with("```")) inFence = !inFence;
        size_t lineLevel = inFence ? 0 : headingLevel(line);
        // Tested before `inside` is set, so the heading does not end its own section. With "##
        // Configuration" (level 2) a "###" line stays in and the next "##" or "#" line ends it.
        if (inside && lineLevel > 0 && lineLevel <= level) break;
        if (!inside && trimmed(line) == heading) inside = true;
        if (inside) out += line + "\n";
    }
    return out;
}

std::vector<std::string> tableCells(std::string_view line) {
    line = trimmed(line);
    // A lone "|" is both first and last character; the size test refuses it and keeps `size() - 2`
    // below from wrapping around.
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') return {};
    std::vector<std::string> cells;
    line = line.substr(1, line.size() - 2);
    size_t start = 0, tick = 0;
    // A "|" inside backticks belongs to the cell.
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == '`') ++tick;
        // The end of the line closes the last cell just as a bar does. "| a | b |" without its
        // outer bars is " a | b ", cut at index 3 into "a" and "b".
        if (i == line.size() || (line[i] == '|' && tick % 2 == 0)) {
            cells.emplace_back(trimmed(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    return cells;
}

std::string withoutFinalNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace kw::test
