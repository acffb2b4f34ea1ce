// URLencode, UnicodeToAnsi and DecodeUnicode.
#include "functions/http/function_handlers.hpp"
#include "functions/http/url_codecs.hpp"
#include "kw/host/codecs.hpp"

namespace kw::functions::http {

// URLencode(content [, codePage [, encode]]): codePage 65001 and encode true by default.
void FnURLencodeExecute(Call& call) {
    std::u16string content = call.text(0);
    int codePage = call.count() >= 2 ? call.integer(1) : kCodePageUtf8;
    bool encode = call.count() >= 3 ? call.boolean(2) : true;
    call.setText(encode ? encodeUrlText(content, codePage) : decodeUrlText(content, codePage));
}

void FnUnicodeToAnsiExecute(Call& call) { call.setText(kw::server::UnicodeToAnsi(call.text(0))); }

void FnDecodeUnicodeExecute(Call& call) { call.setText(kw::server::DecodeUnicode(call.text(0))); }

}  // namespace kw::functions::http
