// A database connection of the server's own, outside the pools and the scripts
// (the task leader's lock): one connection, opened from a definition text and
// kept until the object goes. Statements take the markers :p1 .. :pn, bound as
// texts, as the script functions do.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::functions::database {

class Connection;
class ConnectionDefinition;

class OwnConnection {
public:
    // Opens the connection `definition` ("DriverID=PostgreSQL;Server=...;...")
    // names. Throws std::runtime_error with the driver's message, the password
    // taken out.
    OwnConnection(std::u16string_view definition, const std::filesystem::path& root);
    ~OwnConnection();
    OwnConnection(const OwnConnection&) = delete;
    OwnConnection& operator=(const OwnConnection&) = delete;

    // The definition's DriverID as written.
    const std::u16string& driverId() const noexcept { return driverId_; }
    // Runs a statement that returns no rows. Failures throw as the constructor's do.
    void execute(std::u16string_view sql, const std::vector<std::string>& parameters = {});
    // The first row of a query, each cell as its text (NULL: none); no row: empty.
    std::vector<std::optional<std::string>> firstRow(std::u16string_view sql,
                                                     const std::vector<std::string>& parameters = {});

private:
    // Runs `step`, throwing its failure with the password taken out.
    template <class Step>
    auto guarded(Step step);

    std::u16string driverId_;
    std::unique_ptr<ConnectionDefinition> definition_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace kw::functions::database
