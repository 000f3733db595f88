#pragma once
// The one spelling of a fallible result: a value or the text of what went wrong. Error texts are
// what callers show or pass on (the engine's own messages, or the fixed texts each module
// documents).
#include <expected>
#include <string>

namespace util {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

}  // namespace util
