/*
 * Builds one nested record from the counters the caller passes in and from readings taken during
 * the call. The clock is read first; then the process and the system are measured one after the
 * other, and their figures go into sub-records of msg. Each of the two CPU measurements sleeps for
 * in.window, so a call holds its thread for about twice that time.
 */
#include "kw/server/endpoints/info_report.hpp"

#include "kw/host/capacity_text.hpp"
#include "kw/server/endpoints/linux_metrics.hpp"
#include "kw/server/endpoints/service_texts.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

using kw::values::FieldKey;
using kw::values::Value;

namespace {

Value text(const std::string& utf8) { return Value::String(kw::values::utf8ToUtf16(utf8)); }
Value capacity(std::int64_t bytes) { return Value::String(fGetCapacity(bytes)); }

}  // namespace

Value buildInfoRecord(const InfoInputs& in) {
    // Taken once, before the sleeping measurements, so that ServerTime and Work describe the same
    // moment, not the end of the call.
    auto now = std::chrono::system_clock::now();
    Value msg = Value::NewRecord();
    auto* r = msg.mutRecord();
    r->Put(FieldKey(u"YourIP"), text(in.clientAddress));
    r->Put(FieldKey(u"ServerTime"), text(localTimestamp(now)));
    // A port of 0 leaves the field out altogether, so readers of the record must cope with its
    // absence.
    if (in.sslPort != 0) r->Put(FieldKey(u"SslPort"), Value::Integer(int32_t(in.sslPort)));
    r->Put(FieldKey(u"Connect"), Value::Integer(int32_t(in.connections)));
    r->Put(FieldKey(u"Session"), Value::Integer(int32_t(in.sessions)));

    Value flow = Value::NewRecord();
    flow.mutRecord()->Put(FieldKey(u"Input"), capacity(in.bytesIn));
    flow.mutRecord()->Put(FieldKey(u"Output"), capacity(in.bytesOut));
    // Put in after both fields are filled, so it does not matter here whether Put copies the
    // value.
    r->Put(FieldKey(u"Flow"), flow);

    double ownCpu = measureProcessCpu(in.window);
    ProcessStatus status = readProcessStatus();
    Value process = Value::NewRecord();
    process.mutRecord()->Put(FieldKey(u"Cpu"), text(percentText(ownCpu)));
    process.mutRecord()->Put(FieldKey(u"Memory"), capacity(status.residentBytes));
    process.mutRecord()->Put(FieldKey(u"Thread"), Value::Integer(int32_t(status.threads)));
    r->Put(FieldKey(u"Process"), process);

    double allCpu = measureSystemCpu(in.window);
    MemoryStatus mem = readMemoryStatus();
    Value system = Value::NewRecord();
    system.mutRecord()->Put(FieldKey(u"Cpu"), text(percentText(allCpu)));
    system.mutRecord()->Put(FieldKey(u"PhysicalMemory"), capacity(mem.totalBytes));
    system.mutRecord()->Put(FieldKey(u"FreePhysicalMemory"), capacity(mem.availableBytes));
    system.mutRecord()->Put(FieldKey(u"MemoryInUse"), text(percentText(mem.loadPercent())));
    r->Put(FieldKey(u"System"), system);

    r->Put(FieldKey(u"Work"), text(uptimeText(in.startTime, now)));
    r->Put(FieldKey(u"LogFailed"), Value::LargeInt(in.logFailed));
    return msg;
}

}  // namespace kw::server
