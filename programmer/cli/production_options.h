#pragma once
// The production line's options of kelvo-flash: the database (--db), records of every board
// attempt (--record), a serial number stamped into every board (--stamp, --product,
// --serial-start), the station's name, retries of boards whose link failed, and the options of
// the `records` command. Parsed with the rest of the command line, checked before anything is
// opened.

#include "plan/flash_plan.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <optional>

struct CommandSpec;

struct ProductionOptions {
    QString database;                     // --db as given, or the default SQLite file
    bool record = false;                  // --record (or --stamp)
    std::optional<quint32> stamp_address; // --stamp ADDRESS
    QString product;                      // --product NAME
    std::optional<quint32> serial_start;  // --serial-start N
    QString station;                      // --station NAME, by default the host name
    int retries = 0;                      // --retries N
    int db_timeout = 10;                  // --db-timeout SECONDS: one database step
    int db_connect_timeout = 5;           // --db-connect-timeout SECONDS
    bool new_serial = false;              // --new-serial: a re-flashed chip gets a new number
    QString operator_name;                // --operator NAME
    QString work_order;                   // --order ID
    // records, serials
    bool settle = false; // serials --settle
    bool sync = false;   // --sync
    bool csv = false;    // --csv
    QString since;       // --since, as a UTC time in the records' own form
    bool uses_database() const { return record; }
};

QList<QCommandLineOption> production_command_line_options();

struct DatabaseWaits;
// --db-timeout and --db-connect-timeout.
DatabaseWaits database_waits(const ProductionOptions& options);
// A --product or --station name (`option` says which), trimmed. Throws UsageError.
QString checked_production_name(const QString& text, const QString& option);

// Reads and checks the line's options for `command`. Throws UsageError.
ProductionOptions read_production_options(const QCommandLineParser& parser,
                                          const CommandSpec& command);

// The serial number's place in a board's plan: the last image, a 32-bit little-endian word.
// Before the board's number is known the word is 0xFFFFFFFF.
PlannedImage stamp_image(quint32 address, quint32 serial = 0xFFFFFFFFu);
const QString& stamp_image_name();
