#pragma once
// Records that could not reach the database wait here, one JSON object per line (to_json), until
// a later run or `kelvo-flash records --sync` stores them. Each record is appended whole or not at
// all: one write, synced to disk before append() returns, and a write or sync that fails (a full
// disk) is cut off again before append() reports it. A crash or a power cut loses at most the
// record being written, never one already reported as kept.
//
// Several processes may append at once and one may sync meanwhile: both hold an advisory lock on
// a lock file beside the spool. A sync rewrites the spool with the records it could not store
// (through a new file renamed over the old one), so a record is never in neither place. A line
// that is not a record (a write cut short by a power cut, a line of another program) is set aside
// into the side file beside the spool (PATH.rejected), for a person to look at, and said once by
// the sync that moved it; it never holds up the records after it.
//
// Failures leave as SpoolError.

#include "production/board_record.h"

#include <QString>
#include <functional>
#include <stdexcept>

class SpoolError : public std::runtime_error {
public:
    explicit SpoolError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

struct SpoolSync {
    int stored = 0;      // records stored (or found already stored) and taken out of the spool
    int remaining = 0;   // records left in the spool (and unreadable lines that could not move)
    int set_aside = 0;   // unreadable lines moved into the side file by this sync
    QString side_file;   // where they went
    QString first_error; // why the first record that stayed was not stored
};

class RecordSpool {
public:
    explicit RecordSpool(QString path);

    const QString& path() const { return path_; }

    void append(const BoardRecord& record);

    // Hands every record to `store` in order; those it stores (returns without throwing) leave
    // the spool. `store` throws to keep a record.
    SpoolSync sync(const std::function<void(const BoardRecord&)>& store);

    // The records waiting, in order; unreadable lines are skipped.
    QVector<BoardRecord> pending() const;

    // Where unreadable lines are set aside.
    QString side_path() const { return path_ + QStringLiteral(".rejected"); }

private:
    QString path_;
};

struct DatabaseUrl;

// The spool of one database, in the user's data folder: ~/.local/share/kelvo/spool/<key>.jsonl,
// the key taken from the database's identity (database_identity: host, port and name, not the
// URL's spelling) so that records only ever go to the database they were meant for, however
// each station names it.
QString spool_path_for(const DatabaseUrl& database);
// Where earlier versions kept the spool of `database` (keyed by the URL's spelling); a sync also
// empties it.
QString legacy_spool_path_for(const DatabaseUrl& database);
