#pragma once
// `kelvo-flash station` (write --wait): a station that runs by itself. It keeps the ports given
// and flashes every board put in any of them (cli/station_socket.h), shows the sockets and the
// yield as they change (cli/station_view.h), and ends on Ctrl-C once every socket has stopped;
// an empty socket is never recorded.
//
// Exit code: 130 when Ctrl-C cut a board's work short; otherwise the highest exit code of the
// boards' latest runs (a failed board that was flashed again and passed counts as passed), 0 when
// every board passed or none came.

#include "cli/command_line.h"
#include "cli/reporter.h"
#include "plan/flash_plan.h"
#include "production/image_sources.h"
#include "session/stop_signal.h"

#include <memory>

class ProductionSession;

int run_station(const CommandLine& command, const FlashPlan& plan,
                const QVector<ImageSource>& sources, Console& console,
                const std::shared_ptr<ProductionSession>& production,
                const std::shared_ptr<const StopSignal>& stop);
