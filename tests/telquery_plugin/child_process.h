// A part of a test run in a child process, for a condition the test program must not take on
// itself: another account (a test program run as root reads every file), a limit on file sizes.
// The child's report comes back through a pipe; the wait for it has a bound.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace child_process {

// The account a child run as root switches to.
constexpr uid_t kNobody = 65534;

// What `body` returns when run in a child; a text starting with "child: " when it gave no report.
// `unprivileged`: a child of a program run as root switches to kNobody first.
inline std::string run(const std::function<std::string()>& body, bool unprivileged = false) {
    int report[2];
    if (::pipe(report) != 0) return "child: no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "child: no fork";
    if (child == 0) {
        ::close(report[0]);
        std::string text;
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            text = "child: cannot switch to another account";
        else
            text = body();
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(report[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{report[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
            ::kill(child, SIGKILL);
            text = "child: no report within 30 s";
            break;
        }
        char piece[4096];
        const ssize_t n = ::read(report[0], piece, sizeof(piece));
        if (n > 0) text.append(piece, static_cast<size_t>(n));
        ended = n == 0 || (n < 0 && errno != EINTR);
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if ((!WIFEXITED(status) || WEXITSTATUS(status) != 0) && text.rfind("child: ", 0) != 0)
        text = "child: ended abnormally after: " + text;
    return text;
}

}  // namespace child_process
