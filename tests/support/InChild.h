// Runs a check in a child process with a bound on its time, so that a call that would hang (a
// read blocked on a FIFO, a loop over an endless device) fails its test instead of stalling the
// suite.
#ifndef IMGPROC_TESTS_INCHILD_H
#define IMGPROC_TESTS_INCHILD_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

// "passed" or "failed" by the check's result, "hung" when it took longer than the bound.
inline std::string RunInChild(const std::function<bool()>& check,
                              std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) _exit(check() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done != child) return "lost the child";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "passed" : "failed";
}

#endif
