#pragma once
// Where the loader's frame trace goes while kelvo-flash runs: standard error with --trace, nowhere
// otherwise, so standard output carries only results. Restored when the run ends.

#include <iostream>

class TraceRoute {
public:
    explicit TraceRoute(bool to_stderr)
        : saved_(std::cout.rdbuf(to_stderr ? std::cerr.rdbuf() : nullptr)) {}
    ~TraceRoute() {
        std::cout.rdbuf(saved_);
        std::cout.clear(); // writes into no buffer left the stream failed
    }
    TraceRoute(const TraceRoute&) = delete;
    TraceRoute& operator=(const TraceRoute&) = delete;

private:
    std::streambuf* saved_;
};
