#include "production/production_session.h"

#include "production/database_connection.h"
#include "production/production_database.h"
#include "production/stale_serials.h"

#include <QDateTime>

namespace {

QString spool_of(const ProductionSettings& s) {
    return s.spool_path.isEmpty() ? spool_path_for(s.database) : s.spool_path;
}

// The record of an attempt that a crash cut off after the chip got its number: what the chip
// was shown to hold is its stamp; the rest of that run is not known.
BoardRecord recovered_record(const SerialEntry& e) {
    BoardRecord r;
    r.record_id = new_record_id();
    r.recorded_at = e.allocated;
    r.station = e.station;
    r.port = e.port;
    r.command = QStringLiteral("recovered");
    r.chip_serial = e.chip_serial;
    r.product = e.product;
    r.stamped_serial = e.serial;
    r.ok = true;
    r.attempt = 1;
    r.last_attempt = true;
    return r;
}

} // namespace

ProductionSession::ProductionSession(ProductionSettings settings)
    : settings_(std::move(settings)), spool_(spool_of(settings_)),
      connection_(std::make_unique<DatabaseConnection>(settings_.database, settings_.waits)) {}

ProductionSession::~ProductionSession() = default;

ProductionPreparation ProductionSession::prepare(const std::atomic<bool>* keep_going) {
    ProductionPreparation done;
    connection_->run(
        [&](ProductionDatabase& db) {
            if (!settings_.product.isEmpty() && stamps())
                db.ensure_product(settings_.product, settings_.serial_start);
            done.settled = settle_stale_allocations(db, QString()).size();
        },
        keep_going);
    const auto store = [&](const BoardRecord& r) {
        connection_->run([&r](ProductionDatabase& db) { db.store_record(r); }, keep_going);
    };
    done.spool = spool_.sync(store);
    // Records an earlier version spooled under the URL's spelling.
    if (settings_.spool_path.isEmpty() &&
        legacy_spool_path_for(settings_.database) != spool_.path()) {
        const SpoolSync legacy = RecordSpool(legacy_spool_path_for(settings_.database)).sync(store);
        done.spool.stored += legacy.stored;
        done.spool.remaining += legacy.remaining;
        done.spool.set_aside += legacy.set_aside;
        if (done.spool.first_error.isEmpty())
            done.spool.first_error = legacy.first_error;
        if (done.spool.side_file.isEmpty())
            done.spool.side_file = legacy.side_file;
    }
    return done;
}

std::unique_ptr<ProductionBoard> ProductionSession::board(const QString& port,
                                                          const std::atomic<bool>* keep_going) {
    return std::make_unique<ProductionBoard>(*this, port, keep_going);
}

ProductionBoard::ProductionBoard(ProductionSession& session, QString port,
                                 const std::atomic<bool>* keep_going)
    : session_(session), port_(std::move(port)), keep_going_(keep_going) {}

quint32 ProductionBoard::stamp_serial(const QString& chip_serial, std::optional<quint32> held) {
    if (serial_)
        return *serial_;
    const ProductionSettings& s = session_.settings();
    quint32 serial = 0;
    QString origin;
    session_.connection().run(
        [&](ProductionDatabase& db) {
            if (held && !chip_serial.isEmpty()) {
                const std::optional<SerialEntry> e = db.serial_entry(s.product, *held);
                if (e && e->chip_serial == chip_serial &&
                    (e->state == QLatin1String("void") ||
                     is_stale_allocation(*e, QDateTime::currentDateTimeUtc())) &&
                    db.settle_serial(s.product, *held, QStringLiteral("used"))) {
                    db.store_record(recovered_record(*e));
                    serial = *held;
                    origin = QStringLiteral("recovered");
                    return;
                }
            }
            if (!s.new_serial)
                if (const std::optional<quint32> used =
                        db.used_serial_of_chip(s.product, chip_serial)) {
                    serial = *used;
                    origin = QStringLiteral("kept");
                    return;
                }
            serial = db.allocate_serial(s.product, s.station, port_, chip_serial,
                                        this_station_process());
            origin = QStringLiteral("new");
        },
        keep_going_);
    serial_ = serial;
    origin_ = origin;
    return serial;
}

RecordPlace ProductionBoard::record(const BoardRecord& record) {
    bool interrupted = false;
    try {
        session_.connection().run([&record](ProductionDatabase& db) { db.store_record(record); },
                                  keep_going_);
        return RecordPlace::database;
    } catch (const DatabaseInterrupted& e) {
        interrupted = true;
        spool_reason_ = QString::fromStdString(e.what());
    } catch (const DatabaseError& e) {
        spool_reason_ = QString::fromStdString(e.what());
    }
    session_.spool().append(record);
    if (interrupted)
        throw DatabaseInterrupted(spool_reason_);
    return RecordPlace::spool;
}
