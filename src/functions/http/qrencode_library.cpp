/*
 * Binds the libqrencode functions by their exported names into one table, held by a single library
 * object for the whole process.
 */
#include "functions/http/qrencode_library.hpp"

namespace kw::functions::http {
namespace {

void loadQrencode(QrencodeFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.QRinput_new2, "QRinput_new2");
    bind(f.QRinput_append, "QRinput_append");
    bind(f.QRinput_free, "QRinput_free");
    bind(f.QRcode_encodeInput, "QRcode_encodeInput");
    bind(f.QRcode_free, "QRcode_free");
}

}  // namespace

kw::server::OnDemandLibrary<QrencodeFunctions>& qrencodeLibrary() {
    // Built on the first call, once even when threads race.
    static kw::server::OnDemandLibrary<QrencodeFunctions> library("libqrencode", "libqrencode.so.4", loadQrencode);
    return library;
}

}  // namespace kw::functions::http
