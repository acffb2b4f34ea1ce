// A shared library opened on first use (dlopen) rather than at process start, with
// its functions resolved (dlsym) into a table of typed pointers.
//
// For the libraries that are expensive to load (many dependencies, heavy static
// initialisers) and needed only by some functions: the process does not pay for
// them until a script calls one of those functions. A user declares the table as
// a struct whose members are typed with decltype(&::function) from the library's
// own header, so the compiler checks every call through it, and a loader that
// binds each member to its symbol and then readies the library:
//
//   struct GdFunctions {
//       decltype(&::gdImageCreateTrueColor) imageCreateTrueColor;
//   };
//   void loadGd(GdFunctions& f, SymbolBinder& bind) {
//       bind(f.imageCreateTrueColor, "gdImageCreateTrueColor");
//   }
//   OnDemandLibrary<GdFunctions> library("libgd", "libgd.so.3", loadGd);
//   library.functions().imageCreateTrueColor(w, h);
//
// The first functions() call opens the library and runs the loader, once, under a
// lock (so the loader may also call the library's global set-up); later calls
// only read an atomic pointer. When the file or a symbol is missing, or the
// loader throws, functions() throws LibraryUnavailable and nothing is kept: the
// next call tries again. The library is never closed.
#pragma once

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace kw::server {

// A library, or a function of it, that cannot be loaded. what(): label +
// " is not available: " + the dynamic loader's reason (which names the file or
// the symbol).
class LibraryUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Resolves symbols of one opened library into function pointers.
class SymbolBinder {
public:
    SymbolBinder(void* handle, const std::string& label) : handle_(handle), label_(label) {}

    // Sets slot to the symbol's address. Throws LibraryUnavailable when the
    // library has no such symbol.
    template <class Function>
    void operator()(Function*& slot, const char* symbol) const {
        slot = reinterpret_cast<Function*>(address(symbol));
    }

private:
    void* address(const char* symbol) const;

    void* handle_;
    const std::string& label_;
};

// The untyped part of OnDemandLibrary: the file, the lock and the open.
class LibraryOpener {
public:
    LibraryOpener(std::string label, std::string file) : label_(std::move(label)), file_(std::move(file)) {}
    LibraryOpener(const LibraryOpener&) = delete;
    LibraryOpener& operator=(const LibraryOpener&) = delete;

    // Test seam (LibraryFileForTesting below): the file to open from now on, and
    // the library taken as not yet loaded, so that the next use opens that file.
    // Returns the file used before. Only for single-threaded tests: a table handed
    // out before stays valid, but a concurrent user may see it filled again.
    std::string replaceFileForTesting(std::string file);

protected:
    ~LibraryOpener() = default;
    // Opens the library and runs fill (which binds the table through the binder);
    // publishes the table when both succeed. Throws LibraryUnavailable or what
    // fill throws.
    template <class Fill>
    void* openAndFill(void* table, Fill&& fill) {
        std::lock_guard lock(mutex_);
        if (void* ready = ready_.load(std::memory_order_relaxed)) return ready;
        SymbolBinder binder(open(), label_);
        fill(binder);
        ready_.store(table, std::memory_order_release);
        return table;
    }
    void* ready() const noexcept { return ready_.load(std::memory_order_acquire); }

private:
    void* open() const;  // the handle; throws LibraryUnavailable

    std::string label_;
    std::string file_;
    std::mutex mutex_;
    std::atomic<void*> ready_{nullptr};
};

template <class Table>
class OnDemandLibrary final : public LibraryOpener {
public:
    // Binds every member of the table (and may then set the library up).
    using Loader = void (*)(Table&, SymbolBinder&);

    // label: how messages name the library ("libgd"); file: the name dlopen is
    // given (the soname, "libgd.so.3"). Opens nothing yet.
    OnDemandLibrary(std::string label, std::string file, Loader loader)
        : LibraryOpener(std::move(label), std::move(file)), loader_(loader) {}

    // The table, the library opened and loaded at the first call. Throws
    // LibraryUnavailable (or what the loader throws) while it cannot be loaded.
    const Table& functions() {
        if (void* table = ready()) [[likely]]
            return *static_cast<const Table*>(table);
        return *static_cast<const Table*>(openAndFill(&table_, [this](SymbolBinder& bind) { loader_(table_, bind); }));
    }

private:
    Loader loader_;
    Table table_{};
};

// Test seam: while it lives, the library is opened from `file` (a name that does
// not exist, to test the failure path) and taken as not yet loaded; at its end
// the real file is back, to be opened again by the next use.
class LibraryFileForTesting {
public:
    LibraryFileForTesting(LibraryOpener& library, std::string file)
        : library_(library), previous_(library.replaceFileForTesting(std::move(file))) {}
    ~LibraryFileForTesting() { library_.replaceFileForTesting(previous_); }
    LibraryFileForTesting(const LibraryFileForTesting&) = delete;
    LibraryFileForTesting& operator=(const LibraryFileForTesting&) = delete;

private:
    LibraryOpener& library_;
    std::string previous_;
};

}  // namespace kw::server
