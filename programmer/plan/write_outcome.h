#pragma once
// The names of how an image came to hold its bytes, as every front end prints them.

#include "plan/plan_runner.h"

#include <QString>

// "unchanged", "partly_written", "fully_written", "rewritten_after_guard".
QString write_outcome_name(WriteOutcome outcome);
// "unchanged", "partly written", "fully written", "rewritten after the guard".
QString write_outcome_text(WriteOutcome outcome);
