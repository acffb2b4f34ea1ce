#pragma once
// An in-process server on 127.0.0.1 (free port) with the file provider on a
// temporary server root and a script provider that answers the default JSON
// error for the reserved first segments.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kw/server/files/file_provider.hpp"
#include "kw/server/http/http_server.hpp"
#include "kw/server/response/script_provider.hpp"

namespace kw::test {

// Bytes of the fixture files: each byte tells its own offset (mod 251).
std::string offsetBytes(std::size_t size);

struct ServerRootFixture {
    ServerRootFixture();
    ~ServerRootFixture();
    void write(const std::string& relative, const std::string& content) const;

    std::filesystem::path root;
};

class ServerTest : public ::testing::Test {
protected:
    // Override to change limits or the script answer before the server starts.
    virtual void configure(kw::server::HttpServerOptions& options) {}
    // The script provider's answer (runs on a worker); empty: default JSON error.
    kw::server::ScriptProvider::Answer scriptAnswer;

    void SetUp() override;
    void TearDown() override;

    std::uint16_t port() const { return server->port(); }
    std::vector<std::string> logLines() const;

    ServerRootFixture site;
    std::shared_ptr<kw::server::TFile_Provider> files;
    std::unique_ptr<kw::server::HttpServer> server;
    kw::server::FileProviderSettings settings;

private:
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace kw::test
