#include "kw/server/sessions/request_session.hpp"

namespace kw::server {

RequestSession::RequestSession(SessionStore& store, SessionRequester requester)
    : store_(store), requester_(std::move(requester)), holder_(store.newHolder()) {}

RequestSession::~RequestSession() { unlock(); }

void RequestSession::adopt(std::shared_ptr<Session> session) {
    if (current_ && current_ != session) store_.unlock(current_, holder_);
    current_ = std::move(session);
}

void RequestSession::open(SessionLockType lockType) { adopt(store_.open(lockType, requester_, holder_)); }

void RequestSession::unlock() {
    if (!current_) return;
    store_.unlock(current_, holder_);
    current_.reset();
}

bool RequestSession::find(std::string_view id) {
    std::shared_ptr<Session> found;
    if (store_.find(id, requester_, holder_, found) != SessionStore::FindResult::Found) return false;
    adopt(std::move(found));
    return true;
}

bool RequestSession::lock(std::string_view id, const std::function<void()>& checkTimeLimit) {
    auto found = store_.lock(id, requester_, holder_, checkTimeLimit);
    if (!found) return false;
    adopt(std::move(found));
    return true;
}

void RequestSession::close(std::string_view id) {
    if (id.empty()) {
        if (!current_) return;
        id = current_->id();
    }
    if (current_ && current_->id() == id) {
        auto closing = std::move(current_);
        store_.unlock(closing, holder_);
        store_.close(closing->id());
        return;
    }
    store_.close(id);
}

}  // namespace kw::server
