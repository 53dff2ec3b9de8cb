// Output for people. Results on standard output, errors on standard error; with --quiet only the
// errors. On a terminal, write and verify draw one live line per board, a progress bar of the
// image in hand with its bytes, rate and time left; finished images and results scroll above.
// A live line never reaches the terminal's last column, or it would wrap and the lines redrawn
// over it would land one row off; on a narrow terminal it sheds its bytes and rate, shortens its
// bar and the image's name, and at the last is cut.

#include "cli/reporter.h"
#include "firmware/output_file.h"

#include "cli/exit_codes.h"
#include "option_field_names.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMap>
#include <algorithm>
#include <optional>

namespace {

constexpr int BAR_WIDTH = 24;        // characters of a bar when the terminal has room
constexpr int MIN_BAR_WIDTH = 10;    // a narrow terminal's bar
constexpr int MIN_TITLE = 8;         // less of an image's name tells nothing
constexpr int ETA_AFTER_PERCENT = 3; // before that, the rate says too little to forecast by
constexpr int DEFAULT_COLUMNS = 80;  // a terminal that does not say its width
const QString ELLIPSIS = QStringLiteral("...");

// `text` in at most `room` characters: its end kept, its start replaced by "...". A path's end
// names the file.
QString keep_end(const QString& text, int room) {
    if (text.size() <= room)
        return text;
    if (room <= ELLIPSIS.size())
        return text.right(std::max(room, 0));
    return ELLIPSIS + text.right(room - ELLIPSIS.size());
}

// The parts of a live progress line, from the one that goes last on a narrow terminal.
struct BarLine {
    QString port;
    QString title; // the image's name and address
    int percent = 0;
    QString bytes; // "1024/2048 bytes"
    QString rate;  // "" until known
    QString left;  // "" until known

    // What a line shows: how wide a bar, which of the parts, how much of the image's name.
    struct Shape {
        int bar = BAR_WIDTH; // 0: none
        bool bytes = true;
        bool rate = true;
        QString title;
    };

    QString text(const Shape& shape) const {
        QString line = port + QStringLiteral(": ");
        if (!shape.title.isEmpty())
            line += shape.title + QLatin1Char(' ');
        if (shape.bar > 0) {
            const int filled = percent * shape.bar / 100;
            line += QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                    QString(shape.bar - filled, QLatin1Char('.')) + QStringLiteral("] ");
        }
        line += QStringLiteral("%1%").arg(percent, 3);
        if (shape.bytes)
            line += QLatin1Char(' ') + bytes;
        if (shape.rate && !rate.isEmpty())
            line += QLatin1Char(' ') + rate;
        if (!left.isEmpty())
            line += QLatin1Char(' ') + left + QStringLiteral(" left");
        return line;
    }

    // The most that fits in `room` characters. The shape is chosen for the line at its widest
    // (a rate and a time left of their longest), so the bar keeps its width from one percent to
    // the next instead of jumping as the figures come and go.
    QString fitted(int room) const {
        BarLine widest = *this;
        widest.rate = QStringLiteral("9999.9 KiB/s");
        widest.left = QStringLiteral("99:59");
        return text(widest.shape(room)).left(room);
    }

    Shape shape(int room) const {
        const auto fits = [this, room](const Shape& s) { return text(s).size() <= room; };
        Shape s;
        s.title = title;
        if (fits(s))
            return s;
        // Shed the bytes, then the rate, narrowing the bar down to its narrow width.
        s.bytes = false;
        for (const bool with_rate : {true, false}) {
            s.rate = with_rate;
            s.bar = BAR_WIDTH;
            s.bar = std::max(MIN_BAR_WIDTH, BAR_WIDTH - static_cast<int>(text(s).size() - room));
            if (fits(s))
                return s;
        }
        // Then the image's name gives up its start, down to nothing, and at the last the bar.
        s.bar = MIN_BAR_WIDTH;
        s.title.clear();
        const int bare = static_cast<int>(text(s).size());
        if (bare > room) {
            s.bar = 0;
            return s;
        }
        const int title_room = room - bare - 1;
        if (title_room >= MIN_TITLE)
            s.title = keep_end(title, title_room);
        return s;
    }
};

QString size_text(qint64 bytes) {
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString duration_text(double seconds) {
    const qint64 s = static_cast<qint64>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

struct Board {
    QString line;               // its live line, as it reads on a wide terminal
    std::optional<BarLine> bar; // when the live line is a progress bar: its parts
    int image = -1;             // the image in hand
    int percent = -1;
    QElapsedTimer image_clock;
};

class TextReporter : public Reporter {
public:
    TextReporter(Console& console, bool quiet) : console_(console), quiet_(quiet) {}

    void begin(Command command, const SpanList& images, int boards) override {
        command_ = command;
        images_ = images;
        gang_ = boards > 1;
        live_ =
            console_.terminal && !quiet_ &&
            (command == Command::write || command == Command::verify || command == Command::read);
    }

    void board_event(const BoardEvent& e) override {
        Board& b = boards_[e.port];
        switch (e.kind) {
        case BoardEvent::Kind::started:
            set_line(b, e.port + QStringLiteral(": connecting"));
            break;
        case BoardEvent::Kind::connected:
            say(QStringLiteral("%1: connected, serial %2, flash %3")
                    .arg(e.port, e.serial.isEmpty() ? QStringLiteral("unknown") : e.serial,
                         size_text(e.flash_size)));
            break;
        case BoardEvent::Kind::image_started:
            b.image = e.image;
            b.percent = -1;
            b.image_clock.start();
            draw_bar(e.port, b, 0);
            break;
        case BoardEvent::Kind::image_erased:
            set_line(b, QStringLiteral("%1: %2 erased").arg(e.port, image_title(e.image)));
            break;
        case BoardEvent::Kind::progress:
            draw_bar(e.port, b, e.written + e.skipped);
            break;
        case BoardEvent::Kind::image_verified:
            say(QStringLiteral("%1: %2 %3 %4")
                    .arg(e.port, image_title(e.image), size_text(image_size(e.image)),
                         command_ == Command::write ? how_written(e) : QStringLiteral("verified")));
            set_line(b, QString());
            break;
        case BoardEvent::Kind::stamped:
            say(QStringLiteral("%1: serial number %2").arg(e.port).arg(e.stamped_serial));
            break;
        case BoardEvent::Kind::retrying:
            set_line(b, QString());
            complain(QStringLiteral("%1: %2; retrying from the reset (attempt %3)")
                         .arg(e.port, e.error)
                         .arg(e.attempt));
            break;
        case BoardEvent::Kind::info:
            print_info(e);
            break;
        case BoardEvent::Kind::options:
            print_options(e);
            break;
        case BoardEvent::Kind::reply:
            print_reply(e);
            break;
        case BoardEvent::Kind::finished:
            set_line(b, QString());
            say(e.port + QStringLiteral(": ") + result_text(e));
            complain_spooled(e);
            break;
        case BoardEvent::Kind::failed:
            set_line(b, QString());
            complain(QStringLiteral("%1: %2").arg(e.port, e.error));
            complain_images(e);
            complain_spooled(e);
            break;
        case BoardEvent::Kind::answered:
            break;
        case BoardEvent::Kind::empty:
            set_line(b, QString());
            complain(QStringLiteral("%1: %2").arg(e.port, e.error));
            break;
        }
    }

    // One line a port: its name, then what is known of it, so a name alone still reads as one.
    void ports(const QVector<PortIdentity>& ports) override {
        if (quiet_)
            return;
        for (const PortIdentity& p : ports) {
            QStringList known{p.name};
            if (!p.description.isEmpty())
                known << p.description;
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

    void run_failed(const QString& text, int) override {
        console_.err << QStringLiteral("kelvo-flash: ") << text << QLatin1Char('\n');
        console_.err.flush();
    }

    void summary(const QVector<BoardEvent>& ends, int code) override {
        if (quiet_ || !gang_)
            return;
        constexpr int COLUMNS = 6;
        QStringList rows[COLUMNS];
        const auto add = [&rows](const QStringList& cells) {
            for (int c = 0; c < COLUMNS; ++c)
                rows[c] << cells[c];
        };
        add({QStringLiteral("port"), QStringLiteral("serial"), QStringLiteral("bytes written"),
             QStringLiteral("written / image"), QStringLiteral("time"), QStringLiteral("result")});
        qint64 image_bytes = 0;
        for (const ImageSpan& s : images_)
            image_bytes += static_cast<qint64>(s.size);
        bool stamped = false;
        for (const BoardEvent& e : ends)
            stamped = stamped || e.stamped_serial >= 0;
        for (const BoardEvent& e : ends)
            add({e.port,
                 (e.serial.isEmpty() ? QStringLiteral("-") : e.serial) +
                     (stamped ? QStringLiteral(" #") + (e.stamped_serial >= 0
                                                            ? QString::number(e.stamped_serial)
                                                            : QStringLiteral("-"))
                              : QString()),
                 QString::number(e.bytes_written),
                 image_bytes > 0
                     ? QStringLiteral("%1 %").arg(100.0 * static_cast<double>(e.bytes_written) /
                                                      static_cast<double>(image_bytes),
                                                  0, 'f', 1)
                     : QStringLiteral("-"),
                 QStringLiteral("%1 s").arg(e.seconds, 0, 'f', 2),
                 e.kind == BoardEvent::Kind::finished ? QStringLiteral("OK")
                 : e.kind == BoardEvent::Kind::empty  ? QStringLiteral("empty (no board)")
                                                      : e.error});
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
            if (e.kind == BoardEvent::Kind::empty)
                empty << e.port;
            else
                ++present;
        if (empty.isEmpty())
            return;
        QString text = QStringLiteral("%1 of %2 sockets held no board: %3")
                           .arg(empty.size())
                           .arg(ends.size())
                           .arg(empty.join(QStringLiteral(", ")));
        if (code == exit_code::EMPTY_SOCKET)
            text += present > 0
                        ? QStringLiteral("; every board present succeeded, exit code %1").arg(code)
                        : QStringLiteral("; nothing was done, exit code %1").arg(code);
        console_.out << text << QLatin1Char('\n');
    }

    QString image_title(int index) const {
        if (index < 0 || index >= images_.size())
            return QStringLiteral("image %1").arg(index + 1);
        return QStringLiteral("%1 at %2")
            .arg(images_[index].name, format_address(images_[index].address));
    }
    qint64 image_size(int index) const {
        return index >= 0 && index < images_.size() ? static_cast<qint64>(images_[index].size) : 0;
    }

    // "written and verified" for a whole write, as before; otherwise what the write did.
    static QString how_written(const BoardEvent& e) {
        if (e.image < 0 || e.image >= e.images.size() || !e.images[e.image].has_outcome)
            return QStringLiteral("written and verified");
        const ImageProgress& p = e.images[e.image];
        switch (p.outcome) {
        case WriteOutcome::fully_written:
            return QStringLiteral("written and verified");
        case WriteOutcome::unchanged:
            return QStringLiteral("unchanged, verified");
        case WriteOutcome::partly_written:
            return QStringLiteral("partly written (%1 sent), verified").arg(size_text(p.written));
        case WriteOutcome::rewritten:
            return QStringLiteral("rewritten after the guard, verified");
        }
        return {};
    }

    QString image_count() const {
        return images_.size() == 1 ? QStringLiteral("1 image")
                                   : QStringLiteral("%1 images").arg(images_.size());
    }

    QString result_text(const BoardEvent& e) const {
        switch (command_) {
        case Command::write:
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
        case Command::read:
            return QStringLiteral("OK, %1 read from %2 into %3 (%4) in %5 s")
                .arg(size_text(image_size(0)), format_address(images_.value(0).address),
                     images_.value(0).name, result_of(e, "format"))
                .arg(e.seconds, 0, 'f', 2);
        case Command::otp_read:
            if (!result_of(e, "file").isEmpty())
                return QStringLiteral("OK, %1 of OTP from %2 into %3")
                    .arg(size_text(result_of(e, "size").toLongLong()), result_of(e, "address"),
                         result_of(e, "file") == standard_output_name()
                             ? QStringLiteral("standard output")
                             : result_of(e, "file"));
            return QStringLiteral("OK");
        case Command::otp_write:
            return QStringLiteral("OK, %1 of OTP programmed at %2 and read back")
                .arg(size_text(result_of(e, "size").toLongLong()), result_of(e, "address"));
        case Command::reboot:
            return QStringLiteral("OK, rebooted in mode %1").arg(result_of(e, "mode"));
        case Command::jump:
            return QStringLiteral("OK, running the code at %1").arg(result_of(e, "address"));
        case Command::reg_write:
            return QStringLiteral("OK, %1 written at %2")
                .arg(result_of(e, "value"), result_of(e, "address"));
        default:
            return QStringLiteral("OK");
        }
    }

    void draw_bar(const QString& port, Board& b, qint64 written) {
        if (!live_)
            return;
        const qint64 size = image_size(b.image);
        const int percent = size > 0 ? static_cast<int>(written * 100 / size) : 100;
        if (percent == b.percent)
            return;
        b.percent = percent;
        BarLine bar;
        bar.port = port;
        bar.title = image_title(b.image);
        bar.percent = percent;
        bar.bytes = QStringLiteral("%1/%2 bytes").arg(written).arg(size);
        const double seconds = static_cast<double>(b.image_clock.nsecsElapsed()) / 1e9;
        if (written > 0 && seconds > 0) {
            const double per_second = static_cast<double>(written) / seconds;
            bar.rate = QStringLiteral("%1 KiB/s").arg(per_second / 1024, 0, 'f', 1);
            if (percent >= ETA_AFTER_PERCENT && written < size)
                bar.left = duration_text(static_cast<double>(size - written) / per_second);
        }
        set_line(b, bar.text(BarLine::Shape{BAR_WIDTH, true, true, bar.title}), bar);
    }

    void print_info(const BoardEvent& e) {
        const QJsonObject& d = e.data;
        const auto word = [](const QJsonValue& w) {
            return w.toObject().value(QStringLiteral("low")).toString() + QLatin1Char(' ') +
                   w.toObject().value(QStringLiteral("high")).toString();
        };
        const QJsonValue version = d.value(QStringLiteral("bootloader_version"));
        say(QStringLiteral("%1: serial %2\n%1: bootloader version %3\n%1: flash %4 (configuration "
                           "register %5)\n%1: option0 %6\n%1: option1 %7")
                .arg(e.port, d.value(QStringLiteral("serial")).toString(),
                     version.isNull() ? QStringLiteral("unknown") : version.toString(),
                     size_text(d.value(QStringLiteral("flash_size")).toVariant().toLongLong()),
                     d.value(QStringLiteral("config_register")).toString(),
                     word(d.value(QStringLiteral("option0"))),
                     word(d.value(QStringLiteral("option1")))));
    }

    void print_reply(const BoardEvent& e) {
        const QJsonObject& d = e.data;
        const auto text = [&d](const char* key) { return d.value(QLatin1String(key)).toString(); };
        const QString name = text("event");
        const auto number = [&d](const char* key) { return d.value(QLatin1String(key)).toInt(); };
        // What happened to the link: no result of the command.
        if (name == QLatin1String("found_at_rate")) {
            say(QStringLiteral("%1: no answer at %2 baud; found the chip at %3 baud")
                    .arg(e.port)
                    .arg(number("tried_first"))
                    .arg(number("baud")));
            return;
        }
        if (name == QLatin1String("rate_not_restored")) {
            complain(QStringLiteral("%1: the chip stays at %2 baud, switching it back failed: %3")
                         .arg(e.port)
                         .arg(number("baud"))
                         .arg(text("error")));
            return;
        }
        if (name == QLatin1String("serial")) {
            say(QStringLiteral("%1: serial %2").arg(e.port, text("serial")));
        } else if (name == QLatin1String("version")) {
            say(QStringLiteral("%1: bootloader version %2")
                    .arg(e.port, text("bootloader_version")));
        } else if (name == QLatin1String("register")) {
            say(QStringLiteral("%1: %2 = %3").arg(e.port, text("address"), text("value")));
        } else if (name == QLatin1String("otp") && d.contains(QStringLiteral("data"))) {
            say(hex_dump(e.port, static_cast<quint32>(text("address").toUInt(nullptr, 16)),
                         QByteArray::fromHex(text("data").toLatin1())));
        } else if (name == QLatin1String("differences")) {
            print_differences(e);
        }
        // read, otp to a file, otp_written, rebooted, jumped, register_written: the board's
        // result line says it.
        results_[e.port] = d;
    }

    void print_differences(const BoardEvent& e) {
        const QJsonArray list = e.data.value(QStringLiteral("differences")).toArray();
        QStringList lines;
        lines << QStringLiteral("%1: %2 differs from flash at %3 %4%5")
                     .arg(e.port, image_title(e.image))
                     .arg(list.size())
                     .arg(list.size() == 1 ? QStringLiteral("address")
                                           : QStringLiteral("addresses"))
                     .arg(list.size() >= 16 ? QStringLiteral(" (the first 16)") : QString());
        lines << QStringLiteral("%1:   address     chip  image").arg(e.port);
        for (const QJsonValue& v : list) {
            const QJsonObject d = v.toObject();
            lines << QStringLiteral("%1:   %2  0x%3  0x%4")
                         .arg(e.port, d.value(QStringLiteral("address")).toString())
                         .arg(d.value(QStringLiteral("chip")).toInt(), 2, 16, QLatin1Char('0'))
                         .arg(d.value(QStringLiteral("image")).toInt(), 2, 16, QLatin1Char('0'));
        }
        if (list.isEmpty())
            lines << QStringLiteral(
                         "%1:   (no byte differs on reading back: the chip's CRC and its "
                         "reads disagree)")
                         .arg(e.port);
        complain(lines.join(QLatin1Char('\n')));
    }

    // 16 bytes a line: the address, the bytes in hex, then as text where printable.
    static QString hex_dump(const QString& port, quint32 address, const QByteArray& data) {
        QStringList lines;
        for (int at = 0; at < data.size(); at += 16) {
            const QByteArray row = data.mid(at, 16);
            QString hex;
            QString text;
            for (const char c : row) {
                hex += QStringLiteral("%1 ").arg(static_cast<quint8>(c), 2, 16, QLatin1Char('0'));
                text += c >= 0x20 && c < 0x7F ? QChar::fromLatin1(c) : QLatin1Char('.');
            }
            lines << QStringLiteral("%1: %2  %3 %4")
                         .arg(port, format_address(address + static_cast<quint32>(at)),
                              hex.leftJustified(48), text);
        }
        return lines.join(QLatin1Char('\n'));
    }

    void print_options(const BoardEvent& e) {
        QStringList lines;
        for (const QString& name : {QStringLiteral("option0"), QStringLiteral("option1")}) {
            const QJsonObject w = e.data.value(name).toObject();
            lines << QStringLiteral("%1: %2 %3 %4")
                         .arg(e.port, name, w.value(QStringLiteral("low")).toString(),
                              w.value(QStringLiteral("high")).toString());
            const QJsonObject fields = w.value(QStringLiteral("fields")).toObject();
            for (const QString& key : ordered_keys(name, fields)) {
                const QJsonValue v = fields.value(key);
                const QString value =
                    v.isNull()
                        ? QStringLiteral("none (byte 0x%1)")
                              .arg(fields.value(QStringLiteral("debug_level_byte")).toInt(), 0, 16)
                        : QStringLiteral("0x") + QString::number(v.toVariant().toLongLong(), 16);
                lines << QStringLiteral("%1:   %2 %3").arg(e.port, key.leftJustified(18), value);
            }
        }
        say(lines.join(QLatin1Char('\n')));
    }

    // The fields in bit order, as the word's table lists them.
    static QStringList ordered_keys(const QString& word, const QJsonObject& fields);

    // A field of the board's last reply, as text.
    QString result_of(const BoardEvent& e, const char* key) const {
        const QJsonValue v = results_.value(e.port).value(QLatin1String(key));
        return v.isDouble() ? QString::number(v.toVariant().toLongLong()) : v.toString();
    }

    void complain_spooled(const BoardEvent& e) {
        if (e.record_place == QLatin1String("spool"))
            complain(QStringLiteral("%1: record kept in the spool, the database is away (%2); "
                                    "kelvo-flash records --sync stores it")
                         .arg(e.port, e.spool_reason));
    }

    void complain_images(const BoardEvent& e) {
        if (command_ == Command::read && !images_.isEmpty()) {
            complain(QStringLiteral("%1: %2 of %3 bytes read; %4 not written")
                         .arg(e.port)
                         .arg(e.images.value(0).written)
                         .arg(image_size(0))
                         .arg(images_[0].name));
            return;
        }
        if (command_ != Command::write || images_.isEmpty())
            return;
        QStringList done;
        QStringList partial;
        QStringList untouched;
        QStringList mismatched;
        QStringList erased;
        QStringList unknown;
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
                if (p.written == 0 || p.written >= image_size(i)) {
                    unknown << image_title(i);
                    break;
                }
                [[fallthrough]];
            default:
                partial << QStringLiteral("%1 (%2 of %3 bytes written, not verified)")
                               .arg(image_title(i))
                               .arg(p.written)
                               .arg(image_size(i));
            }
        }
        if (!done.isEmpty())
            complain(QStringLiteral("%1: written and verified: %2")
                         .arg(e.port, done.join(QStringLiteral(", "))));
        if (!mismatched.isEmpty())
            complain(QStringLiteral("%1: written, but the chip's CRC differs: %2")
                         .arg(e.port, mismatched.join(QStringLiteral(", "))));
        if (!partial.isEmpty())
            complain(QStringLiteral("%1: left incomplete: %2")
                         .arg(e.port, partial.join(QStringLiteral(", "))));
        if (!untouched.isEmpty())
            complain(QStringLiteral("%1: not written: %2")
                         .arg(e.port, untouched.join(QStringLiteral(", "))));
        if (!erased.isEmpty())
            complain(QStringLiteral("%1: erased, not written: %2")
                         .arg(e.port, erased.join(QStringLiteral(", "))));
        if (!unknown.isEmpty())
            complain(QStringLiteral("%1: content not known (an erase or write since the chip last "
                                    "showed it could have changed it): %2")
                         .arg(e.port, unknown.join(QStringLiteral(", "))));
    }

    // Live lines ----------------------------------------------------------------------------
    void set_line(Board& b, const QString& text, std::optional<BarLine> bar = std::nullopt) {
        if (!live_ || b.line == text)
            return;
        b.line = text;
        b.bar = std::move(bar);
        redraw(QString());
    }
    // Characters a live line may take: all but the terminal's last column.
    int live_room() const {
        const int columns = console_.columns ? console_.columns() : 0;
        return std::max(1, (columns > 0 ? columns : DEFAULT_COLUMNS) - 1);
    }
    static QString fitted(const Board& b, int room) {
        if (b.bar)
            return b.bar->fitted(room);
        if (b.line.size() <= room)
            return b.line;
        return room > ELLIPSIS.size() ? b.line.left(room - ELLIPSIS.size()) + ELLIPSIS
                                      : b.line.left(room);
    }
    // A line of results: above the live lines, or plainly when there are none.
    void say(const QString& text) {
        if (quiet_)
            return;
        if (live_) {
            redraw(text);
            return;
        }
        console_.out << text << QLatin1Char('\n');
        console_.out.flush();
    }
    void complain(const QString& text) {
        if (live_ && drawn_ > 0) {
            // Clear the live lines so the error is not drawn over; they come back below it.
            console_.out << QStringLiteral("\x1b[%1A\r\x1b[J").arg(drawn_);
            console_.out.flush();
            drawn_ = 0;
        }
        console_.err << text << QLatin1Char('\n');
        console_.err.flush();
        if (live_)
            redraw(QString());
    }
    void redraw(const QString& above) {
        QString s;
        if (drawn_ > 0)
            s += QStringLiteral("\x1b[%1A").arg(drawn_);
        if (!above.isEmpty())
            for (const QString& line : above.split(QLatin1Char('\n')))
                s += QStringLiteral("\r\x1b[2K") + line + QLatin1Char('\n');
        drawn_ = 0;
        const int room = live_room();
        for (const Board& b : boards_) {
            if (b.line.isEmpty())
                continue;
            s += QStringLiteral("\r\x1b[2K") + fitted(b, room) + QLatin1Char('\n');
            ++drawn_;
        }
        console_.out << s;
        console_.out.flush();
    }

    Console& console_;
    const bool quiet_;
    Command command_ = Command::help;
    SpanList images_;
    bool gang_ = false;
    bool live_ = false;
    QMap<QString, Board> boards_;
    QMap<QString, QJsonObject> results_; // by port: the last reply
    int drawn_ = 0;                      // live lines on screen under the cursor's row
};

QStringList TextReporter::ordered_keys(const QString& word, const QJsonObject& fields) {
    const int w = word == QLatin1String("option0") ? 0 : 1;
    QStringList out;
    for (const NamedOptionField& f : option_field_names())
        if (f.word == w && fields.contains(f.name))
            out << f.name;
    return out;
}

} // namespace

std::unique_ptr<Reporter> make_text_reporter(Console& console, bool quiet) {
    return std::make_unique<TextReporter>(console, quiet);
}
