// The namespace words REQUEST, RESPONSE, SESSION, QUERY, INPUT, CLIENT and SERVER: reads
// and assignments that go to the run's connection instead of to script variables.
#pragma once

#include <string_view>

#include "kw/values/value.hpp"
#include "run_context.hpp"

namespace kw::script {

// Reads "-W.rest": `word` is the upper-cased namespace word, `upperRest` the remaining
// segments upper-cased (may be empty). Without a connection: "No connection object, can
// not access \"-W\"".
kw::values::Value readNamespace(RunContext& ctx, std::u16string_view word, std::u16string_view upperRest);

// Assigns "-W.rest" (`rest` as written). Without a connection: "Connection unassigned,
// can not access \"-W\"".
void writeNamespace(RunContext& ctx, std::u16string_view word, std::u16string_view rest, const kw::values::Value& v);

}  // namespace kw::script
