/*
 * Runs plain statements with text parameters on one connection of its own. The constructor parses
 * the definition and lets the driver catalog pick the driver that connects; execute() and
 * firstRow() then turn SQL and parameters into a statement in that connection's placeholder style.
 * Connecting and running both go through guarded(), which needs definition_ to be set already,
 * since it uses it to take the password out of error texts.
 */
#include "kw/functions/database/own_connection.hpp"

#include "functions/database/driver_catalog.hpp"
#include "functions/database/sql_markers.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {
namespace {

DriverStatement statementFor(Connection& connection, std::u16string_view sql,
                             const std::vector<std::string>& parameters) {
    std::vector<std::optional<BoundText>> values;
    values.reserve(parameters.size());
    for (const auto& p : parameters) values.push_back(BoundText{p, false});
    return bindMarkers(rewriteMarkers(sql, connection.placeholders()), values);
}

std::vector<std::optional<std::string>> readFirstRow(Connection& connection, const DriverStatement& statement) {
    auto cursor = connection.query(statement);
    std::vector<std::optional<std::string>> row;
    // No row gives an empty vector, whereas a row of NULLs gives one empty optional per column.
    if (!cursor->next()) return row;
    for (size_t i = 0; i < cursor->columns().size(); ++i) {
        Cell cell = cursor->cell(i);
        switch (cell.kind) {
            case Cell::Null: row.emplace_back(); break;
            case Cell::Integer: row.emplace_back(std::to_string(cell.integer)); break;
            case Cell::Real: row.emplace_back(std::to_string(cell.real)); break;
            case Cell::Text:
            case Cell::Bytes: row.emplace_back(std::string(cell.data)); break;
        }
    }
    // Reading to the end brings out an error that the server reports after the first row;
    // destroying the cursor early would not show it.
    while (cursor->next()) {
    }
    return row;
}

}  // namespace

template <class Step>
auto OwnConnection::guarded(Step step) {
    try {
        return step();
    } catch (const std::exception& e) {
        throw DatabaseError(kw::values::utf16ToUtf8(definition_->withoutPassword(kw::values::utf8ToUtf16(e.what()))));
    }
}

OwnConnection::OwnConnection(std::u16string_view definition, const std::filesystem::path& root)
    : definition_(std::make_unique<ConnectionDefinition>(ConnectionDefinition::parse(u"OWN", definition, root))) {
    driverId_ = definition_->valueOr(kKeyDriverID, u"");
    connection_ = guarded([&] {
        // One catalog serves all objects, built by the first that connects.
        static const DriverCatalog catalog;
        return catalog.driverFor(*definition_).connect(*definition_);
    });
}

OwnConnection::~OwnConnection() = default;

void OwnConnection::execute(std::u16string_view sql, const std::vector<std::string>& parameters) {
    guarded([&] { connection_->execute(statementFor(*connection_, sql, parameters)); });
}

std::vector<std::optional<std::string>> OwnConnection::firstRow(std::u16string_view sql,
                                                                const std::vector<std::string>& parameters) {
    return guarded([&] { return readFirstRow(*connection_, statementFor(*connection_, sql, parameters)); });
}

}  // namespace kw::functions::database
