#pragma once
// The parts of a Markdown file the README test reads: its sections by heading and
// its fenced code blocks with their info strings.
#include <string>
#include <string_view>
#include <vector>

namespace kw::test {

struct FencedBlock {
    std::string info;  // the text after the opening ``` ("sh", "kwscript", "output", ...)
    std::string text;  // the lines between the fences, each ending in "\n"
    int line = 0;      // the line of the opening fence, from 1
};

// Every fenced block of `markdown`, in order.
std::vector<FencedBlock> fencedBlocks(std::string_view markdown);

// The section that starts at the heading line `heading` (such as "## Configuration")
// and runs to the next heading of the same or a higher level; empty when absent.
std::string section(std::string_view markdown, std::string_view heading);

// The cells of a table row ("| a | b |" gives "a", "b"), trimmed; empty for a line
// that is no table row.
std::vector<std::string> tableCells(std::string_view line);

// `text` without the line feeds at its end.
std::string withoutFinalNewlines(std::string text);

}  // namespace kw::test
