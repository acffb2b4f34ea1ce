// Shared fixture of the script tests: a function group with a few small functions and
// helpers that run a script text and give its output or its error text (UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"

namespace kw::script::test {

// Functions of the test group:
//   Upper(x...)      the upper-cased text of all arguments
//   Args(...)        "n:" + argument count + "[" + each argument's kind name + "]"...
//   Named(...)       the named fields as "name=text;" in field order
//   Fail(msg)        raises "ES:Fail:" + msg
//   Trace(x)         appends x's text to the trace and returns x
//   TraceText()      the trace so far
//   Nothing()        leaves its result empty
TKwFunctionGroup& testGroup();
void resetTrace();

// Runs with the host limits; returns the output, or "ERROR: " + message when it fails.
std::string run(std::string_view script, bool noLimits = false);
// Compiles only; "" or the error message.
std::string compileError(std::string_view script);

}  // namespace kw::script::test
