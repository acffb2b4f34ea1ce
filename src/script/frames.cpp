// The slot storage of a run's frames.
#include <algorithm>

#include "run_context.hpp"

namespace kw::script {

using kw::values::Value;

namespace {
// Slots per block: a few hundred small frames, or one large one.
constexpr size_t kBlockSlots = 1024;
}  // namespace

Value* FrameStack::pushIntoNextBlock(size_t n) {
    const size_t size = std::max(kBlockSlots, n);
    if (blocks_.empty()) blocks_.push_back({std::make_unique<Value[]>(size), size, 0});
    while (blocks_[current_].used + n > blocks_[current_].size) {
        // A frame never spans two blocks; the rest of this one waits for the next pop.
        if (blocks_[current_].used == 0) {
            blocks_[current_] = {std::make_unique<Value[]>(size), size, 0};
            break;
        }
        if (++current_ == blocks_.size()) blocks_.push_back({std::make_unique<Value[]>(size), size, 0});
    }
    Block& b = blocks_[current_];
    Value* slots = b.values.get() + b.used;
    b.used += n;
    return slots;
}

}  // namespace kw::script
