/*
 * Ties one request to at most one current session and uses one holder for all its store calls. A
 * newly opened, found or locked session goes through adopt, which gives the earlier one back, and
 * the destructor unlocks what is left.
 */
#include "kw/server/sessions/request_session.hpp"

#include <utility>

namespace kw::server {

RequestSession::RequestSession(SessionStore& store, SessionRequester requester)
    : store_(store), requester_(std::move(requester)), holder_(store.newHolder()) {}

RequestSession::~RequestSession() {
    try {
        unlock();
    } catch (const std::exception&) {
        // The page has been answered; the store logged why it could not save.
    }
}

void RequestSession::adopt(std::shared_ptr<Session> session) {
    // current_ changes before the store is called, so it is right even if that unlock throws.
    // Finding the current session again can return the same object, which must then stay held.
    auto previous = std::exchange(current_, std::move(session));
    if (previous && previous != current_) store_.unlock(previous, holder_);
}

void RequestSession::open(SessionLockType lockType) { adopt(store_.open(lockType, requester_, holder_)); }

void RequestSession::unlock() {
    if (!current_) return;
    // Emptied first, so a failed save is not tried again by the destructor.
    auto releasing = std::move(current_);
    store_.unlock(releasing, holder_);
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
        store_.close(closing->id());  // first: nothing of it is saved
        store_.unlock(closing, holder_);
        return;
    }
    store_.close(id);
}

}  // namespace kw::server
