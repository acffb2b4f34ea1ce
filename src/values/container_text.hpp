// Internal: the iterative writer of container text forms.
#pragma once

#include <string>

#include "kw/values/object.hpp"

namespace kw::values {

// Appends the text form of a record, call record, array or dataset.
void appendContainerText(const Object& container, std::u16string& out);

}  // namespace kw::values
