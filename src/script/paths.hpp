// Property paths: reading and writing "a.b.c" inside arrays, records and datasets.
#pragma once

#include <string>
#include <string_view>

#include "kw/values/value.hpp"
#include "run_context.hpp"

namespace kw::script {

// Applies a path to `root` and returns a copy of what it reaches. Names and the words
// COUNT, FIELDCOUNT, FIRST, NEXT, ... match ignoring ASCII case; messages show the
// segment upper-cased. Dataset navigation words move the cursor of the dataset inside
// `root`. Errors: "Can not get \".S\" from NULL", "Can not get \".S\" from a simple data
// type", the integer conversion error for a non-numeric array index.
kw::values::Value readPath(RunContext& ctx, kw::values::Value& root, std::u16string_view path);
// The same when the caller knows whether a segment is a dataset navigation word.
kw::values::Value readPath(RunContext& ctx, kw::values::Value& root, std::u16string_view path, bool moves);
// Whether a segment of the path is a dataset navigation word (FIRST, NEXT, ...; any case).
bool pathMovesCursor(std::u16string_view path);

// Assigns `v` at `path` (as written: the words COUNT, ROW, ... match in upper case only)
// inside `root`.
void writePath(RunContext& ctx, kw::values::Value& root, std::u16string_view path, kw::values::Value v);

}  // namespace kw::script
