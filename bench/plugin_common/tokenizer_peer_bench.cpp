// The tokenizer against a bare memchr scan of the same request lines (tokens split at spaces,
// each token's "=" found), lines per second, measured interleaved in one process and printed as a
// ratio. Pin it with taskset; run by hand.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/peer_bench.h"
#include "parameter_parser.h"

using namespace peer_bench;

namespace {

// Request lines as controllers send them: short commands and a few long item lists.
std::vector<std::string> requestLines() {
    std::vector<std::string> lines = {
        "auth apikey=ABCD-EFGH-IJKL-MNOP-QRST-UVWX",
        "clientnotifyregister schandlerid=1 event=notifytalkstatuschange",
        "use schandlerid=1",
        "whoami",
        "clientvariable schandlerid=1 clid=5 client_nickname client_input_muted|clid=6 client_nickname|clid=7 client_nickname",
        "sendtextmessage targetmode=2 target=1 msg=Hello\\sthere\\severybody",
        "clientmove cid=12 clid=5 cpw=secret",
        "servervariable virtualserver_name virtualserver_platform virtualserver_version",
    };
    std::string many = "clientupdate";
    for (int i = 0; i < 20; ++i)
        many += " client_flag_" + std::to_string(i) + "=" + std::to_string(i * 7);
    lines.push_back(many);
    return lines;
}

volatile uint64_t g_sink;

double tokenizerRate(const std::vector<std::string>& lines, double seconds) {
    ParameterParser parser;  // one parser for line after line, as a reader thread keeps it
    uint64_t parsed = 0, sum = 0;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        for (int round = 0; round < 1000; ++round)
            for (const std::string& line : lines) {
                parser.parse(StringRef(line));
                sum += parser.paramCount();
                ++parsed;
            }
    }
    g_sink = sum;
    return static_cast<double>(parsed) / seconds;
}

double memchrRate(const std::vector<std::string>& lines, double seconds) {
    uint64_t parsed = 0, sum = 0;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        for (int round = 0; round < 1000; ++round)
            for (const std::string& line : lines) {
                const char* p = line.data();
                const char* stop = p + line.size();
                while (p < stop) {
                    const char* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(stop - p)));
                    const char* tokenEnd = space ? space : stop;
                    sum += std::memchr(p, '=', static_cast<size_t>(tokenEnd - p)) != nullptr;
                    ++sum;
                    p = tokenEnd + 1;
                }
                ++parsed;
            }
    }
    g_sink = sum;
    return static_cast<double>(parsed) / seconds;
}

}  // namespace

int main() {
    std::vector<std::string> lines = requestLines();
    std::printf("tokenizer vs memchr scan (same %zu request lines, one thread)\n", lines.size());
    Comparison rate("lines/s", "lines/s");
    interleave(
        rate, [&] { return tokenizerRate(lines, 0.5); }, [&] { return memchrRate(lines, 0.5); });
    rate.print();
    return 0;
}
