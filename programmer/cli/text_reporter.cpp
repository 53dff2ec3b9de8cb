// Output for people. Results on standard output, errors on standard error; with --quiet only the
// errors. On a terminal, write and verify draw one live row per board (cli/progress_row.h), a
// progress bar of the image in hand with its bytes, rate and time left; finished images and
// results scroll above.

#include "cli/counted.h"
#include "cli/option_field_values.h"
#include "cli/progress_row.h"
#include "cli/reporter.h"
#include "firmware/output_file.h"

#include "cli/exit_codes.h"

#include <QElapsedTimer>
#include <QMap>
#include <algorithm>
#include <optional>

using namespace board_events;

namespace {

// Whole multiples of 1024 read in KiB, the rest as a byte count: 4096 gives "4 KiB", while 1500
// and 0 go to byte_count, so no size is rounded.
QString size_text(qint64 bytes) {
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return byte_count(bytes);
}

QString hex32(quint32 value) {
    return format_address(value);
}

// The low half comes first, then the high half, with a space between.
QString word_text(const OptionBytes& word) {
    return hex32(word.low) + QLatin1Char(' ') + hex32(word.high);
}

// What the live area knows of one board. An empty row means the board takes no line there; bar is
// empty while the row is plain text, such as "connecting".
struct Board {
    QString row;                    // its live row, as it reads on a wide terminal
    std::optional<ProgressRow> bar; // when the live row is a progress bar: its parts
    int image = -1;                 // the image in hand
    // The percentage last drawn for this image. -1 stands for none yet, so even 0 % counts as a
    // change and gets drawn.
    int percent = -1;
    QElapsedTimer image_clock;
};

// Turns a run's events into lines of text. begin() sets the command and images that later calls
// rely on; board_event() then updates the live rows, prints results through say() and errors
// through complain(), and keeps the last result body of a port until Finished turns it into the
// closing line. The live rows are rewritten in place by redraw(), which counts what it drew in
// drawn_, so while live rows are on, anything printed between them has to go through say() or
// complain().
class TextReporter : public Reporter {
public:
    TextReporter(Console& console, bool quiet, bool verbose)
        : console_(console), quiet_(quiet), verbose_(verbose) {}

    void begin(Command command, const SpanList& images, int boards) override {
        command_ = command;
        images_ = images;
        gang_ = boards > 1;
        // Live rows need a terminal, since they depend on cursor movements, and are off with
        // --quiet. A read gets them as well as write and verify. When this is false, set_row() and
        // draw_bar() do nothing and say() prints plain lines.
        live_ =
            console_.terminal && !quiet_ &&
            (command == Command::write || command == Command::verify || command == Command::read);
    }

    void board_event(const BoardEvent& e) override {
        // The first event of a port creates its entry. The reference stays good while other ports
        // are added, as QMap doesn't move its nodes on insertion.
        Board& b = boards_[e.port];
        const QString& port = e.port;
        // std::visit has to find a handler for each alternative of the body, so a new kind of
        // event doesn't compile until it is given one here, even an empty one as for Answered.
        std::visit(
            Overloaded{
                [&](const Started&) { set_row(b, port + QStringLiteral(": connecting")); },
                [&](const Step& step) {
                    if (verbose_)
                        say(port + QStringLiteral(": ") + step_text(step));
                },
                [&](const Answered&) {},
                [&](const Connected& c) {
                    say(QStringLiteral("%1: connected, serial %2, flash %3")
                            .arg(port, c.serial.isEmpty() ? QStringLiteral("unknown") : c.serial,
                                 size_text(c.flash_size)));
                },
                // What happened to the link: no result of the command.
                [&](const FoundAtRate& f) {
                    say(QStringLiteral("%1: no answer at %2 baud; found the chip at %3 baud")
                            .arg(port)
                            .arg(f.tried_first)
                            .arg(f.baud));
                },
                [&](const RateNotRestored& r) {
                    complain(QStringLiteral(
                                 "%1: the chip stays at %2 baud, switching it back failed: %3")
                                 .arg(port)
                                 .arg(r.baud)
                                 .arg(r.error));
                },
                [&](const ImageStarted& i) {
                    // draw_bar() takes title and size from b.image, so the index has to be set
                    // before the first bar is drawn. Resetting percent makes that bar appear even
                    // if the previous image ended on the same figure, and restarting the clock
                    // keeps the rate to this image alone.
                    b.image = i.image;
                    b.percent = -1;
                    b.image_clock.start();
                    if (verbose_)
                        say(QStringLiteral("%1: %2 %3, %4")
                                .arg(port, command_verb(), image_title(i.image),
                                     size_text(image_size(i.image))));
                    draw_bar(port, b, 0);
                },
                [&](const ImageErased& i) {
                    const QString erased =
                        QStringLiteral("%1: %2 erased").arg(port, image_title(i.image));
                    if (verbose_)
                        say(erased);
                    // Takes the place of the bar until a Progress event brings a percentage other
                    // than the last one drawn.
                    set_row(b, erased);
                },
                [&](const Progress& p) { draw_bar(port, b, p.written + p.skipped); },
                [&](const ImageVerified& v) {
                    // Only a write has an outcome to tell, such as "unchanged, verified"; other
                    // commands just say "verified".
                    say(QStringLiteral("%1: %2 %3 %4")
                            .arg(port, image_title(v.image), size_text(image_size(v.image)),
                                 command_ == Command::write ? how_written(v.progress)
                                                            : QStringLiteral("verified")));
                    // An empty row takes the board out of the live area until a later event gives
                    // it a row again.
                    set_row(b, QString());
                },
                [&](const Stamped& s) {
                    say(QStringLiteral("%1: serial number %2").arg(port).arg(s.serial));
                },
                [&](const Retrying& r) {
                    // The bar belongs to the attempt that has just failed. Emptying the row first
                    // keeps redraw() from bringing it back under the error.
                    set_row(b, QString());
                    complain(QStringLiteral("%1: %2; retrying from the reset (attempt %3)")
                                 .arg(port, r.error)
                                 .arg(r.attempt));
                },
                [&](const Info& i) { print_info(port, i); },
                [&](const Options& o) { print_options(port, o); },
                [&](const Differences& d) {
                    print_differences(port, d);
                    // Kept although it is already printed: results_ holds one body a port, so this
                    // replaces whatever the port had before.
                    results_[port] = e.body;
                },
                [&](const SerialRead& r) {
                    say(QStringLiteral("%1: serial %2").arg(port, r.serial));
                    results_[port] = e.body;
                },
                [&](const VersionRead& v) {
                    say(QStringLiteral("%1: bootloader version %2").arg(port, hex32(v.version)));
                    results_[port] = e.body;
                },
                [&](const RegisterRead& r) {
                    say(QStringLiteral("%1: %2 = %3").arg(port, hex32(r.address), hex32(r.value)));
                    results_[port] = e.body;
                },
                [&](const OtpRead& r) {
                    // Without a file the bytes themselves are the output and are dumped here. With
                    // one, result_text() names the file instead, which is why the body is stored
                    // in both cases.
                    if (r.file.isEmpty())
                        say(hex_dump(port, r.address, r.data));
                    results_[port] = e.body;
                },
                // The board's result line says these.
                [&](const ReadDone&) { results_[port] = e.body; },
                [&](const OtpWritten&) { results_[port] = e.body; },
                [&](const Rebooted&) { results_[port] = e.body; },
                [&](const Jumped&) { results_[port] = e.body; },
                [&](const RegisterWritten&) { results_[port] = e.body; },
                [&](const Finished& f) {
                    // The live row goes before the result is printed, so that the line stands in
                    // the scrolled text and no bar for a finished board is drawn below it.
                    set_row(b, QString());
                    // result_text() looks up the body stored for this port, so the command's own
                    // result event has to arrive before Finished; otherwise the line lacks its
                    // details.
                    say(port + QStringLiteral(": ") + result_text(port, f));
                    if (f.application_started)
                        say(port + QStringLiteral(": started the application"));
                    complain_spooled(port, f);
                },
                [&](const Failed& f) {
                    set_row(b, QString());
                    complain(QStringLiteral("%1: %2").arg(port, f.error));
                    // The error comes first, then what it left behind in each image, then where
                    // the record went. All three use complain(), so they appear with --quiet too.
                    complain_images(port, f);
                    complain_spooled(port, f);
                },
                [&](const Empty& empty) {
                    // An empty socket has no images or record to account for, so the error line is
                    // all it gets.
                    set_row(b, QString());
                    complain(QStringLiteral("%1: %2").arg(port, empty.error));
                },
            },
            e.body);
    }

    // One line a port: its name, then what is known of it, so a name alone still reads as one.
    void ports(const QVector<PortIdentity>& ports) override {
        if (quiet_)
            return;
        for (const PortIdentity& p : ports) {
            QStringList known{p.name};
            if (!p.description.isEmpty())
                known << p.description;
            // Both ids are needed for the pair. They are padded to four hex digits: 0x12 and
            // 0xabcd print as "0012:abcd".
            if (p.vendor_id && p.product_id)
                known << QStringLiteral("%1:%2")
                             .arg(*p.vendor_id, 4, 16, QLatin1Char('0'))
                             .arg(*p.product_id, 4, 16, QLatin1Char('0'));
            if (!p.serial_number.isEmpty())
                known << QStringLiteral("usb-sn:") + p.serial_number;
            if (!p.location.isEmpty())
                known << QStringLiteral("usb-loc:") + p.location;
            console_.out << known.join(QStringLiteral("  ")) << QLatin1Char('\n');
        }
        console_.out.flush();
    }

    // Doesn't look at quiet_, as an error has to show in either case. The exit code isn't part of
    // the text.
    void run_failed(const QString& text, int) override {
        console_.err << QStringLiteral("kelvo-flash: ") << text << QLatin1Char('\n');
        console_.err.flush();
    }

    void summary(const QVector<BoardEvent>& ends, int code) override {
        // With a single board its own result line has said everything, so the table is for runs
        // started with more than one.
        if (quiet_ || !gang_)
            return;
        constexpr int COLUMNS = 6;
        // Held by column, not by row: rows[c][r] is the cell in column c of line r. This lets the
        // widths be taken column by column, and needs add() to be given exactly COLUMNS cells so
        // that the columns stay equally long.
        QStringList rows[COLUMNS];
        const auto add = [&rows](const QStringList& cells) {
            for (int c = 0; c < COLUMNS; ++c)
                rows[c] << cells[c];
        };
        add({QStringLiteral("port"), QStringLiteral("serial"), QStringLiteral("bytes written"),
             QStringLiteral("written / image"), QStringLiteral("time"), QStringLiteral("result")});
        // The size of all images together, against which the bytes sent are measured. It is 0 when
        // the command has no images, and the share then shows as "-" instead of dividing by zero.
        qint64 image_bytes = 0;
        for (const ImageSpan& s : images_)
            image_bytes += static_cast<qint64>(s.size);
        bool stamped = false;
        // Stands in for an event that carries no BoardEnd, so its cells show default values. It is
        // static because end_of() returns a reference to it.
        static const BoardEnd none;
        const auto end_of = [](const BoardEvent& event) -> const BoardEnd& {
            const BoardEnd* end = board_end(event);
            return end ? *end : none;
        };
        // A first pass over all boards, because one stamped board changes the serial cell of every
        // line: the others then show " #-" to keep the column uniform. A negative stamped_serial
        // means nothing was stamped; 0 is a real number.
        for (const BoardEvent& event : ends)
            stamped = stamped || end_of(event).stamped_serial >= 0;
        for (const BoardEvent& event : ends) {
            const BoardEnd& e = end_of(event);
            // The share is of bytes sent, so parts of an image that were skipped lower it: 3072
            // bytes sent for images of 4096 give "75.0 %". The last cell is OK, the empty socket,
            // or the error text of a failed board.
            add({event.port,
                 (e.serial.isEmpty() ? QStringLiteral("-") : e.serial) +
                     (stamped ? QStringLiteral(" #") + (e.stamped_serial >= 0
                                                            ? QString::number(e.stamped_serial)
                                                            : QStringLiteral("-"))
                              : QString()),
                 QString::number(e.bytes_sent),
                 image_bytes > 0
                     ? QStringLiteral("%1 %").arg(100.0 * static_cast<double>(e.bytes_sent) /
                                                      static_cast<double>(image_bytes),
                                                  0, 'f', 1)
                     : QStringLiteral("-"),
                 QStringLiteral("%1 s").arg(e.seconds, 0, 'f', 2),
                 event.is<Finished>() ? QStringLiteral("OK")
                 : event.is<Empty>()  ? QStringLiteral("empty (no board)")
                                      : e.error});
        }
        // The last column isn't measured or padded: it may hold a long error, and padding it would
        // only add spaces at the end of the line.
        int width[COLUMNS - 1] = {};
        for (int c = 0; c < COLUMNS - 1; ++c)
            for (const QString& cell : rows[c])
                width[c] = std::max(width[c], cell.size());
        for (int r = 0; r < rows[0].size(); ++r) {
            QString line;
            for (int c = 0; c < COLUMNS - 1; ++c)
                line += rows[c][r].leftJustified(width[c] + 2);
            console_.out << line << rows[COLUMNS - 1][r] << QLatin1Char('\n');
        }
        say_empty_sockets(ends, code);
        console_.out.flush();
    }

private:
    // Empty sockets are no failed boards, but a run with one is no plain success either.
    void say_empty_sockets(const QVector<BoardEvent>& ends, int code) {
        QStringList empty;
        int present = 0;
        for (const BoardEvent& e : ends)
            if (e.is<Empty>())
                empty << e.port;
            else
                ++present;
        if (empty.isEmpty())
            return;
        QString text = QStringLiteral("%1 of %2 sockets held no board: %3")
                           .arg(empty.size())
                           .arg(ends.size())
                           .arg(empty.join(QStringLiteral(", ")));
        // The explanation is given only when the empty socket decided the exit code. With another
        // code a board may have failed, and "every board present succeeded" would be false. No
        // board present at all gets its own wording.
        if (code == exit_code::EMPTY_SOCKET)
            text += present > 0
                        ? QStringLiteral("; every board present succeeded, exit code %1").arg(code)
                        : QStringLiteral("; nothing was done, exit code %1").arg(code);
        console_.out << text << QLatin1Char('\n');
    }

    QString image_title(int index) const {
        // Events count images from 0, people from 1: an index of 2 outside the list reads "image
        // 3". Inside the list, the name and address are used.
        if (index < 0 || index >= images_.size())
            return QStringLiteral("image %1").arg(index + 1);
        return QStringLiteral("%1 at %2")
            .arg(images_[index].name, format_address(images_[index].address));
    }
    qint64 image_size(int index) const {
        // An index outside the list counts as size 0, which covers the -1 a board has before its
        // first ImageStarted.
        return index >= 0 && index < images_.size() ? static_cast<qint64>(images_[index].size) : 0;
    }

    // "written and verified" for a whole write, as before; otherwise what the write did.
    static QString how_written(const ImageProgress& p) {
        // Without has_outcome the outcome field says nothing, so it must be tested before the
        // switch.
        if (!p.has_outcome)
            return QStringLiteral("written and verified");
        switch (p.outcome) {
        case WriteOutcome::fully_written:
            return QStringLiteral("written and verified");
        case WriteOutcome::unchanged:
            return QStringLiteral("unchanged, verified");
        case WriteOutcome::partly_written:
            // Here p.written is the part that was really sent, not the size of the image, which
            // the caller prints just before.
            return QStringLiteral("partly written (%1 sent), verified").arg(size_text(p.written));
        case WriteOutcome::rewritten:
            return QStringLiteral("rewritten after the guard, verified");
        }
        return {};
    }

    // Every image was in flash already: the write sent nothing.
    static bool all_unchanged(const BoardEnd& e) {
        // std::all_of is true for an empty list, so without this test a board with no image
        // progress would be reported as unchanged.
        return !e.images.isEmpty() &&
               std::all_of(e.images.begin(), e.images.end(), [](const ImageProgress& p) {
                   return p.has_outcome && p.outcome == WriteOutcome::unchanged;
               });
    }

    // What the plan does with each image: "write", "verify", "read".
    QString command_verb() const {
        switch (command_) {
        case Command::write:
            return QStringLiteral("write");
        case Command::verify:
            return QStringLiteral("verify");
        // Covers read, and any other command that starts an image.
        default:
            return QStringLiteral("read");
        }
    }

    QString step_text(const Step& step) const {
        // The text of one planned step for --verbose. Which fields of the step count depends on
        // its kind: reset and baud for connect, size and address for erase.
        switch (step.kind) {
        case Step::Kind::connect:
            return QStringLiteral("connect: reset %1, sync from %2 baud")
                .arg(step.reset)
                .arg(step.baud);
        case Step::Kind::rate:
            return QStringLiteral("rate: %1 baud").arg(step.baud);
        case Step::Kind::identify:
            return QStringLiteral("identify: serial number, bootloader and flash size");
        case Step::Kind::erase:
            return QStringLiteral("erase: %1 from %2")
                .arg(size_text(step.size), format_address(step.address));
        case Step::Kind::erase_all:
            return QStringLiteral("erase: the whole flash");
        case Step::Kind::command:
            return command_name(command_);
        case Step::Kind::finish:
            // What finish prints depends on how the chip is left: staying names the rate it
            // returns to, a reset names the reset used. A value outside these cases leaves both
            // switches and gives an empty text.
            switch (step.after) {
            case AfterRun::stay:
                return QStringLiteral("finish: back to %1 baud, port closed").arg(step.baud);
            case AfterRun::reboot:
                return QStringLiteral("finish: reboot into the application, port closed");
            case AfterRun::reset:
                return QStringLiteral("finish: reset %1, port closed").arg(step.reset);
            }
        }
        return {};
    }

    QString image_count() const {
        return images_.size() == 1 ? QStringLiteral("1 image")
                                   : QStringLiteral("%1 images").arg(images_.size());
    }

    // The board's last result of the kind `Result`, or null.
    template <class Result> const Result* result(const QString& port) const {
        const auto it = results_.find(port);
        // Null both when the port has no result and when its last one is of another kind, since
        // get_if checks the type held. Callers have to test the pointer.
        return it == results_.end() ? nullptr : std::get_if<Result>(&*it);
    }

    QString result_text(const QString& port, const Finished& e) const {
        // Picks the closing line by command. Commands whose details came in an event of their own
        // fetch it with result(), and the fallbacks keep the line printable when there is none.
        switch (command_) {
        case Command::write:
            // Tested first, because "written and verified" would be untrue of a run that found
            // each image in flash already. If one of several images was written, the general text
            // below applies.
            if (all_unchanged(e))
                return QStringLiteral("OK, %1 unchanged, %2 sent in %3 s")
                    .arg(image_count())
                    .arg(size_text(e.bytes_written))
                    .arg(e.seconds, 0, 'f', 2);
            return QStringLiteral("OK, %1 written and verified, %2 in %3 s")
                .arg(image_count())
                .arg(size_text(e.bytes_written))
                .arg(e.seconds, 0, 'f', 2);
        case Command::verify:
            return QStringLiteral("OK, %1 verified").arg(image_count());
        case Command::erase:
            return QStringLiteral("OK, erased");
        case Command::options_write:
            return QStringLiteral("OK, options written");
        case Command::read: {
            const ReadDone* read = result<ReadDone>(port);
            // A read has its target as the first image: its size, address and name come from
            // there, the format from ReadDone. value(0) gives an empty span if the list is empty,
            // where [0] would not be allowed.
            return QStringLiteral("OK, %1 read from %2 into %3 (%4) in %5 s")
                .arg(size_text(image_size(0)), format_address(images_.value(0).address),
                     images_.value(0).name, read ? read->format : QString())
                .arg(e.seconds, 0, 'f', 2);
        }
        case Command::otp_read: {
            const OtpRead* otp = result<OtpRead>(port);
            // Only a read into a file needs more than OK; without one the dump has been printed
            // already. The name that stands for standard output is spelled out.
            if (otp && !otp->file.isEmpty())
                return QStringLiteral("OK, %1 of OTP from %2 into %3")
                    .arg(size_text(otp->size), hex32(otp->address),
                         otp->file == standard_output_name() ? QStringLiteral("standard output")
                                                             : otp->file);
            return QStringLiteral("OK");
        }
        case Command::otp_write: {
            const OtpWritten* otp = result<OtpWritten>(port);
            return QStringLiteral("OK, %1 of OTP programmed at %2 and read back")
                .arg(size_text(otp ? otp->size : 0), otp ? hex32(otp->address) : QString());
        }
        case Command::reboot: {
            const Rebooted* reboot = result<Rebooted>(port);
            return QStringLiteral("OK, rebooted in mode %1")
                .arg(reboot ? QString::number(reboot->mode) : QString());
        }
        case Command::jump: {
            const Jumped* jump = result<Jumped>(port);
            return QStringLiteral("OK, running the code at %1")
                .arg(jump ? hex32(jump->address) : QString());
        }
        case Command::reg_write: {
            const RegisterWritten* reg = result<RegisterWritten>(port);
            return QStringLiteral("OK, %1 written at %2")
                .arg(reg ? hex32(reg->value) : QString(), reg ? hex32(reg->address) : QString());
        }
        default:
            return QStringLiteral("OK");
        }
    }

    void draw_bar(const QString& port, Board& b, qint64 written) {
        // Leaving here also skips the percent and clock work when nothing would be drawn.
        if (!live_)
            return;
        const qint64 size = image_size(b.image);
        const int percent = progress_percent(written, size);
        // Progress can arrive far more often than the figure changes. Drawing once a percent caps
        // it at about a hundred redraws an image, but also means time left and rate are refreshed
        // only at those steps.
        if (percent == b.percent)
            return;
        b.percent = percent;
        // Time since ImageStarted, so an erase reported after that event counts towards the rate.
        // Nanoseconds are divided by 1e9 to keep fractions of a second.
        const double seconds = static_cast<double>(b.image_clock.nsecsElapsed()) / 1e9;
        const ProgressRow bar = progress_row(port, image_title(b.image), written, size, seconds);
        // The full text is what set_row() compares to see a change; the parts are kept so that the
        // bar can be refitted to the terminal's width at each redraw.
        set_row(b, bar.full_text(), bar);
    }

    void print_info(const QString& port, const Info& i) {
        // A marker that occurs several times is filled in everywhere, so %1 puts the port before
        // each of the five lines. say() gets them as one text, and the live rows are redrawn once.
        say(QStringLiteral("%1: serial %2\n%1: bootloader version %3\n%1: flash %4 (configuration "
                           "register %5)\n%1: option0 %6\n%1: option1 %7")
                .arg(port, i.serial,
                     i.bootloader_version ? hex32(*i.bootloader_version)
                                          : QStringLiteral("unknown"),
                     size_text(i.flash_size), hex32(i.config_register), word_text(i.option0),
                     word_text(i.option1)));
    }

    void print_differences(const QString& port, const Differences& d) {
        // The list itself is the count, and from 16 entries on it is marked as the first 16, since
        // more may differ. One entry reads "1 address", sixteen "16 addresses (the first 16)".
        const int count = d.found.size();
        QStringList lines;
        lines << QStringLiteral("%1: %2 differs from flash at %3 %4%5")
                     .arg(port, image_title(d.image))
                     .arg(count)
                     .arg(count == 1 ? QStringLiteral("address") : QStringLiteral("addresses"))
                     .arg(count >= 16 ? QStringLiteral(" (the first 16)") : QString());
        lines << QStringLiteral("%1:   address     chip  image").arg(port);
        for (const ByteDifference& b : d.found)
            lines << QStringLiteral("%1:   %2  0x%3  0x%4")
                         .arg(port, hex32(b.address))
                         .arg(b.chip, 2, 16, QLatin1Char('0'))
                         .arg(b.image, 2, 16, QLatin1Char('0'));
        // Differences can arrive with no entry: the CRC said the image differs, yet the bytes read
        // back match. Saying so avoids a bare table heading.
        if (d.found.isEmpty())
            lines << QStringLiteral(
                         "%1:   (no byte differs on reading back: the chip's CRC and its "
                         "reads disagree)")
                         .arg(port);
        // A difference is an error, so it goes to standard error and shows with --quiet. Joining
        // the lines first keeps one board's table together.
        complain(lines.join(QLatin1Char('\n')));
    }

    // 16 bytes a line: the address, the bytes in hex, then as text where printable.
    static QString hex_dump(const QString& port, quint32 address, const QByteArray& data) {
        QStringList lines;
        // 20 bytes at 0x1000 make two lines, 0x1000 with 16 bytes and 0x1010 with 4. No data makes
        // no line and an empty text.
        for (int at = 0; at < data.size(); at += 16) {
            const QByteArray row = data.mid(at, 16);
            QString hex;
            QString text;
            for (const char c : row) {
                // The cast matters where char is signed: a byte of 0xFF would otherwise be -1 and
                // not print as "ff".
                hex += QStringLiteral("%1 ").arg(static_cast<quint8>(c), 2, 16, QLatin1Char('0'));
                // Bytes from 0x80 up become dots whether char is signed or not: as negatives they
                // fail the first test, as positives the second. 0x7F, a control character, is left
                // out too.
                text += c >= 0x20 && c < 0x7F ? QChar::fromLatin1(c) : QLatin1Char('.');
            }
            // A byte takes three characters, so a full line is 16 × 3 = 48. Padding a short last
            // line to that width keeps its text under the text above.
            lines << QStringLiteral("%1: %2  %3 %4")
                         .arg(port, format_address(address + static_cast<quint32>(at)),
                              hex.leftJustified(48), text);
        }
        return lines.join(QLatin1Char('\n'));
    }

    void print_options(const QString& port, const Options& o) {
        const QVector<OptionFieldValue> fields = option_field_values(o.option0, o.option1);
        QStringList lines;
        // Two passes over the same field list, one a word, so the fields stand under the word they
        // belong to.
        for (const int word : {0, 1}) {
            const QString name = word == 0 ? QStringLiteral("option0") : QStringLiteral("option1");
            lines << QStringLiteral("%1: %2 %3")
                         .arg(port, name, word_text(word == 0 ? o.option0 : o.option1));
            for (const OptionFieldValue& f : fields) {
                if (f.field->word != word)
                    continue;
                // A debug level is shown decoded when the byte stands for one. If it doesn't, the
                // raw byte is given, as in "none (byte 0x5a)". Other fields show their plain value
                // in hex.
                const QString value =
                    f.is_debug_level && !f.level
                        ? QStringLiteral("none (byte 0x%1)").arg(f.value, 0, 16)
                        : QStringLiteral("0x") +
                              QString::number(f.is_debug_level ? *f.level : f.value, 16);
                // Pads names to 18 characters to line up the values; a longer name is kept whole
                // and pushes its value to the right.
                lines << QStringLiteral("%1:   %2 %3")
                             .arg(port, f.field->name.leftJustified(18), value);
            }
        }
        say(lines.join(QLatin1Char('\n')));
    }

    void complain_spooled(const QString& port, const BoardEnd& e) {
        // Called for finished and failed boards alike, because where the record went doesn't
        // depend on the result. Any other record_place prints nothing.
        if (e.record_place == QLatin1String("spool"))
            complain(QStringLiteral("%1: record kept in the spool, the database is away (%2); "
                                    "kelvo-flash records --sync stores it")
                         .arg(port, e.spool_reason));
    }

    void complain_images(const QString& port, const BoardEnd& e) {
        // A read has one target, its first image, and leaves flash as it was, so it only tells how
        // many bytes arrived and that the output was not written. value(0) yields 0 bytes if the
        // board failed before any progress.
        if (command_ == Command::read && !images_.isEmpty()) {
            complain(QStringLiteral("%1: %2 of %3 read; %4 not written")
                         .arg(port)
                         .arg(e.images.value(0).written)
                         .arg(byte_count(image_size(0)))
                         .arg(images_[0].name));
            return;
        }
        // Beyond read, only a write can leave images in different states that need listing.
        if (command_ != Command::write || images_.isEmpty())
            return;
        QStringList done;
        QStringList partial;
        QStringList untouched;
        QStringList mismatched;
        QStringList erased;
        QStringList unknown;
        // Image i of the plan goes with progress i of the board. The shorter list sets the end, so
        // a board that failed before it had any progress entries lists nothing.
        for (int i = 0; i < images_.size() && i < e.images.size(); ++i) {
            const ImageProgress& p = e.images[i];
            switch (p.state) {
            case ImageState::verified:
                done << image_title(i);
                break;
            case ImageState::mismatch:
                mismatched << image_title(i);
                break;
            case ImageState::untouched:
                untouched << image_title(i);
                break;
            case ImageState::erased:
                erased << image_title(i);
                break;
            case ImageState::unknown:
                // An unknown state with a count strictly between 0 and the size was cut off
                // midway, and is better told as incomplete. For 4096 bytes, 512 written falls
                // through to partial, while 0 or 4096 stays unknown.
                if (p.written == 0 || p.written >= image_size(i)) {
                    unknown << image_title(i);
                    break;
                }
                [[fallthrough]];
            default:
                partial << QStringLiteral("%1 (%2 of %3 written, not verified)")
                               .arg(image_title(i))
                               .arg(p.written)
                               .arg(byte_count(image_size(i)));
            }
        }
        // One line a state, and none for a state without images. Each image is in exactly one
        // list, as every path through the switch adds it once.
        if (!done.isEmpty())
            complain(QStringLiteral("%1: written and verified: %2")
                         .arg(port, done.join(QStringLiteral(", "))));
        if (!mismatched.isEmpty())
            complain(QStringLiteral("%1: written, but the chip's CRC differs: %2")
                         .arg(port, mismatched.join(QStringLiteral(", "))));
        if (!partial.isEmpty())
            complain(QStringLiteral("%1: left incomplete: %2")
                         .arg(port, partial.join(QStringLiteral(", "))));
        if (!untouched.isEmpty())
            complain(QStringLiteral("%1: not written: %2")
                         .arg(port, untouched.join(QStringLiteral(", "))));
        if (!erased.isEmpty())
            complain(QStringLiteral("%1: erased, not written: %2")
                         .arg(port, erased.join(QStringLiteral(", "))));
        if (!unknown.isEmpty())
            complain(QStringLiteral("%1: content not known (an erase or write since the chip last "
                                    "showed it could have changed it): %2")
                         .arg(port, unknown.join(QStringLiteral(", "))));
    }

    // Live rows -----------------------------------------------------------------------------
    void set_row(Board& b, const QString& text, std::optional<ProgressRow> bar = std::nullopt) {
        // An unchanged row costs no output. Comparing the text is enough, because a bar is passed
        // together with its own full text.
        if (!live_ || b.row == text)
            return;
        b.row = text;
        // Replaced on every change, with nothing when the caller gives no bar. A bar left over
        // from before would otherwise win over the new text in fitted().
        b.bar = std::move(bar);
        redraw(QString());
    }
    // The width is asked for anew at each redraw, so a resized terminal is followed. Console may
    // have no way to tell it, and 0 is passed then. The leading :: is needed, as the plain name
    // would find this method.
    int live_room() const { return ::live_room(console_.columns ? console_.columns() : 0); }
    // A row has to stay on one terminal line: redraw() moves up one line for each row, and a
    // wrapped row would make that count too small.
    static QString fitted(const Board& b, int room) {
        return b.bar ? b.bar->fitted(room) : fit_status(b.row, room);
    }
    // A line of results: above the live rows, or plainly when there are none.
    void say(const QString& text) {
        if (quiet_)
            return;
        // Printing directly would put the text under the live rows and leave drawn_ out of step
        // with the screen, so redraw() writes it above them.
        if (live_) {
            redraw(text);
            return;
        }
        console_.out << text << QLatin1Char('\n');
        console_.out.flush();
    }
    void complain(const QString& text) {
        // The two streams are buffered separately, so the clearing has to be flushed before the
        // error is written. drawn_ is then 0 because the rows are gone; a stale count would send
        // the next redraw up into the error text.
        if (live_ && drawn_ > 0) {
            // Clear the live rows so the error is not drawn over; they come back below it.
            console_.out << QStringLiteral("\x1b[%1A\r\x1b[J").arg(drawn_);
            console_.out.flush();
            drawn_ = 0;
        }
        console_.err << text << QLatin1Char('\n');
        console_.err.flush();
        // Brings the live rows back beneath the error. Without live rows the error is simply a
        // line of its own.
        if (live_)
            redraw(QString());
    }
    // Rewrites the live area from its top: up over the rows drawn last time, then the new lines,
    // then the current rows. It ends with the cursor on the line below the last row, which is
    // where the next call expects it. An empty text just refreshes the rows.
    void redraw(const QString& above) {
        QString s;
        if (drawn_ > 0)
            s += QStringLiteral("\x1b[%1A").arg(drawn_);
        // Split because each line has to clear what it overwrites: the old row there may be longer
        // than the new text. These lines aren't counted in drawn_, so later redraws leave them to
        // scroll away.
        if (!above.isEmpty())
            for (const QString& line : above.split(QLatin1Char('\n')))
                s += QStringLiteral("\r\x1b[2K") + line + QLatin1Char('\n');
        drawn_ = 0;
        const int room = live_room();
        // QMap goes through its keys in order, so the boards keep their order by port name from
        // one redraw to the next, whichever reports first.
        for (const Board& b : boards_) {
            if (b.row.isEmpty())
                continue;
            s += QStringLiteral("\r\x1b[2K") + fitted(b, room) + QLatin1Char('\n');
            // Counted as the rows are written, so that boards with an empty row don't add to the
            // distance moved up next time.
            ++drawn_;
        }
        console_.out << s;
        console_.out.flush();
    }

    // Held by reference, so the console has to outlive the reporter.
    Console& console_;
    const bool quiet_;
    const bool verbose_;
    // A placeholder until begin() sets the real command.
    Command command_ = Command::help;
    // In the order of the plan: the image numbers in events and the progress lists of the boards
    // are indexes into it.
    SpanList images_;
    bool gang_ = false;
    bool live_ = false;
    QMap<QString, Board> boards_;
    QMap<QString, BoardEventBody> results_; // by port: the command's last result
    int drawn_ = 0;                         // live rows on screen under the cursor's row
};

} // namespace

// The class is local to this file, so this is the way to get one. The caller owns the reporter,
// and has to call begin() before passing on events.
std::unique_ptr<Reporter> make_text_reporter(Console& console, bool quiet, bool verbose) {
    return std::make_unique<TextReporter>(console, quiet, verbose);
}
