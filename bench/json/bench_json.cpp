// JSON throughput: the value model's reader and writer against RapidJSON's DOM
// (Document::Parse, Writer) on the same two documents:
//   nested  ~1 MB of records, arrays, non-ASCII strings and numbers
//   dataset 10,000 rows x 8 fields in the value model's dataset form
// Bytes processed are the JSON text sizes, so the MB/s figures compare directly.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <string_view>

#include "kw/values/values.hpp"

using namespace kw::values;

namespace {

// Raw UTF-8 text, as clients send it.
std::string nestedDocument() {
    static const char* const kNames[] = {"Zoë Müller", "李小龙",     "Ærøskøbing", "plain ascii name",
                                         "Ελληνικά",   "naïve café", "東京都",     "Łódź"};
    std::string s = "{\"items\":[";
    for (int i = 0; s.size() < 1'000'000; ++i) {
        if (i) s += ',';
        s += "{\"id\":" + std::to_string(i) + ",\"name\":\"" + kNames[i % 8] + " #" + std::to_string(i) +
             "\",\"score\":" + std::to_string(i % 1000) + ".25,\"ratio\":-0." + std::to_string(1000 + i % 9000) +
             ",\"active\":" + (i % 3 ? "true" : "false") + ",\"tags\":[\"alpha\",\"beta\",\"" + kNames[(i + 3) % 8] +
             "\"],\"address\":{\"city\":\"" + kNames[(i + 5) % 8] + "\",\"zip\":\"" + std::to_string(10000 + i) +
             "\",\"geo\":[" + std::to_string(i % 90) + ".5," + std::to_string(i % 180) + ".75]},\"note\":null}";
    }
    s += "],\"count\":1}";
    return s;
}

std::string datasetDocument() {
    auto ds = TKwDataSet::create();
    ds->SetField(u"id", ft_Integer, 0, true);
    ds->SetField(u"name", ft_String, 40, false);
    ds->SetField(u"price", ft_Float, 0, false);
    ds->SetField(u"qty", ft_Integer, 0, false);
    ds->SetField(u"created", ft_DateTime, 0, false);
    ds->SetField(u"active", ft_Boolean, 0, false);
    ds->SetField(u"note", ft_WideString, 200, false);
    ds->SetField(u"code", ft_String, 8, false);
    for (int i = 0; i < 10000; ++i) {
        ds->Append();
        ds->SetInteger(u"id", i);
        ds->SetText(u"name", u"Product \u00e9\u4e2d " + intToText(i));
        ds->SetFloat(u"price", (i % 5000) + 0.5);
        ds->SetInteger(u"qty", i % 97);
        ds->SetDateTime(u"created", 45358.0 + i / 1440.0);
        ds->SetBoolean(u"active", i % 2 == 0);
        ds->SetText(u"note", u"Some longer note text for row " + intToText(i) + u", with \"quotes\" and / slashes");
        ds->SetText(u"code", u"C" + intToText(100000 + i));
    }
    return ds->toJSON();
}

const std::string& doc(int which) {
    static const std::string nested = nestedDocument();
    static const std::string dataset = datasetDocument();
    return which == 0 ? nested : dataset;
}

void KwRead(benchmark::State& state) {
    const std::string& text = doc(int(state.range(0)));
    for (auto _ : state) {
        Value v = readJSON(std::string_view(text));
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void RapidRead(benchmark::State& state) {
    const std::string& text = doc(int(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("parse error");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void KwWrite(benchmark::State& state) {
    Value v = readJSON(std::string_view(doc(int(state.range(0)))));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = v.toJSON();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void RapidWrite(benchmark::State& state) {
    const std::string& text = doc(int(state.range(0)));
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    size_t bytes = 0;
    for (auto _ : state) {
        // ASCII output with \u escapes, as the value model writes it.
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> w(buf);
        d.Accept(w);
        bytes = buf.GetSize();
        benchmark::DoNotOptimize(buf.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Heap bytes in use (small blocks and mapped ones), and the value model's
// arena chunks, which come from the system directly.
size_t heapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd + ObjectArena::bytesHeld();
}

// Bytes a read document keeps, per item of the nested document (its "items"
// elements), as the heap sees them: the counter "bytes_per_item".
template <class Read>
void footprint(benchmark::State& state, Read read) {
    // Not doc(0): building the dataset document would leave free blocks in the
    // value model's caches, which the read would take without the heap seeing it.
    static const std::string text = nestedDocument();
    size_t items = 0;
    for (size_t at = text.find("{\"id\":"); at != std::string::npos; at = text.find("{\"id\":", at + 1)) ++items;
    double perItem = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        auto kept = read(text);
        perItem = double(heapInUse() - before) / double(items);
        benchmark::DoNotOptimize(kept);
    }
    state.counters["bytes_per_item"] = perItem;
}

void KwFootprint(benchmark::State& state) {
    footprint(state, [](const std::string& t) { return readJSON(std::string_view(t)); });
}

void RapidFootprint(benchmark::State& state) {
    footprint(state, [](const std::string& t) {
        auto d = std::make_unique<rapidjson::Document>();
        d->Parse(t.data(), t.size());
        return d;
    });
}

// --count-reads=READER/DOC/N (READER Kw or Rapid, DOC 0 or 1): builds both
// documents, reads DOC N times and exits, so that an instruction counter run
// with N = 1 and with N = 6 gives the instructions of five reads (warm ones).
__attribute__((noinline)) void readTimes(bool kw, const std::string& text, int times) {
    for (int i = 0; i < times; ++i) {
        if (kw) {
            Value v = readJSON(std::string_view(text));
            benchmark::DoNotOptimize(v);
        } else {
            rapidjson::Document d;
            d.Parse(text.data(), text.size());
            benchmark::DoNotOptimize(d);
        }
    }
}

int countReads(std::string_view spec) {
    const size_t a = spec.find('/'), b = spec.rfind('/');
    if (a == std::string_view::npos || a == b) return 2;
    const std::string& text = doc(spec.substr(a + 1, b - a - 1) == "1" ? 1 : 0);  // builds both
    readTimes(spec.substr(0, a) == "Kw", text, std::stoi(std::string(spec.substr(b + 1))));
    return 0;
}

}  // namespace

// First, before other runs fill the value model's caches of free blocks: the
// memory kept by one read of the nested document.
BENCHMARK(KwFootprint)->Iterations(1);
BENCHMARK(RapidFootprint)->Iterations(1);
// Argument 0: the nested ~1 MB document; 1: the 10,000 x 8 dataset.
BENCHMARK(KwRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(KwWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
    constexpr std::string_view kCount = "--count-reads=";
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with(kCount))
            return countReads(std::string_view(argv[i]).substr(kCount.size()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
