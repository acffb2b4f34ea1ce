// The /info report: R.msg of a successful info request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "kw/values/value.hpp"

namespace kw::server {

struct InfoInputs {
    std::string clientAddress;
    std::int64_t connections = 0;  // open connections of the listener
    std::uint16_t sslPort = 0;     // the TLS listener's port; 0: none
    std::int64_t sessions = 0;     // entries of the tracked-session list
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    std::chrono::system_clock::time_point startTime;
    std::int64_t logFailed = 0;             // event log lines lost to failed writes
    std::chrono::milliseconds window{200};  // each processor measurement
};

// The record YourIP, ServerTime, SslPort (only while a TLS listener runs),
// Connect, Session, Flow{Input, Output},
// Process{Cpu, Memory, Thread}, System{Cpu, PhysicalMemory, FreePhysicalMemory,
// MemoryInUse}, Work, LogFailed (an addition: the event log lines that could not
// be written since start, instead of losing them silently). Blocks for two measurement windows.
kw::values::Value buildInfoRecord(const InfoInputs& in);

}  // namespace kw::server
