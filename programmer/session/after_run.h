#pragma once
// What a board session leaves the chip doing once its work is done: still in its boot loader (at
// the first rate), rebooted by command into its application, or restarted through the modem lines
// by `sequence`.

#include "reset/reset_sequence.h"

struct AfterRun {
    enum Kind { stay, reboot, reset };
    Kind kind = stay;
    ResetSequence sequence = no_reset(); // reset
};
