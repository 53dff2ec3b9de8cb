/*
 * Connects a run to its database and its spool. prepare() comes first, on a connection it closes
 * again; each BoardLine then opens its own when first needed and drops it after a DatabaseError. A
 * failed serial allocation is passed on to the caller, while a failed record goes to the session's
 * spool.
 */
#include "line/line_session.h"

#include "line/line_database.h"

namespace {

QString spool_of(const LineSettings& s) {
    return s.spool_path.isEmpty() ? spool_path_for(s.database.text()) : s.spool_path;
}

} // namespace

LineSession::LineSession(LineSettings settings)
    : settings_(std::move(settings)), spool_(spool_of(settings_)) {}

SpoolSync LineSession::prepare() {
    LineDatabase db(settings_.database);
    if (!settings_.product.isEmpty() && stamps())
        db.ensure_product(settings_.product, settings_.serial_start);
    // A record that is already in the database counts as stored, so its line leaves the spool as
    // well.
    return spool_.sync([&db](const BoardRecord& r) { db.store_record(r); });
}

std::unique_ptr<BoardLine> LineSession::board(const QString& port) {
    return std::make_unique<BoardLine>(*this, port);
}

BoardLine::BoardLine(LineSession& session, QString port)
    : session_(session), port_(std::move(port)) {}

BoardLine::~BoardLine() = default;

LineDatabase& BoardLine::database() {
    if (!db_)
        db_ = std::make_unique<LineDatabase>(session_.settings().database);
    return *db_;
}

quint32 BoardLine::stamp_serial(const QString& chip_serial) {
    if (serial_)
        return *serial_;
    const LineSettings& s = session_.settings();
    try {
        serial_ = database().allocate_serial(s.product, s.station, port_, chip_serial);
    } catch (const DatabaseError&) {
        db_.reset(); // the next use connects afresh
        throw;
    }
    return *serial_;
}

RecordPlace BoardLine::record(const BoardRecord& record) {
    try {
        database().store_record(record);
        return RecordPlace::database;
    } catch (const DatabaseError& e) {
        db_.reset();
        spool_reason_ = QString::fromStdString(e.what());
    }
    // A record committed just as the connection broke can end up in both places; its record_id
    // keeps it single at the next sync.
    session_.spool().append(record);
    return RecordPlace::spool;
}
