#pragma once
// A fresh directory for one test, benchmark or fuzz run, under the system's temporary directory
// unless another base is given: made by mkdtemp (mode 0700, a name no other run can take) and
// removed with everything in it when its owner goes.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "quild-test",
                     const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string name = (base / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + name);
        path_ = name;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
