#pragma once
// The exit code of a run of several boards, from each board's last event.

#include "cli/board_event.h"

#include <QVector>

// The highest code of the boards that failed; when none failed, EMPTY_SOCKET if a socket held no
// board (a gang that flashed every board present still says that one was missing), else OK.
int run_exit_code(const QVector<BoardEvent>& ends);

// Whether a board's last event ends it: finished, failed or empty.
bool is_board_end(const BoardEvent& event);
