#pragma once
// Starts quild-test-host for a test and stops it again. Header-only, like the dev backend's
// launcher: the binary is found in $QUILD_TEST_BIN_DIR (set by ctest), else next to the running
// test. The host runs on directories under the given root: "data-home" is its data directory,
// "config-home" its XDG_CONFIG_HOME. What it writes to standard output and standard error goes
// to files there, so a test can read what a command reported on either.
//
//   TestHostProcess host(root, {"--backend", backend.url()});
//   host.invoke("unlock_database", {{"password", "pw"}})  -> {"ok": true, "value": null}
//   host.standard_error()                                  -> everything written there so far
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../dev_backend/dev_backend_client.hpp"

extern char** environ;

class TestHostProcess {
public:
    explicit TestHostProcess(std::filesystem::path root, std::vector<std::string> extra_args = {},
                             std::chrono::milliseconds ready_timeout = std::chrono::seconds(60))
        : root_(std::move(root)) {
        std::filesystem::create_directories(root_);
        std::vector<std::string> args{binary_path().string(), "--data-dir", data_dir().string(), "--port", "0"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + (root_ / "config-home").string()};
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
        // Built before fork: the child only calls async-signal-safe functions.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int out = ::open(stdout_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0) throw std::runtime_error("cannot create the test host's output files");
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // A test that dies without stopping its host does not leave it running.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
        // The ready line is the first line of its standard output.
        const std::string prefix = "listening http://127.0.0.1:";
        const auto deadline = std::chrono::steady_clock::now() + ready_timeout;
        for (;;) {
            const std::string text = standard_output();
            if (auto eol = text.find('\n'); eol != std::string::npos) {
                const std::string line = text.substr(0, eol);
                if (!line.starts_with(prefix)) {
                    stop();
                    throw std::runtime_error("unexpected first line from quild-test-host: " + line);
                }
                url_ = "http://127.0.0.1:" + line.substr(prefix.size());
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("quild-test-host ended before it listened: " + standard_error());
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                stop();
                throw std::runtime_error("quild-test-host did not report that it listens");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TestHostProcess() { stop(); }
    TestHostProcess(const TestHostProcess&) = delete;
    TestHostProcess& operator=(const TestHostProcess&) = delete;

    const std::string& url() const { return url_; }
    std::filesystem::path data_dir() const { return root_ / "data-home"; }

    // One command through POST /invoke: {"ok": true, "value": V} or {"ok": false, "error": TEXT}.
    nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const {
        // Generous: an unlock or a package import derives a key, and the machine may be busy.
        const std::string body =
            test_backend::post_json(url_ + "/invoke", nlohmann::json{{"cmd", command}, {"args", args}}.dump(), 300);
        auto reply = nlohmann::json::parse(body, nullptr, false);
        if (!reply.is_object() || !reply.contains("ok"))
            throw std::runtime_error("unexpected answer of quild-test-host to " + command + ": " + body);
        return reply;
    }

    std::string standard_output() const { return read(stdout_path()); }
    std::string standard_error() const { return read(stderr_path()); }

    static std::filesystem::path binary_path() {
        if (const char* dir = std::getenv("QUILD_TEST_BIN_DIR"); dir != nullptr && *dir != '\0')
            return std::filesystem::path(dir) / "quild-test-host";
        return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quild-test-host";
    }

private:
    std::filesystem::path stdout_path() const { return root_ / "test-host.out"; }
    std::filesystem::path stderr_path() const { return root_ / "test-host.err"; }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    std::filesystem::path root_;
    pid_t pid_ = -1;
    std::string url_;
};
