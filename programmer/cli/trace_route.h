#pragma once
// Where the frame trace goes while kelvo-flash runs: standard error with --trace, nowhere
// otherwise, so standard output carries only results. Put back as found when the run ends.

#include "trace/TraceWriter.h"

class TraceRoute {
public:
    explicit TraceRoute(bool to_stderr) : saved_(trace::destination()) {
        trace::set_destination(to_stderr ? trace::Destination::standard_error
                                         : trace::Destination::off);
    }
    ~TraceRoute() {
        trace::flush(trace::EXIT_GRACE); // this run's lines out before its results are read
        trace::set_destination(saved_);
    }
    TraceRoute(const TraceRoute&) = delete;
    TraceRoute& operator=(const TraceRoute&) = delete;

private:
    trace::Destination saved_;
};
