// A part of a test run in a child process, for a condition the test program must not take on
// itself: another account (a test program run as root reads every file), a limit on file sizes, an
// end by a kill; or another process that holds a file open. The child's report comes back through
// a pipe; the wait for it has a bound.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace child_process {

// The account a child run as root switches to.
constexpr uid_t kNobody = 65534;

// What a child writes to `fd` until it closes it; killed, and "child: no report within 30 s", when
// that takes longer.
inline std::string readReport(int fd, pid_t child) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
            ::kill(child, SIGKILL);
            return "child: no report within 30 s";
        }
        char piece[4096];
        const ssize_t n = ::read(fd, piece, sizeof(piece));
        if (n > 0) text.append(piece, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR)) return text;
    }
}

// A child that runs `start` (opening a file, say), then stays until the object goes, so that
// another process holds what it opened meanwhile; it ends with the test program too.
class Staying {
public:
    explicit Staying(const std::function<std::string()>& start) {
        int report[2];
        if (::pipe(report) != 0) {
            m_report = "child: no pipe";
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(report[0]);
            const std::string text = start();
            if (!text.empty() && ::write(report[1], text.data(), text.size()) < 0) ::_exit(1);
            ::close(report[1]);
            for (;;) ::pause();
        }
        ::close(report[1]);
        m_report = m_child < 0 ? "child: no fork" : readReport(report[0], m_child);
        ::close(report[0]);
    }
    ~Staying() {
        if (m_child <= 0) return;
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
    Staying(const Staying&) = delete;
    Staying& operator=(const Staying&) = delete;

    // What `start` returned, or a text starting with "child: ".
    const std::string& report() const { return m_report; }

private:
    pid_t m_child = -1;
    std::string m_report;
};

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
    std::string text = readReport(report[0], child);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if ((!WIFEXITED(status) || WEXITSTATUS(status) != 0) && text.rfind("child: ", 0) != 0)
        text = "child: ended abnormally after: " + text;
    return text;
}

}  // namespace child_process
