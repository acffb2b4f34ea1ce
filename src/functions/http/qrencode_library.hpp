// libqrencode, opened on first use (kw/host/on_demand_library.hpp): the functions
// QRCode calls, as one table. The members are named as libqrencode's
// functions.
#pragma once

#include <qrencode.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions::http {

struct QrencodeFunctions {
    decltype(&::QRinput_new2) QRinput_new2;
    decltype(&::QRinput_append) QRinput_append;
    decltype(&::QRinput_free) QRinput_free;
    decltype(&::QRcode_encodeInput) QRcode_encodeInput;
    decltype(&::QRcode_free) QRcode_free;
};

// libqrencode.so.4 (the Debian package libqrencode4).
kw::server::OnDemandLibrary<QrencodeFunctions>& qrencodeLibrary();

// The table. Throws kw::server::LibraryUnavailable while libqrencode cannot be loaded.
inline const QrencodeFunctions& qrencode() { return qrencodeLibrary().functions(); }

}  // namespace kw::functions::http
