#include "kw/host/on_demand_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace kw::server {
namespace {

[[noreturn]] void unavailable(const std::string& label) {
    const char* reason = dlerror();
    throw LibraryUnavailable(label + " is not available: " + (reason != nullptr ? reason : "unknown reason"));
}

}  // namespace

void* SymbolBinder::address(const char* symbol) const {
    // A function's address is never null: null is the loader's "not found".
    void* found = dlsym(handle_, symbol);
    if (found == nullptr) unavailable(label_);
    return found;
}

void* LibraryOpener::open() const {
    // RTLD_NOW: a missing function shows up here, not as a crash in a later call.
    void* handle = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) unavailable(label_);
    return handle;
}

std::string LibraryOpener::replaceFileForTesting(std::string file) {
    std::lock_guard lock(mutex_);
    ready_.store(nullptr, std::memory_order_release);
    return std::exchange(file_, std::move(file));
}

}  // namespace kw::server
