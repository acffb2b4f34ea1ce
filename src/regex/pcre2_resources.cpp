/*
 * Supplies what a PCRE2 match needs and runs it. Each thread owns one match context and one
 * reusable data block; MatchData borrows that block or allocates its own. A borrowing MatchData
 * must be destroyed on the thread that created it, because give() acts on the calling thread's
 * block.
 */
#include "pcre2_resources.hpp"

#include <algorithm>
#include <new>

#include "kw/regex/regex.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::regex::detail {
namespace {

constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

class ThreadMatchContext {
public:
    ThreadMatchContext() {
        ctx_ = pcre2_match_context_create(nullptr);
        // A constructor failure leaves ctx_ null, which threadMatchContext() turns into
        // std::bad_alloc.
        if (!ctx_) return;
        pcre2_set_match_limit(ctx_, kMatchLimit);
        pcre2_set_depth_limit(ctx_, kDepthLimit);
        stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        // The stack is optional: without it the context still works and JIT code uses the
        // library's default.
        if (stack_) pcre2_jit_stack_assign(ctx_, nullptr, stack_);
    }
    ~ThreadMatchContext() {
        // The context refers to the stack, so it goes first.
        if (ctx_) pcre2_match_context_free(ctx_);
        if (stack_) pcre2_jit_stack_free(stack_);
    }
    ThreadMatchContext(const ThreadMatchContext&) = delete;
    ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
    pcre2_match_context* get() const noexcept { return ctx_; }

private:
    pcre2_match_context* ctx_ = nullptr;
    pcre2_jit_stack* stack_ = nullptr;
};

// The reusable match data block of one thread.
class ThreadMatchData {
public:
    ~ThreadMatchData() {
        if (data_) pcre2_match_data_free(data_);
    }
    // The block, big enough for captures groups; null when it is lent out or
    // cannot be allocated.
    pcre2_match_data* take(uint32_t captures) {
        if (busy_) return nullptr;
        // One pair is added for the whole match. With 3 captures 4 pairs are needed and 16 are
        // made, so a later pattern with up to 15 captures reuses the block.
        if (!data_ || pcre2_get_ovector_count(data_) < captures + 1) {
            if (data_) pcre2_match_data_free(data_);
            data_ = pcre2_match_data_create(std::max<uint32_t>(captures + 1, 16), nullptr);
            if (!data_) return nullptr;
        }
        busy_ = true;
        return data_;
    }
    void give() noexcept { busy_ = false; }

private:
    pcre2_match_data* data_ = nullptr;
    bool busy_ = false;
};

ThreadMatchData& threadMatchData() {
    thread_local ThreadMatchData data;
    return data;
}

}  // namespace

std::u16string libraryMessage(int code) {
    PCRE2_UCHAR16 buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf / sizeof buf[0]);
    // A negative length means the code is unknown or the text did not fit the buffer.
    if (n < 0) return u"regular expression error " + values::intToText(code);
    return std::u16string(reinterpret_cast<const char16_t*>(buf), size_t(n));
}

pcre2_match_context* threadMatchContext() {
    thread_local ThreadMatchContext ctx;
    if (!ctx.get()) throw std::bad_alloc();
    return ctx.get();
}

MatchData::MatchData(uint32_t captures) {
    data_ = threadMatchData().take(captures);
    if (data_) {
        borrowed_ = true;
        return;
    }
    // A second MatchData alive on the same thread lands here and owns a block of exactly the size
    // it needs.
    data_ = pcre2_match_data_create(captures + 1, nullptr);
    if (!data_) throw std::bad_alloc();
}

MatchData::~MatchData() {
    if (borrowed_) threadMatchData().give();
    else pcre2_match_data_free(static_cast<pcre2_match_data*>(data_));
}

int runMatch(const pcre2_code* code, std::u16string_view subject, size_t offset, uint32_t options,
             pcre2_match_data* data) {
    // The pattern carries MATCH_INVALID_UTF, so the subject needs no UTF check
    // of its own; NO_UTF_CHECK states that (and is safe with that option).
    int rc = pcre2_match(code, sptr(subject), subject.size(), offset, options | PCRE2_NO_UTF_CHECK, data,
                         threadMatchContext());
    if (rc == PCRE2_ERROR_NOMATCH) return -1;
    if (rc < 0) values::raise(libraryMessage(rc));
    return rc;
}

}  // namespace kw::regex::detail
