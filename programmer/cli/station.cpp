#include "cli/station.h"

#include "cli/board_job.h"
#include "cli/exit_codes.h"
#include "cli/station_socket.h"
#include "cli/station_view.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>
#include <vector>

int run_station(const CommandLine& cl, const FlashPlan& plan, const QVector<ImageSource>& sources,
                Console& console, const std::shared_ptr<ProductionSession>& production,
                const std::shared_ptr<const StopSignal>& stop) {
    StationView view(console, cl.json, cl.quiet, spans_of(plan), cl.ports);
    QEventLoop loop;
    std::vector<std::unique_ptr<StationSocket>> sockets;
    int running = cl.ports.size();
    for (const QString& port : cl.ports) {
        sockets.push_back(
            std::make_unique<StationSocket>(cl, plan, sources, port, production, stop));
        QObject::connect(sockets.back().get(), &StationSocket::event, &loop,
                         [&view](const BoardEvent& e) {
                             std::lock_guard<std::mutex> order(BoardJob::event_order());
                             view.event(e);
                         });
        QObject::connect(sockets.back().get(), &QThread::finished, &loop, [&] {
            if (--running == 0)
                loop.quit();
        });
    }
    for (auto& s : sockets)
        s->start();
    if (running > 0)
        loop.exec();
    for (auto& s : sockets)
        s->wait();
    // Events still on their way from the last moments of the sockets.
    QCoreApplication::sendPostedEvents();
    // The sockets end as soon as the stop is asked for, which may be before the signal handler
    // has finished cutting it short; the stop signal must outlive the handler's last write.
    for (int slice = 0; slice < 100 && stop->stop_requested() && !stop->cut(); ++slice)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int code = view.interrupted_a_board() ? exit_code::INTERRUPTED : view.worst_board_code();
    view.stopped(code);
    return code;
}
