/*
 * Loads script text as UTF-16 and prepares error messages for display. readScriptFile passes the
 * raw bytes to decodeScriptText; errorText and reworkErrorMessage work on messages alone.
 */
#include "kw/host/script_text.hpp"

#include <fstream>
#include <iterator>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

namespace {

// Continues behind the inserted text, so a replacement is not searched again: "KW KW Function"
// becomes "KW Function" and stays so. The searched text must not be empty, or the loop would not
// end.
void replaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::u16string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

std::u16string decodeScriptText(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return kw::values::utf8ToUtf16(bytes);
}

std::u16string readScriptFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) kw::values::raiseUtf8("Cannot open file \"" + file.string() + "\"");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) kw::values::raiseUtf8("Cannot read file \"" + file.string() + "\"");
    return decodeScriptText(bytes);
}

std::u16string errorText(const std::exception& e) {
    // A KwError carries its message as UTF-16 already; the text of other exceptions is read as
    // UTF-8.
    if (auto* kw = dynamic_cast<const kw::values::KwError*>(&e)) return kw->message();
    return kw::values::utf8ToUtf16(e.what());
}

std::u16string reworkErrorMessage(std::u16string m, bool forInclude) {
    replaceAll(m, u" EKwScript compiling ", u"Kwelbrix");
    replaceAll(m, u"KW Function", u"Function");
    replaceAll(m, u"\r\n", u"");
    // Runs after the line breaks are gone, so a phrase split by one is found too: "X EKwScript\r\n
    // in y" becomes "X y".
    replaceAll(m, u" EKwScript in", u"");
    replaceAll(m, u" in FunctionGroup", u"");
    if (forInclude) replaceAll(m, u"Exception AssignmentES:", u"");
    return m;
}

}  // namespace kw::server
