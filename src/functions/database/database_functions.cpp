// The function table of the database module and the module itself (TDM's
// database functions): DBConn, DBExec, DBQuery and the four query exports.
#include "kw/functions/database/database_functions.hpp"

#include "functions/database/database_state.hpp"
#include "functions/database/function_handlers.hpp"
#include "functions/database/function_table.hpp"
#include "functions/database/pool_sweeper.hpp"

namespace kw::functions::database {
namespace {

// Two text checks shared by all seven rows, for the two arguments with which each signature
// begins.
constexpr Checks kConnAndSql{kText, kText};

// DBConn takes exactly its two arguments; the other rows set only a minimum, because the values
// for :p1 and so on follow the SQL as further arguments. The arity, signature and example of a row
// describe the same call and have to change together.
constexpr FunctionSpec kTable[] = {
    {.name = u"DBConn",
     .arity = exactly(2),
     .checks = kConnAndSql,
     .signature = u"dbconn(name,params)",
     .example = u"dbconn('mydb','DriverID=MSAcc;Database=c:\\db.mdb')",
     .handler = FnDBConnExecute},
    {.name = u"DBExec",
     .arity = atLeast(2),
     .checks = kConnAndSql,
     .signature = u"dbexec(conn,sql[,P1,...,Pn])",
     .example = u"dbexec('mydb','update tuser set fuser=:p1 where fid=1','admin')",
     .handler = FnDBExecExecute},
    {.name = u"DBQuery",
     .arity = atLeast(2),
     .checks = kConnAndSql,
     .signature = u"dbquery(conn,sql[,P1,...,Pn])",
     .example = u"dbquery('mydb','select * from tuser where fname=:p1','admin')",
     .handler = FnDBQueryExecute},
    {.name = u"DBQueryToJSON",
     .arity = atLeast(2),
     .checks = kConnAndSql,
     .signature = u"dbquerytojson(conn,sql[,P1,...,Pn])",
     .example = u"dbquerytojson('mydb','select * from tuser where fname=:p1','admin')",
     .handler = FnDBQueryToJSONExecute},
    {.name = u"DBQueryToJSOND",
     .arity = atLeast(2),
     .checks = kConnAndSql,
     .signature = u"dbquerytojsond(conn,sql[,P1,...,Pn])",
     .example = u"dbquerytojsond('mydb','select * from tuser where fname=:p1','admin')",
     .handler = FnDBQueryToJSONDExecute},
    {.name = u"DBQueryToTxt",
     .arity = atLeast(2),
     .checks = kConnAndSql,
     .signature = u"dbquerytotxt(conn,sql[,P1,...,Pn])",
     .example = u"dbquerytotxt('mydb','select * from tuser where fname=:p1','admin')",
     .handler = FnDBQueryToTxtExecute},
    {.name = u"DBQueryToExcel",
     .arity = atLeast(2),
     .checks = kConnAndSql,
     .signature = u"dbquerytoexcel(conn,sql[,P1,...,Pn])",
     .example = u"dbquerytoexcel('mydb','select * from tuser where fname=:p1','admin')",
     .handler = FnDBQueryToExcelExecute},
};

}  // namespace

// The span refers to the constant table itself, which lives as long as the program, so callers may
// keep it.
std::span<const FunctionSpec> databaseFunctionTable() { return kTable; }

// Starts from the defaults in PoolSettings and overrides each one from the settings file.
PoolSettings poolSettings(const kw::server::SettingsFile& settings) {
    PoolSettings s;
    auto positive = [&](const kw::server::SettingKey& key, int64_t def) {
        int64_t v = settings.readInteger(key, def);
        // Zero and negative numbers count as not set, so a pool cannot end up with no connections
        // or with time-outs that have already passed.
        return v > 0 ? v : def;
    };
    using kw::server::settingKey;
    s.size = size_t(positive(settingKey(u"Database", u"PoolSize"), int64_t(s.size)));
    // The setting is in seconds and the field in milliseconds: the default 300000 is offered as
    // 300, and a setting of 60 is stored as 60000. A default that is not a whole number of seconds
    // would lose its fraction here.
    s.idleTimeout =
        std::chrono::seconds(positive(settingKey(u"Database", u"PoolIdleSeconds"), s.idleTimeout.count() / 1000));
    s.waitTimeout =
        std::chrono::seconds(positive(settingKey(u"Database", u"PoolWaitSeconds"), s.waitTimeout.count() / 1000));
    return s;
}

namespace {

class TdmDatabase final : public FunctionModule {
public:
    std::u16string_view name() const noexcept override { return u"TDM"; }
    void registerFunctions(kw::script::TKwFunctionGroup& group) override {
        kw::functions::registerFunctions(group, kTable, &state_);
    }
    void start(const ModuleEnvironment& env) override {
        PoolSettings settings = poolSettings(env.settings);
        // Comes before the first statement asks for a pool, since existing pools keep the settings
        // they were made with.
        state_.pools.configure(settings);
        sweeper_ = std::make_unique<PoolSweeper>(state_.pools, PoolSweeper::intervalFor(settings.idleTimeout));
    }
    void stop() override {
        // The sweeper works on the pools, so it goes first. closeIdle then leaves connections
        // still checked out alone; they return through giveBack.
        sweeper_.reset();
        state_.pools.closeIdle();
    }

private:
    // Declared before sweeper_ so that it is destroyed after it: the sweeper is built on
    // state_.pools and must not outlive them, even if stop was not called.
    DatabaseState state_;
    std::unique_ptr<PoolSweeper> sweeper_;
};

}  // namespace
}  // namespace kw::functions::database

namespace kw::functions {

// The module class is local to this file, so this factory is how other code obtains it.
std::unique_ptr<FunctionModule> makeDatabaseModule() { return std::make_unique<database::TdmDatabase>(); }

}  // namespace kw::functions
