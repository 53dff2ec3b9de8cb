/*
 * Reduces the boards' last events to one exit code, where a real failure outranks an empty socket.
 */
#include "cli/run_exit_code.h"

#include "cli/exit_codes.h"

#include <algorithm>

int run_exit_code(const QVector<BoardEvent>& ends) {
    int worst = exit_code::OK;
    bool empty = false;
    for (const BoardEvent& e : ends) {
        // Tested before board_end(), which also accepts Empty: its code must not enter the
        // maximum.
        if (e.is<board_events::Empty>())
            empty = true;
        else if (const board_events::BoardEnd* end = board_end(e))
            worst = std::max(worst, end->exit_code);
    }
    return worst == exit_code::OK && empty ? exit_code::EMPTY_SOCKET : worst;
}

bool is_board_end(const BoardEvent& event) {
    return board_end(event) != nullptr;
}
