#pragma once
// What one kelvo-flash run asks of the line: records of every board attempt, and a serial number
// stamped into every board. Shared by the boards' threads; each board talks to the database
// through a BoardLine of its own, on its own thread and its own connection.
//
// Before any board is touched, prepare() (on the starting thread) proves the database reachable,
// creates or migrates its schema, creates the product, and stores what the spool holds. A
// database that fails there fails the run: nothing is touched.
//
// During the run a record that can't reach the database goes to the spool; a serial number is
// never given out without the database.

#include "line/board_record.h"
#include "line/database_url.h"
#include "line/record_spool.h"

#include <QString>
#include <memory>
#include <optional>

class LineDatabase;

struct LineSettings {
    DatabaseUrl database;
    QString station;
    QString product;                      // empty: records without a product
    std::optional<quint32> stamp_address; // set: every board gets a serial number there
    std::optional<quint32> serial_start;  // a new product's first serial number
    QString spool_path;                   // empty: spool_path_for(database)
};

// Where a record ended up.
enum class RecordPlace { database, spool };

class BoardLine;

class LineSession {
public:
    explicit LineSession(LineSettings settings);

    const LineSettings& settings() const { return settings_; }
    bool stamps() const { return settings_.stamp_address.has_value(); }
    RecordSpool& spool() { return spool_; }

    // Throws DatabaseError (or SpoolError) when the run must not start. Returns what the spool
    // gave to the database.
    SpoolSync prepare();

    // For one board, on the board's thread.
    std::unique_ptr<BoardLine> board(const QString& port);

private:
    LineSettings settings_;
    RecordSpool spool_;
};

class BoardLine {
public:
    BoardLine(LineSession& session, QString port);
    ~BoardLine();

    // The board's serial number: allocated by the database on the first call, the same on every
    // later call (a retried board keeps its number). Throws DatabaseError.
    quint32 stamp_serial(const QString& chip_serial);
    std::optional<quint32> serial() const { return serial_; }

    // Stores the record in the database, or in the spool when the database is away. Throws
    // SpoolError when it can go to neither.
    RecordPlace record(const BoardRecord& record);

    // The text of the database failure that sent the last record to the spool.
    const QString& spool_reason() const { return spool_reason_; }

private:
    LineDatabase& database(); // connects on first use, and again after a failure
    LineSession& session_;
    const QString port_;
    std::unique_ptr<LineDatabase> db_;
    std::optional<quint32> serial_;
    QString spool_reason_;
};
