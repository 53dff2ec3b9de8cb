/*
 * Records a run's callbacks for a test to compare afterwards. Progress is appended as text in the
 * order it comes, while tallies and outcomes go into maps keyed by image index, where a later
 * report replaces an earlier one.
 */
#pragma once
// What run_plan reports, one line per event, and each image's last tally and outcome.

#include "plan/plan_runner.h"

#include <QMap>
#include <QStringList>

class EventLog : public PlanObserver {
public:
    void image_started(int i) override { events << QStringLiteral("start %1").arg(i); }
    void image_erased(int i) override { events << QStringLiteral("erased %1").arg(i); }
    void chunk_written(int i, qint64 n) override {
        events << QStringLiteral("wrote %1 %2").arg(i).arg(n);
    }
    void image_verified(int i) override { events << QStringLiteral("verified %1").arg(i); }
    void tally_changed(int i, const WriteTally& t) override { tallies[i] = t; }
    void image_outcome(int i, WriteOutcome o) override { outcomes[i] = o; }
    QStringList events;
    QMap<int, WriteTally> tallies;
    QMap<int, WriteOutcome> outcomes;
};
