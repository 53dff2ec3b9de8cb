#pragma once
// What one kelvo-flash run asks of the production database: records of every board attempt, and a
// serial number stamped into every board. Shared by the boards' threads, which all reach the
// database through the run's one connection (database_connection.h), each waiting with its own stop
// signal.
//
// Before any board is touched, prepare() (on the starting thread) proves the database reachable,
// creates or migrates its schema, checks (or, with --serial-start, creates) the product, settles
// the numbers crashed stations left allocated, and stores what the spool holds. A database that
// fails there fails the run: nothing is touched.
//
// During the run a record that can't reach the database in time goes to the spool; a serial
// number is never given out without the database.

#include "production/board_record.h"
#include "production/database_url.h"
#include "production/record_spool.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>

class DatabaseConnection;

struct ProductionSettings {
    DatabaseUrl database;
    DatabaseWaits waits;
    QString station;
    QString product;                      // empty: records without a product
    std::optional<quint32> stamp_address; // set: every board gets a serial number there
    std::optional<quint32> serial_start;  // creates the product, starting there
    bool new_serial = false;              // a re-flashed chip gets a new number, not its own
    QString operator_name;                // --operator
    QString work_order;                   // --order
    QString spool_path;                   // empty: spool_path_for(database)
};

// Where a record ended up.
enum class RecordPlace { database, spool };

// What prepare() did before the run.
struct ProductionPreparation {
    SpoolSync spool;
    int settled = 0; // stale allocations made void
};

class ProductionBoard;

class ProductionSession {
public:
    explicit ProductionSession(ProductionSettings settings);
    ~ProductionSession();

    const ProductionSettings& settings() const { return settings_; }
    bool stamps() const { return settings_.stamp_address.has_value(); }
    RecordSpool& spool() { return spool_; }
    DatabaseConnection& connection() { return *connection_; }

    // Throws DatabaseError (or SpoolError) when the run must not start; DatabaseInterrupted
    // when `keep_going` turns false meanwhile.
    ProductionPreparation prepare(const std::atomic<bool>* keep_going = nullptr);

    // For one board, on the board's thread; `keep_going` is watched in its database waits.
    std::unique_ptr<ProductionBoard> board(const QString& port,
                                           const std::atomic<bool>* keep_going = nullptr);

private:
    ProductionSettings settings_;
    RecordSpool spool_;
    std::unique_ptr<DatabaseConnection> connection_;
};

class ProductionBoard {
public:
    ProductionBoard(ProductionSession& session, QString port, const std::atomic<bool>* keep_going);

    // The board's serial number, the same on every later call (a retried board keeps its
    // number). On the first call: the chip's own number when it holds one (`held`: the word at
    // the stamp address, read from the chip; a number a crash left allocated or void for this
    // chip is recovered as used, with a record of the recovered attempt), the used number of a
    // re-flashed chip unless a new one is asked for, else the product's next number. Throws
    // DatabaseError.
    quint32 stamp_serial(const QString& chip_serial, std::optional<quint32> held = std::nullopt);
    std::optional<quint32> serial() const { return serial_; }
    // How the number came: "new", "kept" (the chip's used number) or "recovered".
    const QString& serial_origin() const { return origin_; }

    // Stores the record in the database, or in the spool when the database is away or does not
    // answer in time (or the stop came while waiting: then the record is spooled and
    // DatabaseInterrupted follows it). Throws SpoolError when it can go to neither.
    RecordPlace record(const BoardRecord& record);

    // The text of the database failure that sent the last record to the spool.
    const QString& spool_reason() const { return spool_reason_; }

private:
    ProductionSession& session_;
    const QString port_;
    const std::atomic<bool>* keep_going_;
    std::optional<quint32> serial_;
    QString origin_;
    QString spool_reason_;
};
