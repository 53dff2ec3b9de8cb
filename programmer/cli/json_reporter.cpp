// One JSON object per line on standard output, flushed as it happens. The events and their
// fields are a stable interface, documented in the README; new fields may be added, none is
// renamed or removed.

#include "cli/option_field_values.h"
#include "cli/reporter.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace board_events;

namespace {

// Every 32-bit value goes out as text in the notation of format_address, so registers, option
// words and addresses all read alike.
QString hex32(quint32 value) {
    return format_address(value);
}

QJsonObject word_json(const OptionBytes& word) {
    return {{QStringLiteral("low"), hex32(word.low)}, {QStringLiteral("high"), hex32(word.high)}};
}

// Both words with every field by name. debug_level is given as the level when the byte is one,
// and as null otherwise, beside the byte itself.
QJsonObject options_json(const OptionBytes& option0, const OptionBytes& option1) {
    // Indexed by the word a field belongs to, so field->word has to be 0 or 1 for every entry of
    // the field table.
    QJsonObject fields[2];
    for (const OptionFieldValue& f : option_field_values(option0, option1)) {
        QJsonObject& word = fields[f.field->word];
        if (f.is_debug_level) {
            // A default QJsonValue is JSON null, so the debug_level key is present even when the
            // byte stands for no level.
            word.insert(f.field->name, f.level ? QJsonValue(*f.level) : QJsonValue());
            word.insert(QStringLiteral("debug_level_byte"), static_cast<int>(f.value));
            continue;
        }
        // QJsonValue has no constructor for quint32. Widening to qint64 keeps a field of
        // 0x80000000 or more positive, where int would make it negative.
        word.insert(f.field->name, static_cast<qint64>(f.value));
    }
    QJsonObject w0 = word_json(option0);
    w0.insert(QStringLiteral("fields"), fields[0]);
    QJsonObject w1 = word_json(option1);
    w1.insert(QStringLiteral("fields"), fields[1]);
    return {{QStringLiteral("option0"), w0}, {QStringLiteral("option1"), w1}};
}

// insert() replaces a key that is already there, so the fields passed in must not be named "port"
// or "event", which board_event has set by then.
void insert_all(QJsonObject& o, const QJsonObject& fields) {
    for (auto it = fields.begin(); it != fields.end(); ++it)
        o.insert(it.key(), it.value());
}

// Turns each reporter call into at most one line. begin() stores the command and the images; later
// events carry only an image index, and the stored list supplies the name, address and size for
// it. The command decides which byte counts are shown and what they are called.
class JsonReporter : public Reporter {
public:
    explicit JsonReporter(Console& console) : console_(console) {}

    // Has to come before the first board event. Until then command_ is help and images_ is empty,
    // so image events would carry a bare index and no tally. ports() and run_failed() use neither
    // and work without it.
    void begin(Command command, const SpanList& images, int) override {
        command_ = command;
        images_ = images;
    }

    // Takes no lock although it changes last_percent_ and writes to the shared stream: run_boards
    // calls it with the BoardJob::event_order() mutex held, and another caller has to serialise
    // its calls too.
    void board_event(const BoardEvent& e) override {
        if (e.is<Step>())
            return; // the events themselves say each step
        // progress_moved also records the percent it lets through, so it is asked once per event,
        // and only when a true answer leads to a printed line.
        if (const auto* progress = e.as<Progress>(); progress && !progress_moved(e.port, *progress))
            return;
        // QJsonObject keeps its keys sorted, so the order of the inserts below has no effect on
        // the order of the fields in the line.
        QJsonObject o{{QStringLiteral("port"), e.port}};
        const auto named = [&o](const char* event) {
            o.insert(QStringLiteral("event"), QLatin1String(event));
        };
        // std::visit needs a handler for every alternative of the body, which is why Step has an
        // empty one although it returned above. A new event type has to be given a handler here
        // before this compiles.
        std::visit(
            Overloaded{
                [&](const Started&) {
                    named("started");
                    o.insert(QStringLiteral("command"), command_name(command_));
                    // The key is left out, not given as an empty array, when the command has no
                    // images.
                    if (!images_.isEmpty()) {
                        QJsonArray list;
                        for (const ImageSpan& s : images_)
                            list.append(
                                QJsonObject{{QStringLiteral("name"), s.name},
                                            {QStringLiteral("address"), format_address(s.address)},
                                            {QStringLiteral("size"), static_cast<qint64>(s.size)}});
                        o.insert(QStringLiteral("images"), list);
                    }
                },
                [&](const Step&) {},
                [&](const Answered&) { named("answered"); },
                [&](const Connected& c) {
                    named("connected");
                    o.insert(QStringLiteral("serial"), c.serial);
                    o.insert(QStringLiteral("flash_size"), static_cast<qint64>(c.flash_size));
                },
                [&](const FoundAtRate& f) {
                    named("found_at_rate");
                    o.insert(QStringLiteral("baud"), f.baud);
                    o.insert(QStringLiteral("tried_first"), f.tried_first);
                },
                [&](const ImageStarted& i) {
                    named("image_started");
                    add_image(o, i.image);
                },
                [&](const ImageErased& i) {
                    named("image_erased");
                    add_image(o, i.image);
                },
                [&](const Progress& p) {
                    named("progress");
                    add_image(o, p.image);
                    // The count in p.written is named by done_key(), so a read reports the same
                    // number under "read".
                    o.insert(done_key(), p.written);
                    if (command_ == Command::write) {
                        o.insert(QStringLiteral("skipped"), p.skipped);
                        o.insert(QStringLiteral("compared"), p.compared);
                    }
                },
                [&](const ImageVerified& v) {
                    named("image_verified");
                    add_image(o, v.image);
                    if (command_ == Command::write)
                        add_tally(o, v.progress);
                },
                [&](const Stamped& s) {
                    named("stamped");
                    // Kept apart from "serial", the key the connected event uses, because the end
                    // events carry both numbers side by side.
                    o.insert(QStringLiteral("stamped_serial"), s.serial);
                },
                [&](const Retrying& r) {
                    named("retrying");
                    o.insert(QStringLiteral("error"), r.error);
                    o.insert(QStringLiteral("exit_code"), r.exit_code);
                    o.insert(QStringLiteral("attempt"), r.attempt);
                },
                [&](const Info& i) {
                    named("info");
                    o.insert(QStringLiteral("serial"), i.serial);
                    // Null when the version is not known; the key itself is always present.
                    o.insert(QStringLiteral("bootloader_version"),
                             i.bootloader_version ? QJsonValue(hex32(*i.bootloader_version))
                                                  : QJsonValue());
                    o.insert(QStringLiteral("config_register"), hex32(i.config_register));
                    o.insert(QStringLiteral("flash_size"), static_cast<qint64>(i.flash_size));
                    o.insert(QStringLiteral("option0"), word_json(i.option0));
                    o.insert(QStringLiteral("option1"), word_json(i.option1));
                },
                [&](const Options& w) {
                    named("options");
                    insert_all(o, options_json(w.option0, w.option1));
                },
                [&](const Differences& d) {
                    named("differences");
                    add_image(o, d.image);
                    QJsonArray list;
                    // Inside an entry "image" is the image's side of the comparison at that
                    // address, next to the chip's. The "image" beside "differences" is the index
                    // that add_image wrote.
                    for (const ByteDifference& b : d.found)
                        list.append(QJsonObject{{QStringLiteral("address"), hex32(b.address)},
                                                {QStringLiteral("chip"), b.chip},
                                                {QStringLiteral("image"), b.image}});
                    o.insert(QStringLiteral("differences"), list);
                },
                [&](const ReadDone& r) {
                    named("read");
                    o.insert(QStringLiteral("address"), hex32(r.address));
                    o.insert(QStringLiteral("size"), static_cast<qint64>(r.size));
                    o.insert(QStringLiteral("file"), r.file);
                    o.insert(QStringLiteral("format"), r.format);
                },
                [&](const OtpRead& r) {
                    named("otp");
                    o.insert(QStringLiteral("address"), hex32(r.address));
                    o.insert(QStringLiteral("size"), static_cast<qint64>(r.size));
                    // Exactly one of the two keys appears: the bytes themselves as hex when no
                    // file took them, otherwise the name of the file.
                    if (r.file.isEmpty())
                        o.insert(QStringLiteral("data"), QString::fromLatin1(r.data.toHex()));
                    else
                        o.insert(QStringLiteral("file"), r.file);
                },
                [&](const OtpWritten& w) {
                    named("otp_written");
                    o.insert(QStringLiteral("address"), hex32(w.address));
                    o.insert(QStringLiteral("size"), w.size);
                },
                [&](const SerialRead& r) {
                    named("serial");
                    o.insert(QStringLiteral("serial"), r.serial);
                    // The raw bytes as two hex digits each, which keeps values that the text form
                    // may not show.
                    o.insert(QStringLiteral("serial_hex"), QString::fromLatin1(r.raw.toHex()));
                },
                [&](const VersionRead& v) {
                    named("version");
                    o.insert(QStringLiteral("bootloader_version"), hex32(v.version));
                },
                [&](const Rebooted& r) {
                    named("rebooted");
                    o.insert(QStringLiteral("mode"), r.mode);
                },
                [&](const Jumped& j) {
                    named("jumped");
                    o.insert(QStringLiteral("address"), hex32(j.address));
                },
                [&](const RegisterRead& r) {
                    named("register");
                    o.insert(QStringLiteral("address"), hex32(r.address));
                    o.insert(QStringLiteral("value"), hex32(r.value));
                },
                [&](const RegisterWritten& r) {
                    named("register_written");
                    o.insert(QStringLiteral("address"), hex32(r.address));
                    o.insert(QStringLiteral("value"), hex32(r.value));
                },
                [&](const RateNotRestored& r) {
                    named("rate_not_restored");
                    o.insert(QStringLiteral("baud"), r.baud);
                    o.insert(QStringLiteral("error"), r.error);
                },
                [&](const Finished& f) {
                    named("finished");
                    // Finished and Failed share the BoardEnd fields; the flag only decides whether
                    // "error" is included.
                    add_end(o, f, false);
                },
                [&](const Failed& f) {
                    named("failed");
                    add_end(o, f, true);
                },
                [&](const Empty& empty) {
                    named("empty");
                    o.insert(QStringLiteral("seconds"), empty.seconds);
                    o.insert(QStringLiteral("exit_code"), empty.exit_code);
                },
            },
            e.body);
        print(o);
    }

    // "ports" keeps the names alone; "details" has every field, null where the system does not
    // know it.
    void ports(const QVector<PortIdentity>& ports) override {
        QStringList names;
        QJsonArray details;
        // An empty string counts as not known and becomes null, so a reader has one test for a
        // missing field.
        const auto text = [](const QString& t) {
            return t.isEmpty() ? QJsonValue() : QJsonValue(t);
        };
        // Four lower-case hex digits, zero-padded and without a prefix: 0x483 gives "0483". An id
        // of 0 is still a value and gives "0000"; only an unset optional gives null.
        const auto id = [](const std::optional<quint16>& v) {
            return v ? QJsonValue(QStringLiteral("%1").arg(*v, 4, 16, QLatin1Char('0')))
                     : QJsonValue();
        };
        for (const PortIdentity& p : ports) {
            names << p.name;
            details.append(QJsonObject{{QStringLiteral("name"), p.name},
                                       {QStringLiteral("description"), text(p.description)},
                                       {QStringLiteral("manufacturer"), text(p.manufacturer)},
                                       {QStringLiteral("vendor_id"), id(p.vendor_id)},
                                       {QStringLiteral("product_id"), id(p.product_id)},
                                       {QStringLiteral("serial_number"), text(p.serial_number)},
                                       {QStringLiteral("location"), text(p.location)}});
        }
        print({{QStringLiteral("event"), QStringLiteral("ports")},
               {QStringLiteral("ports"), QJsonArray::fromStringList(names)},
               {QStringLiteral("details"), details}});
    }

    // Uses the same event name as the failure of one board. The absence of "port" tells a reader
    // that the run as a whole failed.
    void run_failed(const QString& text, int exit_code) override {
        print({{QStringLiteral("event"), QStringLiteral("failed")},
               {QStringLiteral("error"), text},
               {QStringLiteral("exit_code"), exit_code}});
    }

    // Expects one event per board; run_boards fills its list by port index, so the boards come out
    // in the order the ports were given, whichever finished first.
    void summary(const QVector<BoardEvent>& ends, int exit_code) override {
        QJsonArray boards;
        int empty = 0;
        for (const BoardEvent& event : ends) {
            const bool is_empty = event.is<Empty>();
            empty += is_empty ? 1 : 0;
            // Stands in when board_end gives null, so every board has the same keys, filled with
            // the defaults of BoardEnd. It is static so that the reference e can bind to it
            // without building one for each board.
            static const BoardEnd none;
            const BoardEnd* end = board_end(event);
            const BoardEnd& e = end ? *end : none;
            QJsonObject b{{QStringLiteral("port"), event.port},
                          {QStringLiteral("serial"), e.serial},
                          {QStringLiteral("bytes_written"), e.bytes_written},
                          {QStringLiteral("seconds"), e.seconds},
                          {QStringLiteral("result"), event.is<Finished>() ? QStringLiteral("OK")
                                                     : is_empty           ? QStringLiteral("empty")
                                                                          : e.error},
                          {QStringLiteral("exit_code"), e.exit_code},
                          {QStringLiteral("attempt"), e.attempt}};
            // A negative number means that no serial was stamped, and the key is then left out.
            // Zero is reported.
            if (e.stamped_serial >= 0)
                b.insert(QStringLiteral("stamped_serial"), e.stamped_serial);
            boards.append(b);
        }
        print({{QStringLiteral("event"), QStringLiteral("summary")},
               {QStringLiteral("boards"), boards},
               {QStringLiteral("empty_sockets"), empty},
               {QStringLiteral("exit_code"), exit_code}});
    }

private:
    // One progress line per whole percent of an image, and its last chunk: a 256 KiB image would
    // otherwise give 512 lines.
    bool progress_moved(const QString& port, const Progress& e) {
        // Without a known size there is no percent to compare, so such an event is always printed
        // and nothing is recorded for it.
        if (e.image < 0 || e.image >= images_.size())
            return true;
        const qint64 size = static_cast<qint64>(images_[e.image].size);
        // Skipped bytes count as done, so an image that is largely left alone still advances to
        // 100 percent.
        const qint64 done = e.written + e.skipped;
        // With 512-byte chunks of 262144, the first five give 0 and the sixth gives 3072 * 100 /
        // 262144 = 1, so chunks two to five print nothing. The product is taken in 64 bits because
        // 32 would overflow above about 20 MiB. An empty image counts as 100 percent, which avoids
        // a division by zero.
        const int percent = size > 0 ? static_cast<int>(done * 100 / size) : 100;
        // The separator keeps pairs apart: port "p1" with image 12 and port "p11" with image 2
        // would otherwise share the key "p112".
        const QString key = port + QLatin1Char('\n') + QString::number(e.image);
        const auto last = last_percent_.find(key);
        // Tests for equality, not for growth, so a count that starts again from a lower percent is
        // reported. The done != size test lets a completed image through even when 100 was the
        // last percent recorded, as when a one-chunk image is written a second time.
        if (last != last_percent_.end() && *last == percent && done != size)
            return false;
        last_percent_.insert(key, percent);
        return true;
    }

    // What the bytes counted in progress and end events are: written, or for read, read.
    QString done_key() const {
        return command_ == Command::read ? QStringLiteral("read") : QStringLiteral("written");
    }

    // The index is written even when it lies outside the list; name, address and size are then
    // left out.
    void add_image(QJsonObject& o, int index) const {
        o.insert(QStringLiteral("image"), index);
        if (index < 0 || index >= images_.size())
            return;
        const ImageSpan& s = images_[index];
        o.insert(QStringLiteral("name"), s.name);
        o.insert(QStringLiteral("address"), format_address(s.address));
        o.insert(QStringLiteral("size"), static_cast<qint64>(s.size));
    }

    void add_end(QJsonObject& o, const BoardEnd& e, bool failed) const {
        o.insert(QStringLiteral("serial"), e.serial);
        o.insert(QStringLiteral("bytes_written"), e.bytes_written);
        o.insert(QStringLiteral("seconds"), e.seconds);
        if (failed)
            o.insert(QStringLiteral("error"), e.error);
        o.insert(QStringLiteral("exit_code"), e.exit_code);
        o.insert(QStringLiteral("attempt"), e.attempt);
        if (e.stamped_serial >= 0)
            o.insert(QStringLiteral("stamped_serial"), e.stamped_serial);
        if (!e.record_place.isEmpty())
            o.insert(QStringLiteral("record"), e.record_place);
        if (!e.spool_reason.isEmpty())
            o.insert(QStringLiteral("spool_reason"), e.spool_reason);
        if (images_.isEmpty())
            return;
        QJsonArray list;
        // Stops at the shorter list, so a board that ended with fewer image states than there are
        // images lists only those it has, possibly none.
        for (int i = 0; i < images_.size() && i < e.images.size(); ++i) {
            QJsonObject image{{QStringLiteral("name"), images_[i].name},
                              {QStringLiteral("address"), format_address(images_[i].address)},
                              {QStringLiteral("size"), static_cast<qint64>(images_[i].size)},
                              {done_key(), e.images[i].written},
                              {QStringLiteral("state"), image_state_name(e.images[i].state)}};
            // The tally sets "written" again. For a write done_key() is that same key and the
            // value is the same, so it replaces the entry and adds no second one.
            if (command_ == Command::write)
                add_tally(image, e.images[i]);
            list.append(image);
        }
        o.insert(QStringLiteral("images"), list);
    }

    // How a write went about an image: what it compared and left alone, and, once verified, how
    // the image came to be in flash.
    static void add_tally(QJsonObject& o, const ImageProgress& p) {
        o.insert(QStringLiteral("written"), p.written);
        o.insert(QStringLiteral("skipped"), p.skipped);
        o.insert(QStringLiteral("compared"), p.compared);
        // Before there is an outcome the "write" key is missing, so its presence tells that
        // p.outcome holds a real value.
        if (p.has_outcome)
            o.insert(QStringLiteral("write"), write_outcome_name(p.outcome));
    }

    void print(const QJsonObject& o) {
        // Compact output has no line breaks, and any inside a string are escaped, so the newline
        // added here is the only one and ends the object.
        console_.out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))
                     << QLatin1Char('\n');
        // Without this, lines would sit in the stream's buffer and a program reading a pipe would
        // see them late.
        console_.out.flush();
    }

    // Held by reference, so the console has to outlive every call made here. Its out stream may be
    // standard error, as run_kelvo_flash arranges when standard output carries the bytes read.
    Console& console_;
    Command command_ = Command::help;
    // Image indexes in events point into this list. For a read, run_boards passes a single entry,
    // the range being read.
    SpanList images_;
    QHash<QString, int> last_percent_; // by port and image
};

} // namespace

// The caller owns the reporter but keeps ownership of the console.
std::unique_ptr<Reporter> make_json_reporter(Console& console) {
    return std::make_unique<JsonReporter>(console);
}
