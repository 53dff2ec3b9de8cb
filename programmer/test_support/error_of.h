#pragma once
// The message of the exception a call throws, or an empty text when it throws none: for tests
// that hold an error to its wording.

#include <exception>
#include <functional>
#include <string>

inline std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
