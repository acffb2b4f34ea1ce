/*
 * Wraps a plain registration routine as a module, and takes a set of modules through registration,
 * start and stop. The counter started_ links start and stop: it marks how many modules from the
 * front are running, so stopping undoes just what was started.
 */
#include "kw/functions/support/function_module.hpp"

#include <cstdio>
#include <exception>

#include "kw/values/utf.hpp"

namespace kw::functions {

namespace {

class StatelessModule final : public FunctionModule {
public:
    StatelessModule(std::u16string_view name, void (*registerAll)(kw::script::TKwFunctionGroup&))
        : name_(name), registerAll_(registerAll) {}
    std::u16string_view name() const noexcept override { return name_; }
    void registerFunctions(kw::script::TKwFunctionGroup& group) override { registerAll_(group); }

private:
    // A view, not a copy: the text must outlive the module.
    std::u16string_view name_;
    void (*registerAll_)(kw::script::TKwFunctionGroup&);
};

}  // namespace

std::unique_ptr<FunctionModule> statelessModule(std::u16string_view name,
                                                void (*registerAll)(kw::script::TKwFunctionGroup& group)) {
    return std::make_unique<StatelessModule>(name, registerAll);
}

FunctionModuleSet::FunctionModuleSet(std::vector<std::unique_ptr<FunctionModule>> modules)
    : modules_(std::move(modules)) {}

// Runs before modules_ is destroyed, so each module still exists while the others stop.
FunctionModuleSet::~FunctionModuleSet() { stopAll(); }

void FunctionModuleSet::add(std::unique_ptr<FunctionModule> module) { modules_.push_back(std::move(module)); }

void FunctionModuleSet::registerAll(kw::script::TKwFunctionGroup& group) {
    for (auto& m : modules_) m->registerFunctions(group);
}

void FunctionModuleSet::startAll(const ModuleEnvironment& env) {
    for (; started_ < modules_.size(); ++started_) {
        try {
            // The counter moves on only after start returns, so a module that throws is not
            // stopped and must release what it took itself. If the second of three throws,
            // started_ is 1 and only the first is stopped.
            modules_[started_]->start(env);
        } catch (...) {
            stopAll();
            throw;
        }
    }
}

void FunctionModuleSet::stopAll() noexcept {
    while (started_ > 0) {
        // Counted down before stop() is called, so a module whose stop throws is not tried again
        // and the loop goes on to the one before it.
        FunctionModule& m = *modules_[--started_];
        try {
            m.stop();
        } catch (const std::exception& e) {
            // A module that fails to stop must not keep the others running.
            std::fprintf(stderr, "kwelbrix: module %s did not stop cleanly: %s\n",
                         kw::values::utf16ToUtf8(m.name()).c_str(), e.what());
        }
    }
}

}  // namespace kw::functions
