#pragma once
// A real nginx in front of kwelbrix instances on loopback: round robin over the
// upstream ports, the client's address passed on in X-Real-IP and
// X-Forwarded-For, keep-alive connections to the upstreams. Its prefix (config,
// logs, temporaries) is a fresh temporary folder; it is stopped and the folder
// removed when the object goes. running() is false when it did not listen
// within 10 s (its error log is in folder()/error.log).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kw::test {

class NginxProxy {
public:
    explicit NginxProxy(const std::vector<std::uint16_t>& upstreams);
    ~NginxProxy();
    NginxProxy(const NginxProxy&) = delete;
    NginxProxy& operator=(const NginxProxy&) = delete;

    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace kw::test
