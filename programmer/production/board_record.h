#pragma once
// One attempt at one board, as production keeps it: in the database, in the spool while the
// database is away, and in the export of `kelvo-flash records`. The JSON form (to_json and
// record_from_json) is the spool's line format and the export's, with the same field names as the
// database's columns.

#include <QJsonObject>
#include <QString>
#include <QVector>
#include <optional>

// A firmware image as it went to the board: what a record proves was written, and the file it
// came from as a release lists it.
struct ImageDigest {
    ImageDigest() = default;
    ImageDigest(QString image_name, quint32 image_address, qint64 image_size, QString digest)
        : name(std::move(image_name)), address(image_address), size(image_size),
          sha256(std::move(digest)) {}

    QString name;
    quint32 address = 0;
    qint64 size = 0;
    QString sha256;        // lower-case hex of the image's bytes
    QString file;          // the file's path as given; empty when not known
    QString absolute_file; // the same, absolute
    QString file_sha256;   // lower-case hex of the whole file as given (what a release lists)
    QString format;        // the file's format: raw, Intel HEX, S-record, ELF
    qint64 written = -1;   // bytes of the image sent to the chip by this attempt; -1: not known
};

struct BoardRecord {
    QString record_id;          // unique for ever (a UUID): storing a record twice keeps one
    QString recorded_at;        // start of the attempt, UTC, ISO 8601 with milliseconds and Z
    QString station;            // --station, by default the host name
    QString port;               // the board's port
    QString command;            // write, verify, erase, ...
    QString chip_serial;        // as the chip's bootloader reports it; empty when not read
    QString bootloader_version; // "0x00010000"; empty when not read
    QString product;            // --product; empty when not given
    std::optional<quint32> stamped_serial; // the serial number given to this board
    std::optional<quint32> stamp_address;  // where it was to be written
    QVector<ImageDigest> images;
    bool ok = false;   // result: "OK" or "failed"
    int exit_code = 0; // kelvo-flash's exit code for this attempt
    QString error;     // the exact text of the failure; empty when ok
    qint64 bytes_written = 0;
    double seconds = 0;
    int attempt = 1;          // 1 for the first try of a board, 2 for its first retry, ...
    bool last_attempt = true; // no retry followed: this attempt decides the board's result
    // The step that failed ("reboot" when only the reboot after a verified write did); empty
    // when ok or not known.
    QString failed_step;
    QString operator_name; // --operator; empty when not given
    QString work_order;    // --order; empty when not given

    QString result() const;
};

// The current time as recorded_at takes it.
QString record_time_now();

// A new record_id.
QString new_record_id();

QJsonObject to_json(const BoardRecord& record);
// Nothing when a field is missing or of the wrong type.
std::optional<BoardRecord> record_from_json(const QJsonObject& object);

// The digest list of images as a record keeps them (SHA-256 of each image's bytes).
QString sha256_hex(const QByteArray& bytes);
