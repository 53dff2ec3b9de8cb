#pragma once
// How the window's jobs leave the link when their work is done.

#include "session/board_session.h"

// Finishes the session: chip and port back at the first rate when the job moved them (a board
// whose boot pin is strapped is never reset, and the next connect starts at the first rate), then
// the port closed. A failure to switch back costs no success already won: it is traced, and the
// window's next connect resets the chip anyway. Never throws.
void close_at_first_rate(BoardSession& session);
