/*
 * Runs one SQL statement for a script call, from connection lookup to error reporting. Both public
 * entry points pass a small body to runStatement, which leases a pooled connection, binds the
 * arguments, arms the interrupts and calls the body. Failures inside its try block meet in one
 * catch, which gives the lease back as failed and then picks the error to report: cancel first,
 * then time limit, then the statement's own message.
 */
#include "functions/database/statement_run.hpp"

#include <optional>

#include "functions/database/database_state.hpp"
#include "functions/database/sql_markers.hpp"
#include "kw/host/file_writer.hpp"
#include "kw/script/engine.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using kw::values::KwError;

namespace {

// The run's class of run-limit errors, which hosts show as they show the engine's own.
constexpr std::string_view kScriptErrorClass = "EKwScript";
// Compared with UTF-16 code units, so a character above U+FFFF counts as two; a text of exactly
// 4000 units is still ordinary text.
constexpr size_t kMemoThreshold = 4000;

// Tries the types with a better message than what() first; a KwError's text is already UTF-16 and
// needs no conversion.
std::u16string messageOf(const std::exception& e) {
    if (auto* kw = dynamic_cast<const KwError*>(&e)) return kw->message();
    if (auto* file = dynamic_cast<const kw::server::FileWriteError*>(&e))
        return kw::values::utf8ToUtf16(file->reason());
    return kw::values::utf8ToUtf16(e.what());
}

std::vector<std::optional<BoundText>> boundArguments(const Call& call, MemoRule memo) {
    std::vector<std::optional<BoundText>> values;
    // Arguments 0 and 1 are the connection name and the SQL. With five arguments, i runs from 2 to
    // 4 and fills values[0] to values[2], for :p1 to :p3.
    for (int64_t i = 2; i < call.count(); ++i) {
        std::u16string text = call.text(i);
        bool longText = memo == MemoRule::On && text.size() > kMemoThreshold;
        values.push_back(BoundText{kw::values::utf16ToUtf8(text), longText});
    }
    return values;
}

using Body = std::function<void(Connection&, const DriverStatement&)>;

void runStatement(Call& call, MemoRule memo, const Body& body) {
    auto& state = call.state<DatabaseState>();
    kw::script::RunScope& run = call.run();
    const std::u16string name = kw::values::asciiUpper(call.text(0));
    auto definition = state.registry.find(name);
    if (!definition) call.fail(u"The connection definition does not exist - " + name);
    // Stands before the try, so an error thrown here reaches the caller as it is.
    run.check();

    // Declared outside the try so that the catch can reach it; still null when the failure came
    // before a connection was checked out.
    ConnectionLease* lease = nullptr;
    bool deadlineFired = false;
    try {
        Driver& driver = state.drivers.driverFor(*definition);
        ConnectionPool& pool = state.pools.poolFor(driver, definition);
        lease = run.hold(std::make_unique<ConnectionLease>(pool, pool.checkout(run)));
        Connection& connection = lease->connection();
        DriverStatement statement =
            bindMarkers(rewriteMarkers(call.text(1), connection.placeholders()), boundArguments(call, memo));
        {
            // The hook and the arming end with this block, before the lease is released, so
            // neither can interrupt a connection that another run has since taken.
            auto hook = run.onCancel([&connection] { connection.interrupt(); });
            DeadlineWatch::Arming arming;
            // INT64_MAX means no deadline; adding it to the current time would overflow.
            if (int64_t left = run.remainingMs(); left != INT64_MAX)
                arming = state.watch.arm(DeadlineWatch::Clock::now() + std::chrono::milliseconds(left),
                                         [&connection] { connection.interrupt(); });
            try {
                body(connection, statement);
            } catch (...) {
                // Read here because unwinding destroys the arming before the outer catch runs.
                deadlineFired = arming.fired();
                throw;
            }
            // A server may end an interrupted statement as if it had finished (a
            // killed SLEEP returns 1): its result is not the statement's.
            if (arming.fired()) {
                deadlineFired = true;
                throw DatabaseError("interrupted");
            }
        }
        // A cancelled statement may also have ended normally; throwing sends it down the failure
        // path, so its connection is marked failed.
        if (run.cancelled()) throw DatabaseError("interrupted");
        run.release(lease);
    } catch (const std::exception& e) {
        if (lease) {
            lease->markFailed();
            run.release(lease);
        }
        if (run.cancelled()) run.check();
        // The second test covers time that ran out without the watch firing, such as during
        // checkout.
        if (deadlineFired || run.remainingMs() == 0)
            throw KwError(kScriptErrorClass, std::u16string(kw::script::kMsgTimeLimit));
        call.fail(definition->withoutPassword(messageOf(e)));
    }
}

}  // namespace

void runExecute(Call& call, MemoRule memo) {
    runStatement(call, memo, [](Connection& c, const DriverStatement& s) { c.execute(s); });
}

void runQuery(Call& call, MemoRule memo, const std::function<void(Cursor&)>& read) {
    runStatement(call, memo, [&read](Connection& c, const DriverStatement& s) {
        // The cursor dies when this lambda returns, while the connection is still leased, so the
        // reader must not keep a reference to it.
        std::unique_ptr<Cursor> cursor = c.query(s);
        read(*cursor);
    });
}

}  // namespace kw::functions::database
