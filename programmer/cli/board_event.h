#pragma once
// What a board's work reports to the front end, one value per step, sent from the board's thread
// to the main thread by queued signal. The output layer turns these into text or JSON lines.

#include "plan/plan_runner.h"
#include "plan/write_outcome.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVector>

// How far one image of a plan got on one board.
// A read's range is partial while words come in, and read once all of them are in its file.
// Mismatch: the chip's CRC of the image's range differs from the image's (write or verify).
// Once a board's work is over, the states of a write or verify are those of the board session's
// ledger (plan/flash_ledger.h): unknown when something could have changed the range since the
// chip last showed what it holds, and partial for an image whose write stopped part way.
enum class ImageState { untouched, erased, partial, written, verified, read, mismatch, unknown };
struct ImageProgress {
    ImageState state = ImageState::untouched;
    qint64 written = 0;  // bytes of the image sent to the chip (write) or checked (verify)
    qint64 compared = 0; // write: bytes checked against the chip's CRC before erasing
    qint64 skipped = 0;  // write: bytes left alone, already in flash or blank after an erase
    bool has_outcome = false;
    WriteOutcome outcome = WriteOutcome::fully_written; // write, once the image is verified
};

struct BoardEvent {
    enum class Kind {
        started,        // the port is about to be opened
        answered,       // the presence probe of a socket that may be empty got an answer
        connected,      // the chip answered; serial, flash_size known
        image_started,  // image `image` is next
        image_erased,   // its range is erased
        progress,       // `written` bytes of image `image` are written
        image_verified, // the chip's CRC of image `image` matched
        stamped,        // the board got `stamped_serial`, to be written with the images
        retrying,       // the attempt failed with `error` and `exit_code`; `attempt` is next
        info,           // `data` holds what info read
        options,        // `data` holds the option words
        reply,          // a command's result: `data`, its "event" naming it (read, otp, serial...)
        finished,       // the board's work succeeded; `exit_code` is 0
        failed,         // the board's work ended with `error` and `exit_code`
        empty,          // the socket held no board: nothing answered the presence probe
    };
    Kind kind = Kind::started;
    QString port;
    int image = -1;
    qint64 written = 0;            // progress: bytes of image `image` sent so far
    qint64 skipped = 0;            // progress: bytes of it left alone so far
    qint64 compared = 0;           // progress: bytes of it compared so far
    QString serial;                // connected, finished, failed: "" when not read
    quint32 flash_size = 0;        // connected
    QJsonObject data;              // info, options
    QString error;                 // failed: the exact text of the failure
    int exit_code = 0;             // finished, failed
    qint64 bytes_written = 0;      // finished, failed: bytes written to flash on this board
    double seconds = 0;            // finished, failed: since the board started
    QVector<ImageProgress> images; // finished, failed: how far every image of the plan got
    int attempt = 1;               // finished, failed: the board's attempts; retrying: the next
    qint64 stamped_serial = -1;    // stamped, finished, failed: the board's serial number, or -1
    QString record_place;          // finished, failed with --record: "database" or "spool"
    QString spool_reason;          // why the record went to the spool
};

Q_DECLARE_METATYPE(BoardEvent)

QString image_state_name(ImageState state);
