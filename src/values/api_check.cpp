// Compiles every public header of the value model together.
#include "kw/values/values.hpp"
