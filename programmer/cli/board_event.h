#pragma once
// What a board's work reports to the front end, one value per step, sent from the board's thread
// to the main thread by queued signal. Each step is a plain struct of what it found, in the
// chip's own terms (numbers, words, bytes); the output layer alone turns them into text or JSON.

#include "option_words.h"
#include "plan/flash_diff.h"
#include "plan/write_outcome.h"
#include "session/after_run.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <optional>
#include <variant>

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

QString image_state_name(ImageState state);

namespace board_events {

// The port is about to be opened.
struct Started {};
// A step of the board's work is about to begin (shown with --verbose).
struct Step {
    enum class Kind {
        connect,   // reset `reset`, then sync, first at `baud`
        rate,      // switch the link to `baud`
        identify,  // ask the chip who it is
        erase,     // erase `size` bytes from `address`
        erase_all, // erase the whole flash
        command,   // the one request of a one-shot command
        finish,    // leave the chip as `after` says (at `baud` when it stays) and close the port
    };
    Kind kind = Kind::connect;
    int baud = 0;
    QString reset; // connect: the reset played; finish: the one played after the run
    quint32 address = 0;
    quint32 size = 0;
    AfterRun::Kind after = AfterRun::stay;
};
// The presence probe of a socket that may be empty got an answer.
struct Answered {};
// The chip answered and said who it is. `serial` is "" when it was not read.
struct Connected {
    QString serial;
    quint32 flash_size = 0;
};
// A chip nobody reset, found at another rate than the first one tried.
struct FoundAtRate {
    int baud = 0;
    int tried_first = 0;
};
// Image `image` of the plan (or a read's one range) is next.
struct ImageStarted {
    int image = -1;
};
// Its range is erased.
struct ImageErased {
    int image = -1;
};
// So far: bytes of image `image` sent (or read), left alone, and compared.
struct Progress {
    int image = -1;
    qint64 written = 0;
    qint64 skipped = 0;
    qint64 compared = 0;
};
// The chip's CRC of image `image` matched; `progress` is how the write went about it.
struct ImageVerified {
    int image = -1;
    ImageProgress progress;
};
// The board got a serial number of the line's, written with the images.
struct Stamped {
    qint64 serial = -1;
};
// The attempt failed with `error` and `exit_code`; `attempt` is next.
struct Retrying {
    QString error;
    int exit_code = 0;
    int attempt = 1;
};
// What info read.
struct Info {
    QString serial;
    std::optional<quint32> bootloader_version; // unset: the bootloader would not say
    quint32 config_register = 0;
    quint32 flash_size = 0;
    OptionBytes option0;
    OptionBytes option1;
};
// Both option words as the chip holds them.
struct Options {
    OptionBytes option0;
    OptionBytes option1;
};
// The first bytes that differ in image `image`, which the chip's CRC refused.
struct Differences {
    int image = -1;
    QVector<ByteDifference> found;
};
// read: the range is in `file`, in `format`.
struct ReadDone {
    quint32 address = 0;
    quint32 size = 0;
    QString file;
    QString format;
};
// otp read: the bytes themselves when no file was named, else the file they went to.
struct OtpRead {
    quint32 address = 0;
    quint32 size = 0;
    QString file; // "" when the bytes are in `data`
    QByteArray data;
};
struct OtpWritten {
    quint32 address = 0;
    int size = 0;
};
// sn: the serial number as text and as the chip sent it.
struct SerialRead {
    QString serial;
    QByteArray raw;
};
struct VersionRead {
    quint32 version = 0;
};
struct Rebooted {
    int mode = 0;
};
struct Jumped {
    quint32 address = 0;
};
struct RegisterRead {
    quint32 address = 0;
    quint32 value = 0;
};
struct RegisterWritten {
    quint32 address = 0;
    quint32 value = 0;
};
// Switching the chip back to the first rate failed: it stays at `baud`.
struct RateNotRestored {
    int baud = 0;
    QString error;
};

// What every board's last event says: who the board was and how far its work got.
struct BoardEnd {
    QString serial;                   // "" when not read
    QString error;                    // failed, empty: the exact text of the failure
    int exit_code = 0;                // 0 when finished
    qint64 bytes_written = 0;         // bytes written to flash on this board, in its last attempt
    qint64 bytes_sent = 0;            // the same over every attempt
    double seconds = 0;               // since the board started
    QVector<ImageProgress> images;    // how far every image of the plan got
    int attempt = 1;                  // the board's attempts
    qint64 stamped_serial = -1;       // the board's serial number of the line's, or -1
    QString record_place;             // with --record: "database" or "spool"
    QString spool_reason;             // why the record went to the spool
    bool application_started = false; // finished: the reboot command started the application
};
// The board's work succeeded.
struct Finished : BoardEnd {};
// The board's work ended with `error` and `exit_code`.
struct Failed : BoardEnd {};
// The socket held no board: nothing answered the presence probe.
struct Empty : BoardEnd {};

} // namespace board_events

using BoardEventBody =
    std::variant<board_events::Started, board_events::Step, board_events::Answered,
                 board_events::Connected, board_events::FoundAtRate, board_events::ImageStarted,
                 board_events::ImageErased, board_events::Progress, board_events::ImageVerified,
                 board_events::Stamped, board_events::Retrying, board_events::Info,
                 board_events::Options, board_events::Differences, board_events::ReadDone,
                 board_events::OtpRead, board_events::OtpWritten, board_events::SerialRead,
                 board_events::VersionRead, board_events::Rebooted, board_events::Jumped,
                 board_events::RegisterRead, board_events::RegisterWritten,
                 board_events::RateNotRestored, board_events::Finished, board_events::Failed,
                 board_events::Empty>;

// One step of one board: whose, and what.
struct BoardEvent {
    QString port;
    BoardEventBody body;

    template <class T> const T* as() const { return std::get_if<T>(&body); }
    template <class T> bool is() const { return std::holds_alternative<T>(body); }
};

Q_DECLARE_METATYPE(BoardEvent)

// The fields of a board's last event (finished, failed or empty); null for every other event.
const board_events::BoardEnd* board_end(const BoardEvent& event);
board_events::BoardEnd* board_end(BoardEvent& event);

// The chip's serial number as the event says it (connected, info, a board's end); "" otherwise.
QString chip_serial_of(const BoardEvent& event);

// For std::visit: one callable made of several lambdas, one for each kind of event.
template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;
