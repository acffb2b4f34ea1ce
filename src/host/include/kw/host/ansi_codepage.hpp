// The ANSI code page: the code page that some routines convert through ([Srv]
// CodePage, default 65001 = UTF-8, which holds every character; 936 = GBK for
// sites whose peers expect GBK bytes). Converted with iconv; a character the code
// page cannot hold becomes "?", and so does a byte sequence that is not valid in it.
#pragma once

#include <string>
#include <string_view>

namespace kw::server {

// Process-wide code page number; set once at start, read from any thread.
void setAnsiCodePage(int codePage);
int ansiCodePage();
// iconv name of a code page number: 65001 "UTF-8", 936 "CP936", 1200 "UTF-16LE",
// 20127 "ASCII", 28591..28599 "ISO-8859-n", every other n "CP<n>".
std::string codePageName(int codePage);

std::string toAnsi(std::u16string_view text);  // in the process code page
std::u16string fromAnsi(std::string_view bytes);
std::string toCodePage(std::u16string_view text, int codePage);
std::u16string fromCodePage(std::string_view bytes, int codePage);
// Whether iconv can convert between the code page and UTF-16.
bool codePageKnown(int codePage);
// The bytes read strictly in the code page: false (out unspecified) when a byte
// sequence is not valid in it or the code page is unknown.
bool fromCodePageStrict(std::string_view bytes, int codePage, std::u16string& out);

}  // namespace kw::server
