#include "cli/run_exit_code.h"

#include "cli/exit_codes.h"

#include <algorithm>

int run_exit_code(const QVector<BoardEvent>& ends) {
    int worst = exit_code::OK;
    bool empty = false;
    for (const BoardEvent& e : ends) {
        if (e.kind == BoardEvent::Kind::empty)
            empty = true;
        else
            worst = std::max(worst, e.exit_code);
    }
    return worst == exit_code::OK && empty ? exit_code::EMPTY_SOCKET : worst;
}

bool is_board_end(const BoardEvent& event) {
    return event.kind == BoardEvent::Kind::finished || event.kind == BoardEvent::Kind::failed ||
           event.kind == BoardEvent::Kind::empty;
}
