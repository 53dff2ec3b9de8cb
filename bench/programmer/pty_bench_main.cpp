// The main of the benchmarks over a real serial path: QSerialPort's notifiers need an application
// object, and the frame trace stays off so that it costs the measured path nothing.

#include "trace/TraceWriter.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    trace::set_destination(trace::Destination::off);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
