#pragma once
// Numbers a station left `allocated` when it crashed (kill -9, a power cut) before its board's
// record settled them. An allocation is stale when the station process that holds it is gone: on
// this host, when no process of its id runs any more, or the one that does started at another
// time or in another boot (the id went to another process after the crash); from another host
// (whose processes can't be asked), once it is older than STALE_ALLOCATION_SECONDS, far beyond
// any board's run.
//
// Settling: a stale number becomes void, and never goes out again. A chip that turns out to hold
// a stale or void number of its own (its stamp was written before the crash) gets it back as used
// when it is next connected (ProductionBoard::stamp_serial), with a record of the recovered
// attempt.

#include "production/production_database.h"

#include <QDateTime>
#include <QString>
#include <QVector>

constexpr qint64 STALE_ALLOCATION_SECONDS = 3600;

// This process as an allocation's owner: "host/pid/token/start/boot", the start time as
// /proc/PID/stat gives it (clock ticks since boot) and the boot id of the host.
const QString& this_station_process();

// The start time of the process `pid` as /proc/PID/stat gives it; empty when it is not running.
QString process_start_time(qint64 pid);

bool is_stale_allocation(const SerialEntry& entry, const QDateTime& now);

// Voids every stale allocation (of `product`, or of every product when empty); returns them.
QVector<SerialEntry> settle_stale_allocations(ProductionDatabase& db, const QString& product);
