// Everything of the value model in one include.
#pragma once

#include "kw/values/array.hpp"
#include "kw/values/base64.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/datetime.hpp"
#include "kw/values/error.hpp"
#include "kw/values/field_types.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/holder.hpp"
#include "kw/values/json.hpp"
#include "kw/values/kinds.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/record.hpp"
#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"
#include "kw/values/value.hpp"
#include "kw/values/variant.hpp"
