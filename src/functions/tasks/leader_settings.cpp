/*
 * Turns the [Task] settings into a running TaskLeadership: it chooses the lease store by the
 * Leader value, hands it over together with the timing, and starts the thread that claims the
 * lease. A blank Leader returns before the table is touched, while an unknown one still marks the
 * table as led, with no leadership behind it.
 */
#include "functions/tasks/leader_settings.hpp"

#include <stdexcept>

#include "functions/tasks/task_table.hpp"
#include "kw/host/event_log.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::tasks {
namespace {

using kw::server::settingKey;
using kw::values::asciiIEquals;
using kw::values::utf16ToUtf8;

constexpr char16_t kSection[] = u"Task";
constexpr int64_t kDefaultLeaseSeconds = 15;

}  // namespace

std::unique_ptr<TaskLeadership> startLeadership(const ModuleEnvironment& env, TaskTable& table,
                                                const TaskTiming& timing) {
    std::u16string kind = env.settings.readString(settingKey(kSection, u"Leader"), u"");
    if (kind.empty()) return nullptr;
    std::string name = utf16ToUtf8(env.settings.readString(settingKey(kSection, u"LeaseName"), u"kwelbrix"));
    int64_t seconds = env.settings.readInteger(settingKey(kSection, u"LeaseSeconds"), kDefaultLeaseSeconds);
    // Zero or a negative number falls back to the default: 0 gives 15 s, 5 stays 5 s.
    std::chrono::milliseconds lease = std::chrono::seconds(seconds > 0 ? seconds : kDefaultLeaseSeconds);
    std::unique_ptr<LeaseStore> store;
    if (asciiIEquals(kind, u"pg"))
        store =
            makePostgresLease(env.settings.readString(settingKey(kSection, u"LeaderDatabase"), u""), env.root, name);
    if (asciiIEquals(kind, u"redis")) {
        std::string address = utf16ToUtf8(env.settings.readString(settingKey(kSection, u"LeaderRedis"), u""));
        std::string password = utf16ToUtf8(env.settings.readString(settingKey(kSection, u"LeaderRedisPassword"), u""));
        try {
            store = makeRedisLease(address, password, lease, name);
        } catch (const std::invalid_argument& e) {
            // Rethrown with the setting's name in front, so that a failed start shows which entry
            // is meant.
            throw std::invalid_argument("[Task] LeaderRedis: " + std::string(e.what()));
        }
    }
    if (!store) {
        table.setLed([] { return std::u16string(); });
        kw::server::wLogShow(u"Task leader: [Task] Leader=" + kind +
                             u" is not pg or redis; no task runs on this instance");
        return nullptr;
    }
    LeadershipSettings settings;
    settings.self = utf16ToUtf8(kw::server::serverState()->instanceId);
    settings.lease = lease;
    settings.round = timing.round;
    settings.clock = timing.clock;
    auto leadership = std::make_unique<TaskLeadership>(std::move(store), std::move(settings), table);
    // The callback holds a raw pointer, which survives returning the unique_ptr because the object
    // itself does not move; the caller must keep the leadership for as long as the table may ask.
    // It is set before start(), so the first tick meets a table already led.
    table.setLed([l = leadership.get()] { return l->leader(); });
    leadership->start();
    return leadership;
}

}  // namespace kw::functions::tasks
