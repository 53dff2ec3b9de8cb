#pragma once
// How the window's jobs open the link.

#include "session/board_session.h"

#include <memory>

// Opens the board session on `port`. A port that can't be opened is named in the failure
// ("/dev/ttyUSB9: No such file or directory"), since the port's own words read like those of a
// missing image file; the failure keeps its kind. A stop before the port opened is passed on as
// it came.
std::unique_ptr<BoardSession> open_board_session(const QString& port,
                                                 std::shared_ptr<const StopSignal> stop);
