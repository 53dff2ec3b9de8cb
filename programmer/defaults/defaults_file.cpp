/*
 * Builds one map of default settings from a list of INI files, keeping with each value the file
 * and line it came from. QSettings parses the files but gives no line numbers, so a second
 * plain-text scan of the same file finds each key's line for error texts and origins. The list of
 * files runs from weakest to strongest, and the reader relies on that order because a later entry
 * replaces an earlier one. The first problem met ends the whole read with an exception, so a
 * caller never gets a partly filled map.
 */
#include "defaults/defaults_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

namespace {

const QString PROJECT_FILE = QStringLiteral("kelvo.ini");

// Where `key` ("port", or "section/port" for one inside a section) is set in `path`: the last
// line that sets it, as QSettings keeps the last. 0 when it can't be found again.
int line_of(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // "db/port" splits at index 2 into section "db" and name "port". A plain "port" gives -1, so
    // the section is empty and mid(0) keeps the whole key.
    const int slash = key.lastIndexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : key.left(slash);
    const QString name = key.mid(slash + 1);
    static const QRegularExpression section_line(QStringLiteral("^\\s*\\[(.*)\\]\\s*$"));
    QString current;
    int found = 0;
    int number = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++number;
        const QRegularExpressionMatch m = section_line.match(line);
        if (m.hasMatch()) {
            current = m.captured(1).trimmed();
            // QSettings reports keys under [General] without a section prefix, so the scan must
            // treat them as being outside any section or it would miss them.
            if (current.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                current.clear();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && current == section && line.left(eq).trimmed() == name)
            found = number;
    }
    return found;
}

QString text_of(const QVariant& value) {
    // An unquoted comma makes QSettings read a list: the value is the text as written.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QString where(const QString& path, int line) {
    return line > 0 ? QStringLiteral("%1:%2").arg(path).arg(line) : path;
}

} // namespace

QString DefaultSetting::origin() const {
    return where(file, line);
}

const QStringList& default_keys() {
    static const QStringList keys{QStringLiteral("port"),
                                  QStringLiteral("rate"),
                                  QStringLiteral("reset"),
                                  QStringLiteral("after"),
                                  QStringLiteral("database"),
                                  QStringLiteral("station"),
                                  QStringLiteral("product"),
                                  QStringLiteral("operator"),
                                  QStringLiteral("connect-timeout"),
                                  QStringLiteral("connect-attempts")};
    return keys;
}

QString user_defaults_file() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kelvo/kelvo-flash.ini");
}

QString project_defaults_file(const QString& from_dir) {
    QDir dir(QFileInfo(from_dir).absoluteFilePath());
    for (;;) {
        const QString candidate = dir.filePath(PROJECT_FILE);
        // A directory named kelvo.ini doesn't count, and the search goes on above it.
        if (QFileInfo(candidate).isFile())
            return candidate;
        // cdUp() fails at the root, which is what ends the loop.
        if (!dir.cdUp())
            return {};
    }
}

QStringList defaults_files() {
    QStringList files{user_defaults_file()};
    const QString project = project_defaults_file(QDir::currentPath());
    if (!project.isEmpty())
        files << project;
    return files;
}

QMap<QString, DefaultSetting> read_defaults(const QStringList& files, const DefaultCheck& check) {
    QMap<QString, DefaultSetting> values;
    for (const QString& path : files) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (!info.isFile() || !info.isReadable())
            throw DefaultsError(QStringLiteral("%1: can't be read").arg(path));
        const QSettings settings(path, QSettings::IniFormat);
        if (settings.status() == QSettings::FormatError)
            throw DefaultsError(
                QStringLiteral("%1: not a settings file (key = value lines)").arg(path));
        if (settings.status() != QSettings::NoError)
            throw DefaultsError(QStringLiteral("%1: can't be read").arg(path));
        QStringList keys = settings.allKeys();
        // Report problems in the order a reader meets them.
        std::sort(keys.begin(), keys.end(), [&path](const QString& a, const QString& b) {
            return line_of(path, a) < line_of(path, b);
        });
        for (const QString& key : keys) {
            const int line = line_of(path, key);
            // Must come before the unknown-key test, which would otherwise catch such a key with a
            // less helpful text. The message names the key but not its value.
            if (key.contains(QLatin1String("password"), Qt::CaseInsensitive))
                throw DefaultsError(
                    QStringLiteral("%1: key '%2': a password is never read from a settings "
                                   "file; PostgreSQL takes it from ~/.pgpass or PGPASSWORD")
                        .arg(where(path, line), key));
            // Keys inside a section arrive as "section/port" and match nothing in the list, so
            // they are refused here too.
            if (!default_keys().contains(key))
                throw DefaultsError(
                    QStringLiteral("%1: unknown key '%2' (known: %3)")
                        .arg(where(path, line), key, default_keys().join(QStringLiteral(", "))));
            const QString value = text_of(settings.value(key)).trimmed();
            try {
                // Thrown inside the try so that the catch below adds the place and key, as it does
                // for a failed check.
                if (value.isEmpty())
                    throw std::runtime_error("no value");
                // An empty check accepts any non-empty value; calling it would throw
                // std::bad_function_call and be reported as a bad value.
                if (check)
                    check(key, value);
            } catch (const std::exception& e) {
                throw DefaultsError(
                    QStringLiteral("%1: key '%2': %3")
                        .arg(where(path, line), key, QString::fromStdString(e.what())));
            }
            values[key] = {value, path, line};
        }
    }
    return values;
}
