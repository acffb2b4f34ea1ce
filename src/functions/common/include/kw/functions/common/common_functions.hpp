// The general function library: text, numbers, dates, regular expressions, JSON,
// files and folders, and the system functions. Each family is one table of
// FunctionSpec rows (see kw/functions/support/conventions.hpp).
#pragma once

#include <memory>
#include <span>

#include "kw/functions/support/conventions.hpp"
#include "kw/functions/support/function_module.hpp"

namespace kw::script {
class TKwFunctionGroup;
}

namespace kw::functions {

std::span<const FunctionSpec> textFunctions();    // Copy, Length, Pos, case, Trim, QuotedStr, Sort
std::span<const FunctionSpec> numberFunctions();  // ABS, FormatFloat, StrToFloat, Trunc, Random
std::span<const FunctionSpec> dateFunctions();    // Now, FormatDateTime, StrToDatetime, Timestamp...
std::span<const FunctionSpec> regexFunctions();   // Regex, RegexCheck, Split, Replace
std::span<const FunctionSpec> jsonFunctions();    // JsonCheck, JsonToRecord, RecordToJson, JsonRead, JsonSave
std::span<const FunctionSpec> fileFunctions();    // listings, predicates, MakeDir ... UnZip
std::span<const FunctionSpec> systemFunctions();  // RunCMD, GetMachineInfo, GetPort, Log, Sleep, Error, Exit

// Registers every table above into group.
void registerCommonFunctions(kw::script::TKwFunctionGroup& group);

// The module TdmCommon: the tables above; its functions share no state.
std::unique_ptr<FunctionModule> makeCommonModule();

}  // namespace kw::functions
