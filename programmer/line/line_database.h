#pragma once
// The line's database through Qt SQL, one code path for SQLite (one station) and PostgreSQL (a
// whole line): the schema with its version, the products and their serial numbers, and the board
// records. Every statement binds its values; none is built from outside text.
//
// Tables (schema version 1):
//   kelvo_schema  (version)                                   one row: the schema's version
//   products      (name, first_serial, next_serial, created)  the next serial of each product
//   serials       (product, serial, state, station, port, chip_serial, allocated)
//                 state: allocated (handed to a board), used (its board succeeded), void (its
//                 board failed; never handed out again)
//   board_records (record_id, recorded_at, station, port, command, chip_serial,
//                 bootloader_version, product, stamped_serial, stamp_address, images (JSON),
//                 result, exit_code, error, bytes_written, seconds, attempt, last_attempt)
//
// Serial numbers are allocated in one write transaction (BEGIN IMMEDIATE on SQLite; on PostgreSQL
// the counter row's lock under UPDATE ... RETURNING), so processes and stations sharing the
// database never get the same number and numbers follow one another without gaps.
//
// A LineDatabase is one connection and belongs to the thread that opened it (as every Qt SQL
// connection does); threads that need the database open their own.
//
// Failures leave as DatabaseError with the driver's text.

#include "line/board_record.h"
#include "line/database_url.h"

#include <QSqlDatabase>
#include <QVector>
#include <optional>

constexpr int LINE_SCHEMA_VERSION = 1;
constexpr quint32 FIRST_SERIAL_DEFAULT = 1;

// What `records` selects; empty fields select everything.
struct RecordFilter {
    QString since; // recorded_at at or after this (same form as recorded_at)
    QString product;
    QString station;
};

class LineDatabase {
public:
    // Opens and connects; creates or migrates the schema. Throws DatabaseError.
    explicit LineDatabase(const DatabaseUrl& url);
    ~LineDatabase();
    LineDatabase(const LineDatabase&) = delete;
    LineDatabase& operator=(const LineDatabase&) = delete;

    // The schema version the database holds.
    int schema_version();

    // Makes sure `product` exists. A new product starts at `first_serial` (or 1); an existing one
    // must have been started at `first_serial` when it is given. Throws DatabaseError.
    void ensure_product(const QString& product, std::optional<quint32> first_serial);

    // The next serial number of `product`, marked allocated to this board.
    quint32 allocate_serial(const QString& product, const QString& station, const QString& port,
                            const QString& chip_serial);

    // Stores a record; false when a record with its id is already stored. A board's last attempt
    // settles its serial: used when it succeeded, void when it failed.
    bool store_record(const BoardRecord& record);

    // Oldest first.
    QVector<BoardRecord> records(const RecordFilter& filter);

    // The state of one serial ("allocated", "used", "void"), or empty when never handed out.
    QString serial_state(const QString& product, quint32 serial);

private:
    class Transaction;
    void create_schema();
    QSqlDatabase db_;
    QString connection_;
    bool postgresql_ = false;
};
