// GetMachineInfo: the machine's identity as one JSON object text,
//   {"BIOS_Manufacter":"…","BIOS_ProductName":"…","BIOS_Version":"…",
//    "BIOS_SerialNumber":"…","BIOS_UUID":"…"[,"BIOS_SKUNumber":"…","BIOS_Family":"…"]
//    [,"ProcessorVersion":"…","ProcessorID":"…"],"WindowsGUID":"…","ComputerName":"…"}
// built by plain concatenation (the values are not escaped). The firmware data
// comes from the SMBIOS table (/sys/firmware/dmi/tables) when it is readable, else
// from the kernel's /sys/class/dmi/id files and the processor itself; the GUID is
// /etc/machine-id and the computer name the host name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw::functions {

struct MachineFacts {
    std::u16string manufacturer, productName, version, serialNumber, uuid;
    std::optional<std::u16string> skuNumber, family;  // SMBIOS 2.4 and later
    std::optional<std::u16string> processorVersion, processorId;
    std::u16string machineGuid, computerName;
};

// Reads the type 1 and first type 4 structures of a raw SMBIOS table with the
// given version (major, minor). Missing structures leave empty members (and no
// conditional members). Strings are decoded with the ANSI code page.
MachineFacts factsFromSmbios(std::string_view table, int major, int minor);
// The facts of this machine.
MachineFacts readMachineFacts();
std::u16string machineInfoJson(const MachineFacts& facts);

}  // namespace kw::functions
