/*
 * Google Benchmark timings of the shared line code: parsing a request line, reading values from
 * its groups, building notify lines, and an escape-then-unescape round trip.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "command_builder.h"
#include "escaping.h"
#include "parameter_parser.h"

namespace {

const char kLine[] =
    "clientvariable schandlerid=1 clid=5 client_nickname client_input_muted|clid=6 client_nickname|clid=7 "
    "client_nickname client_away_message=gone\\sfishing\r\n";

// One parser is reused across iterations, unlike BM_ParseAndRead, which constructs a parser each
// time.
void BM_Parse(benchmark::State& state) {
    ParameterParser p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.parse(kLine));
    }
}
BENCHMARK(BM_Parse);

void BM_ParseAndRead(benchmark::State& state) {
    for (auto _ : state) {
        ParameterParser p;
        p.parse(kLine);
        uint64_t sch = p.getUInt64("schandlerid");
        uint32_t sum = 0;
        // kLine has three |-separated groups, so this sums clid over each group's view: 5 + 6 + 7.
        for (uint32_t g = 0; g < p.groupCount(); ++g) sum += p.groupView(g).getUInt16("clid");
        benchmark::DoNotOptimize(sch + sum);
        benchmark::DoNotOptimize(p.getString("client_away_message"));
    }
}
BENCHMARK(BM_ParseAndRead);

// Each item adds three fields and a separator; Arg 1 and Arg 100 compare a short line with a long
// one.
void BM_BuildLine(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CommandBuilder b("notifyclientlist");
        for (int i = 0; i < items; ++i) {
            b.addUInt16("clid", static_cast<uint16_t>(i));
            b.addEscaped("client_nickname", "Some Player|name");
            b.addFloat("x", 1.25f);
            b.addSeparator();
        }
        benchmark::DoNotOptimize(b.toString());
    }
}
BENCHMARK(BM_BuildLine)->Arg(1)->Arg(100);

void BM_EscapeUnescape(benchmark::State& state) {
    std::string text(static_cast<std::size_t>(state.range(0)), 'a');
    // A space every seventh byte, at 0, 7, 14 and so on, gives escapeValue work to do: 10 spaces
    // in the 64-byte case.
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = ' ';
    std::string scratch;
    for (auto _ : state) {
        benchmark::DoNotOptimize(unescapeValue(escapeValue(StringRef(text), scratch)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EscapeUnescape)->Arg(64)->Arg(4096);

}  // namespace
