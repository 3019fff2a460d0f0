// Side-by-side runs of one of our servers and the peer a user would compare it with: each server
// in a child process pinned to one CPU, the client pinned to another, runs interleaved (ours,
// peer, ours, peer, ...) and the ratio of the medians printed. Run by hand; never part of the tests.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace peer_bench {

using Clock = std::chrono::steady_clock;

inline void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof(set), &set) != 0)
        std::perror("sched_setaffinity");
}

// CPUs from the environment (BENCH_SERVER_CPU, BENCH_CLIENT_CPU), else 2 and 3.
inline int serverCpu() { return std::getenv("BENCH_SERVER_CPU") ? std::atoi(std::getenv("BENCH_SERVER_CPU")) : 2; }
inline int clientCpu() { return std::getenv("BENCH_CLIENT_CPU") ? std::atoi(std::getenv("BENCH_CLIENT_CPU")) : 3; }
// Pairs of runs (BENCH_PAIRS), 7 by default.
inline int pairs() { return std::getenv("BENCH_PAIRS") ? std::atoi(std::getenv("BENCH_PAIRS")) : 7; }

// A child process pinned to the server CPU that runs body and exits with its result.
inline pid_t spawn(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        pinTo(serverCpu());
        std::_Exit(body());
    }
    return pid;
}

// A program on the server CPU; `quiet` sends its output to /dev/null.
inline pid_t spawnProgram(const std::vector<std::string>& argv, bool quiet = false) {
    return spawn([argv, quiet]() -> int {
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::perror(args[0]);
        return 127;
    });
}

inline void stop(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

// One measurement of each side per pair, alternating which goes first; prints both medians and
// the median of the per-pair ratios (ours / peer, or peer / ours where lower is better).
struct Comparison {
    std::string name;
    std::string unit;
    bool higherIsBetter = true;
    std::vector<double> ours, peer;

    Comparison(std::string what, std::string per, bool higher = true) : name(std::move(what)), unit(std::move(per)), higherIsBetter(higher) {}

    void add(double oursValue, double peerValue) {
        ours.push_back(oursValue);
        peer.push_back(peerValue);
    }
    double ratio() const {
        std::vector<double> r;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] <= 0 || peer[i] <= 0)
                continue;
            r.push_back(higherIsBetter ? ours[i] / peer[i] : peer[i] / ours[i]);
        }
        return median(r);
    }
    void print() const {
        std::printf("%-44s ours %12.3f %-8s peer %12.3f %-8s ratio %.2f (%zu pairs)\n", name.c_str(), median(ours), unit.c_str(),
                    median(peer), unit.c_str(), ratio(), ours.size());
        std::fflush(stdout);
    }
};

// Runs the two measurements interleaved, `pairs()` times.
inline void interleave(Comparison& c, const std::function<double()>& oursRun, const std::function<double()>& peerRun) {
    for (int i = 0; i < pairs(); ++i) {
        double a = 0, b = 0;
        if (i % 2 == 0) {
            a = oursRun();
            b = peerRun();
        } else {
            b = peerRun();
            a = oursRun();
        }
        c.add(a, b);
    }
}

}  // namespace peer_bench
