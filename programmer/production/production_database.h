#pragma once
// The line's database through Qt SQL, one code path for SQLite (one station) and PostgreSQL (a
// whole line): the schema with its version, the products and their serial numbers, and the board
// records. Every statement binds its values; none is built from outside text.
//
// Tables (schema version 2):
//   kelvo_schema  (version)                                   one row: the schema's version
//   products      (name, first_serial, next_serial, created)  the next serial of each product
//   serials       (product, serial, state, station, port, chip_serial, allocated, owner)
//                 state: allocated (handed to a board), used (its board succeeded), void (its
//                 board failed; never handed out again); owner: the station process that holds
//                 an allocated number ("host/pid/token/start/boot", stale_serials.h)
//   board_records (record_id, recorded_at, station, port, command, chip_serial,
//                 bootloader_version, product, stamped_serial, stamp_address, images (JSON),
//                 result, exit_code, error, bytes_written, seconds, attempt, last_attempt,
//                 failed_step, operator, work_order)
//
// Serial numbers are allocated in one write transaction (BEGIN IMMEDIATE on SQLite; on PostgreSQL
// the counter row's lock under UPDATE ... RETURNING), so processes and stations sharing the
// database never get the same number and numbers follow one another without gaps.
//
// A ProductionDatabase is one connection and belongs to the thread that opened it (as every Qt SQL
// connection does); threads that need the database open their own.
//
// Failures leave as DatabaseError with the driver's text.

#include "production/board_record.h"
#include "production/database_url.h"

#include <QSqlDatabase>
#include <QVector>
#include <optional>

constexpr int PRODUCTION_SCHEMA_VERSION = 2;
constexpr quint32 FIRST_SERIAL_DEFAULT = 1;

// What `records` selects; empty fields select everything.
struct RecordFilter {
    QString since; // recorded_at at or after this (same form as recorded_at)
    QString product;
    QString station;
    QString operator_name;
    QString work_order;
};

// One serial number as the serials table keeps it.
struct SerialEntry {
    QString product;
    quint32 serial = 0;
    QString state; // allocated, used, void
    QString station;
    QString port;
    QString chip_serial;
    QString allocated; // when, as recorded_at
    QString owner;
};

// One product as the products table keeps it.
struct ProductEntry {
    QString name;
    quint32 first_serial = 0;
    qint64 next_serial = 0; // one past the last number of 32 bits when all are handed out
    QString created;        // when, as recorded_at
};

// What `serials` selects; empty fields select everything.
struct SerialFilter {
    QString product;
    QString station;
    QString chip_serial;
    QString state;
};

class ProductionDatabase {
public:
    // Opens and connects within waits.connect_seconds; creates or migrates the schema. Throws
    // DatabaseError.
    explicit ProductionDatabase(const DatabaseUrl& url, const DatabaseWaits& waits = {});
    ~ProductionDatabase();
    ProductionDatabase(const ProductionDatabase&) = delete;
    ProductionDatabase& operator=(const ProductionDatabase&) = delete;

    // The schema version the database holds.
    int schema_version();

    // The socket of a PostgreSQL connection (shut down to end a wait that outlasts its bound);
    // -1 for SQLite.
    int socket_descriptor();

    // Makes sure `product` exists. Only `first_serial` creates a product, starting there: a
    // mistyped name must not start a new series at 1. An existing product must have been started
    // at `first_serial` when it is given. Throws DatabaseError.
    void ensure_product(const QString& product, std::optional<quint32> first_serial);

    // Creates `product`, its numbers starting at `first_serial`. Throws DatabaseError when it
    // exists already (whatever its start): a product's series is begun once.
    void add_product(const QString& product, quint32 first_serial);

    // Every product, by name.
    QVector<ProductEntry> products();

    // The next serial number of `product`, marked allocated to this board and to `owner` (the
    // station process).
    quint32 allocate_serial(const QString& product, const QString& station, const QString& port,
                            const QString& chip_serial, const QString& owner = {});

    // The latest number of `product` that the chip with `chip_serial` holds as used.
    std::optional<quint32> used_serial_of_chip(const QString& product, const QString& chip_serial);

    // The entry of one number, if it was ever handed out.
    std::optional<SerialEntry> serial_entry(const QString& product, quint32 serial);

    // Sets the state of a number that is allocated or void (a crashed run's, now settled); true
    // when it changed. A used number stays used.
    bool settle_serial(const QString& product, quint32 serial, const QString& state);

    // Oldest first.
    QVector<SerialEntry> serials(const SerialFilter& filter);

    // Stores a record; false when a record with its id is already stored. A board's last attempt
    // settles its serial: used when it succeeded or when only the reboot after its verified write
    // failed, void when it failed otherwise.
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
