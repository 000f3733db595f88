#pragma once
// Counts the virtual machine instructions a connection runs while it lives: the database work of
// a call, independent of the machine's speed and load, so a test can show that a read does not
// grow with the size of a table.
#include "util/sqlite.hpp"

class VmSteps {
public:
    explicit VmSteps(util::sql::Connection& conn) : conn_(conn) {
        sqlite3_progress_handler(conn_.raw(), 1, &VmSteps::tick, this);
    }
    ~VmSteps() { sqlite3_progress_handler(conn_.raw(), 0, nullptr, nullptr); }
    VmSteps(const VmSteps&) = delete;
    VmSteps& operator=(const VmSteps&) = delete;

    long count() const { return count_; }

private:
    static int tick(void* self) {
        ++static_cast<VmSteps*>(self)->count_;
        return 0;
    }
    util::sql::Connection& conn_;
    long count_ = 0;
};
