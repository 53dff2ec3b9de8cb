// One JSON object per line on standard output, flushed as it happens. The events and their
// fields are a stable interface, documented in the README; new fields may be added, none is
// renamed or removed.

#include "cli/reporter.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString kind_name(BoardEvent::Kind kind) {
    switch (kind) {
    case BoardEvent::Kind::started:
        return QStringLiteral("started");
    case BoardEvent::Kind::answered:
        return QStringLiteral("answered");
    case BoardEvent::Kind::empty:
        return QStringLiteral("empty");
    case BoardEvent::Kind::connected:
        return QStringLiteral("connected");
    case BoardEvent::Kind::image_started:
        return QStringLiteral("image_started");
    case BoardEvent::Kind::image_erased:
        return QStringLiteral("image_erased");
    case BoardEvent::Kind::progress:
        return QStringLiteral("progress");
    case BoardEvent::Kind::image_verified:
        return QStringLiteral("image_verified");
    case BoardEvent::Kind::stamped:
        return QStringLiteral("stamped");
    case BoardEvent::Kind::retrying:
        return QStringLiteral("retrying");
    case BoardEvent::Kind::info:
        return QStringLiteral("info");
    case BoardEvent::Kind::options:
        return QStringLiteral("options");
    case BoardEvent::Kind::reply:
        return QStringLiteral("reply"); // replaced by the name its data carries
    case BoardEvent::Kind::finished:
        return QStringLiteral("finished");
    case BoardEvent::Kind::failed:
        return QStringLiteral("failed");
    }
    return {};
}

class JsonReporter : public Reporter {
public:
    explicit JsonReporter(Console& console) : console_(console) {}

    void begin(Command command, const SpanList& images, int) override {
        command_ = command;
        images_ = images;
    }

    void board_event(const BoardEvent& e) override {
        QJsonObject o{{QStringLiteral("event"), kind_name(e.kind)},
                      {QStringLiteral("port"), e.port}};
        switch (e.kind) {
        case BoardEvent::Kind::started:
            o.insert(QStringLiteral("command"), command_name(command_));
            if (!images_.isEmpty()) {
                QJsonArray list;
                for (const ImageSpan& s : images_)
                    list.append(QJsonObject{{QStringLiteral("name"), s.name},
                                            {QStringLiteral("address"), format_address(s.address)},
                                            {QStringLiteral("size"), static_cast<qint64>(s.size)}});
                o.insert(QStringLiteral("images"), list);
            }
            break;
        case BoardEvent::Kind::connected:
            o.insert(QStringLiteral("serial"), e.serial);
            o.insert(QStringLiteral("flash_size"), static_cast<qint64>(e.flash_size));
            break;
        case BoardEvent::Kind::image_started:
        case BoardEvent::Kind::image_erased:
            add_image(o, e.image);
            break;
        case BoardEvent::Kind::image_verified:
            add_image(o, e.image);
            if (command_ == Command::write && e.image >= 0 && e.image < e.images.size())
                add_tally(o, e.images[e.image]);
            break;
        case BoardEvent::Kind::progress:
            if (!progress_moved(e))
                return;
            add_image(o, e.image);
            o.insert(done_key(), e.written);
            if (command_ == Command::write) {
                o.insert(QStringLiteral("skipped"), e.skipped);
                o.insert(QStringLiteral("compared"), e.compared);
            }
            break;
        case BoardEvent::Kind::reply:
            if (e.image >= 0)
                add_image(o, e.image);
            for (auto it = e.data.begin(); it != e.data.end(); ++it)
                o.insert(it.key(), it.value());
            break;
        case BoardEvent::Kind::stamped:
            o.insert(QStringLiteral("stamped_serial"), e.stamped_serial);
            break;
        case BoardEvent::Kind::retrying:
            o.insert(QStringLiteral("error"), e.error);
            o.insert(QStringLiteral("exit_code"), e.exit_code);
            o.insert(QStringLiteral("attempt"), e.attempt);
            break;
        case BoardEvent::Kind::info:
        case BoardEvent::Kind::options:
            for (auto it = e.data.begin(); it != e.data.end(); ++it)
                o.insert(it.key(), it.value());
            break;
        case BoardEvent::Kind::finished:
        case BoardEvent::Kind::failed:
            add_end(o, e);
            break;
        case BoardEvent::Kind::answered:
            break;
        case BoardEvent::Kind::empty:
            o.insert(QStringLiteral("seconds"), e.seconds);
            o.insert(QStringLiteral("exit_code"), e.exit_code);
            break;
        }
        print(o);
    }

    // "ports" keeps the names alone; "details" has every field, null where the system does not
    // know it.
    void ports(const QVector<PortIdentity>& ports) override {
        QStringList names;
        QJsonArray details;
        const auto text = [](const QString& t) {
            return t.isEmpty() ? QJsonValue() : QJsonValue(t);
        };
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

    void run_failed(const QString& text, int exit_code) override {
        print({{QStringLiteral("event"), QStringLiteral("failed")},
               {QStringLiteral("error"), text},
               {QStringLiteral("exit_code"), exit_code}});
    }

    void summary(const QVector<BoardEvent>& ends, int exit_code) override {
        QJsonArray boards;
        int empty = 0;
        for (const BoardEvent& e : ends) {
            const bool is_empty = e.kind == BoardEvent::Kind::empty;
            empty += is_empty ? 1 : 0;
            QJsonObject b{{QStringLiteral("port"), e.port},
                          {QStringLiteral("serial"), e.serial},
                          {QStringLiteral("bytes_written"), e.bytes_written},
                          {QStringLiteral("seconds"), e.seconds},
                          {QStringLiteral("result"), e.kind == BoardEvent::Kind::finished
                                                         ? QStringLiteral("OK")
                                                     : is_empty ? QStringLiteral("empty")
                                                                : e.error},
                          {QStringLiteral("exit_code"), e.exit_code},
                          {QStringLiteral("attempt"), e.attempt}};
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
    bool progress_moved(const BoardEvent& e) {
        if (e.image < 0 || e.image >= images_.size())
            return true;
        const qint64 size = static_cast<qint64>(images_[e.image].size);
        const qint64 done = e.written + e.skipped;
        const int percent = size > 0 ? static_cast<int>(done * 100 / size) : 100;
        const QString key = e.port + QLatin1Char('\n') + QString::number(e.image);
        const auto last = last_percent_.find(key);
        if (last != last_percent_.end() && *last == percent && done != size)
            return false;
        last_percent_.insert(key, percent);
        return true;
    }

    // What the bytes counted in progress and end events are: written, or for read, read.
    QString done_key() const {
        return command_ == Command::read ? QStringLiteral("read") : QStringLiteral("written");
    }

    void add_image(QJsonObject& o, int index) const {
        o.insert(QStringLiteral("image"), index);
        if (index < 0 || index >= images_.size())
            return;
        const ImageSpan& s = images_[index];
        o.insert(QStringLiteral("name"), s.name);
        o.insert(QStringLiteral("address"), format_address(s.address));
        o.insert(QStringLiteral("size"), static_cast<qint64>(s.size));
    }

    void add_end(QJsonObject& o, const BoardEvent& e) const {
        o.insert(QStringLiteral("serial"), e.serial);
        o.insert(QStringLiteral("bytes_written"), e.bytes_written);
        o.insert(QStringLiteral("seconds"), e.seconds);
        if (e.kind == BoardEvent::Kind::failed)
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
        for (int i = 0; i < images_.size() && i < e.images.size(); ++i) {
            QJsonObject image{{QStringLiteral("name"), images_[i].name},
                              {QStringLiteral("address"), format_address(images_[i].address)},
                              {QStringLiteral("size"), static_cast<qint64>(images_[i].size)},
                              {done_key(), e.images[i].written},
                              {QStringLiteral("state"), image_state_name(e.images[i].state)}};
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
        if (p.has_outcome)
            o.insert(QStringLiteral("write"), write_outcome_name(p.outcome));
    }

    void print(const QJsonObject& o) {
        console_.out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))
                     << QLatin1Char('\n');
        console_.out.flush();
    }

    Console& console_;
    Command command_ = Command::help;
    SpanList images_;
    QHash<QString, int> last_percent_; // by port and image
};

} // namespace

std::unique_ptr<Reporter> make_json_reporter(Console& console) {
    return std::make_unique<JsonReporter>(console);
}
