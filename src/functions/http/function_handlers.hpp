// The handlers of the module's function table (http_module.cpp), each in the file
// of its family.
#pragma once

#include "kw/functions/support/conventions.hpp"

namespace kw::functions::http {

void FnHTTPExecute(Call& call);           // http_function.cpp
void FnURLencodeExecute(Call& call);      // text_functions.cpp
void FnUnicodeToAnsiExecute(Call& call);  // text_functions.cpp
void FnDecodeUnicodeExecute(Call& call);  // text_functions.cpp
void FnCAPTCHAExecute(Call& call);        // captcha_function.cpp
void FnQRCodeExecute(Call& call);         // qrcode_function.cpp
void FnMergePngExecute(Call& call);       // merge_png_function.cpp

}  // namespace kw::functions::http
