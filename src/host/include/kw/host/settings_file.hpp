// SrvConfig.ini as the server and its modules read it: only the keys and list
// sections of the settings table, named through settingKey() and listSection(),
// so that every key a reader takes is one the check knows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kw/host/ini_file.hpp"
#include "kw/host/settings_table.hpp"

namespace kw::server {

class SettingsFile {
public:
    SettingsFile(IniFile file) : ini_(std::move(file)) {}  // implicit: any IniFile reads as settings
    explicit SettingsFile(std::filesystem::path file) : ini_(std::move(file)) {}

    const std::filesystem::path& path() const noexcept { return ini_.path(); }

    // IniFile's kinds of value: text, integer and switch, with their defaults.
    std::u16string readString(const SettingKey& key, std::u16string_view def) const {
        return ini_.readString(key.section, key.name, def);
    }
    int64_t readInteger(const SettingKey& key, int64_t def) const {
        return ini_.readInteger(key.section, key.name, def);
    }
    bool readBool(const SettingKey& key, bool def) const { return ini_.readBool(key.section, key.name, def); }
    // A list section's lines ("key=value") or value parts, in file order.
    std::vector<std::u16string> readSectionLines(ListName list) const { return ini_.readSectionLines(list.name); }
    std::vector<std::u16string> readSectionValues(ListName list) const { return ini_.readSectionValues(list.name); }

    void writeBool(const SettingKey& key, bool value) const { ini_.writeBool(key.section, key.name, value); }

private:
    IniFile ini_;
};

}  // namespace kw::server
