/*
 * Maps a definition's DriverID to one of four driver objects, which the catalog builds in its
 * constructor and owns. driverFor folds the ID, compares it with the engine names and throws when
 * nothing matches, so a returned reference points to a driver that lives as long as the catalog.
 * Only the definition's side is folded before comparing, so the names in the tables must be
 * written in folded form.
 */
#include "functions/database/driver_catalog.hpp"

#include <array>

#include "functions/database/drivers.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

namespace {

// Engines reached through ODBC drivers.
constexpr std::array<std::u16string_view, 14> kThroughOdbc{
    u"msacc",    u"msaccess", u"mssql",       u"mssqlserver", u"mssql2000", u"oracle",    u"db2",
    u"informix", u"teradata", u"sqlanywhere", u"advantage",   u"firebird",  u"interbase", u"odbc"};
// Engines of the driver links that no SQL driver serves.
constexpr std::array<std::u16string_view, 3> kUnavailable{u"mongodb", u"datasnap", u"dbexpress"};

}  // namespace

DriverCatalog::DriverCatalog()
    : sqlite_(makeSqliteDriver()),
      postgres_(makePostgresDriver()),
      mariadb_(makeMariaDbDriver()),
      odbc_(makeOdbcDriver()) {}

DriverCatalog::~DriverCatalog() = default;

std::u16string DriverCatalog::foldedId(std::u16string_view id) {
    std::u16string out;
    for (char16_t c : id)
        if (c != u' ' && c != u'\t') out.push_back(kw::values::asciiLower(c));
    return out;
}

Driver& DriverCatalog::driverFor(const ConnectionDefinition& definition) const {
    auto id = definition.value(kKeyDriverID);
    // A missing ID and one made only of blanks both end as empty text and share one error.
    std::u16string folded = id ? foldedId(*id) : std::u16string();
    if (folded.empty()) throw DatabaseError("The connection definition has no DriverID");
    if (folded == u"sqlite") return *sqlite_;
    if (folded == u"postgresql") return *postgres_;
    if (folded == u"mysql" || folded == u"mariadb") return *mariadb_;
    for (auto name : kThroughOdbc)
        if (folded == name) return *odbc_;
    // The folded text is not empty here, so id holds a value and may be dereferenced.
    std::string written = kw::values::utf16ToUtf8(*id);
    for (auto name : kUnavailable)
        if (folded == name) throw DatabaseError("Driver " + written + " is not available on this server");
    throw DatabaseError("Unknown DriverID " + written);
}

}  // namespace kw::functions::database
