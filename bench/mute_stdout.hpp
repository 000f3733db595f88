#pragma once
// Sends standard output (init_db's progress lines) to /dev/null while it lives, so terminal speed
// does not enter the figures and the figures are all that is printed; restores it afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class MuteStdout {
public:
    MuteStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
    ~MuteStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    MuteStdout(const MuteStdout&) = delete;
    MuteStdout& operator=(const MuteStdout&) = delete;

private:
    int saved_ = -1;
};
