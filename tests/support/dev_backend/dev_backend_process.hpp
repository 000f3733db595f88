/*
 * Starts the backend binary for a test and stops it again. The constructor forks, and the child
 * redirects its stdout into a pipe and execs the binary with an OS-chosen port. The parent reads
 * that pipe until the first full line, which must start with "listening ", and takes the URL and
 * port from it. The constructor throws on timeout, early exit or a wrong line, stopping the child
 * first. The destructor sends SIGTERM and waits for the child to exit.
 */
#pragma once
// Starts quild-dev-backend for a test and stops it again. Header-only so any test binary can use
// it: the binary is found in $QUILD_TEST_BIN_DIR (set by ctest), else next to the running test.
//
//   DevBackendProcess backend;                       // --port 0
//   DevBackendProcess tls({"--tls", cert, key});
//   backend.url()   -> "http://127.0.0.1:PORT"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

class DevBackendProcess {
public:
    explicit DevBackendProcess(std::vector<std::string> extra_args = {},
                               std::chrono::milliseconds ready_timeout = std::chrono::seconds(60)) {
        // Port 0 lets the OS pick a free port, so parallel tests do not collide.
        std::vector<std::string> args{binary_path().string(), "--port", "0"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;  // built before fork: the child only calls async-signal-safe functions
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        // O_CLOEXEC keeps both pipe ends from leaking into the exec'd program. dup2 clears that
        // flag on the new stdout, so only stdout survives the exec.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // A test that dies without stopping its backend does not leave it running.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The parent may have died before prctl took effect. In that case the death signal
            // would never come, so the child quits at once.
            if (getppid() != parent) _exit(127);
            dup2(fds[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Closing the parent's copy of the write end lets read return 0 once the child exits,
        // instead of blocking.
        close(fds[1]);
        out_ = fds[0];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + ready_timeout;
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // The remaining time is recomputed on each pass, so several partial reads together
            // never exceed ready_timeout.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                stop();
                throw std::runtime_error("quild-dev-backend did not report that it listens");
            }
            char buf[256];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) {
                stop();
                throw std::runtime_error("quild-dev-backend ended before it listened");
            }
            line.append(buf, static_cast<std::size_t>(n));
        }
        // Anything the child printed after the first newline is discarded.
        line = line.substr(0, line.find('\n'));
        const std::string prefix = "listening ";
        if (!line.starts_with(prefix)) {
            stop();
            throw std::runtime_error("unexpected first line from quild-dev-backend: " + line);
        }
        url_ = line.substr(prefix.size());
        port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
    }
    ~DevBackendProcess() { stop(); }
    DevBackendProcess(const DevBackendProcess&) = delete;
    DevBackendProcess& operator=(const DevBackendProcess&) = delete;

    const std::string& url() const { return url_; }
    int port() const { return port_; }

    static std::filesystem::path binary_path() {
        if (const char* dir = std::getenv("QUILD_TEST_BIN_DIR"); dir != nullptr && *dir != '\0')
            return std::filesystem::path(dir) / "quild-dev-backend";
        // /proc/self/exe resolves to the running test binary, so the fallback looks in that
        // binary's directory.
        return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quild-dev-backend";
    }

private:
    // Both steps reset their handle, so calling stop again, as the destructor does after a failed
    // start, does nothing.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // waitpid blocks until the child has exited, which reaps it so that no zombie remains.
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string url_;
    int port_ = 0;
};
