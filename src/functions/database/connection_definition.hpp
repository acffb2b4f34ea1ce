// A named connection definition: the parameters of a "Name=Value;..." text, the
// driver it selects and a text form safe to show (the password masked).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::functions::database {

struct DefinitionParameter {
    std::u16string name;   // as written (trimmed)
    std::u16string value;  // as written
};

class ConnectionDefinition {
public:
    // Parses `text` for the definition called `name` (already upper-cased). In each
    // value every ".\" is replaced by the server root with its trailing "/", and a
    // value that starts with "./" has that prefix replaced the same way. Parts
    // without "=" or with an empty name are ignored.
    static ConnectionDefinition parse(std::u16string name, std::u16string_view text, const std::filesystem::path& root);

    const std::u16string& name() const noexcept { return name_; }
    const std::vector<DefinitionParameter>& parameters() const noexcept { return parameters_; }
    // The value of a parameter, its name compared ignoring ASCII case (the first
    // occurrence wins); nullopt when absent.
    std::optional<std::u16string> value(std::u16string_view key) const;
    std::u16string valueOr(std::u16string_view key, std::u16string_view fallback) const;
    // The parameter as a UTF-8 text, empty when absent.
    std::string utf8(std::u16string_view key) const;
    // A switch parameter: True/False, Yes/No, On/Off, 1/0 (ignoring case); else def.
    bool flag(std::u16string_view key, bool def) const;
    // The definition as "Name=Value;..." with the password replaced by "***".
    std::u16string maskedText() const;
    // Replaces every occurrence of the password in `message` by "***" (so that no
    // driver message can carry it).
    std::u16string withoutPassword(std::u16string message) const;

private:
    std::u16string name_;
    std::vector<DefinitionParameter> parameters_;
};

// Keys every driver reads (as the README lists them).
inline constexpr std::u16string_view kKeyDriverID = u"DriverID";
inline constexpr std::u16string_view kKeyDatabase = u"Database";
inline constexpr std::u16string_view kKeyServer = u"Server";
inline constexpr std::u16string_view kKeyPort = u"Port";
inline constexpr std::u16string_view kKeyUserName = u"User_Name";
inline constexpr std::u16string_view kKeyPassword = u"Password";
inline constexpr std::u16string_view kKeyCharacterSet = u"CharacterSet";
inline constexpr std::u16string_view kKeyPooled = u"Pooled";

}  // namespace kw::functions::database
