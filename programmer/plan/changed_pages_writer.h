#pragma once
// Write mode's default: erase and write only the pages the chip does not already hold, with the
// guard that falls back to a whole write. plan_runner.h states the contract; run_plan calls this.

#include "plan/plan_runner.h"

PlanOutcome write_changed_pages(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                                const std::atomic<bool>& keep_going, quint32 page_size);
