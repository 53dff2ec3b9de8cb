// Entry point of the tests over pseudo-terminals. They run with the modem-line shim preloaded, so
// the reset through DTR and RTS reaches the simulated chip: the program re-executes itself with
// the shim in LD_PRELOAD when it is not there yet.

#include "trace/TraceWriter.h"

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

bool shim_loaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, KELVO_MODEM_SHIM_PATH);
}

} // namespace

int main(int argc, char** argv) {
    if (!shim_loaded()) {
        const char* preload = std::getenv("LD_PRELOAD");
        std::string value = KELVO_MODEM_SHIM_PATH;
        if (preload && *preload)
            value += std::string(":") + preload;
        setenv("LD_PRELOAD", value.c_str(), 1);
        // A sanitizer runtime insists on coming first; the shim carries no instrumentation.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        execv("/proc/self/exe", argv);
        perror("execv /proc/self/exe");
        return 1;
    }
    QCoreApplication app(argc, argv);
    trace::set_destination(trace::Destination::off); // frames of whole images would drown reports
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
