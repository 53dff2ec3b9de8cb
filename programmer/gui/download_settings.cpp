#include "download_settings.h"

#include "whole_settings_file.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <utility>

namespace {

// A missing key gives an invalid QVariant, which fails both tests and reads as false. The text
// match is exact, so "1" or "True" is false too.
bool stored_true(const QVariant& value) {
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    // The INI format hands every stored value back as text.
    return value.userType() == QMetaType::QString && value.toString() == QLatin1String("true");
}

QString stored_text(const QVariant& value) {
    // An unquoted comma in a hand-edited file makes Qt read a list; give the text back whole.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    // A missing key ends here as an empty string.
    return value.toString();
}

} // namespace

DownloadSettings::DownloadSettings(QString path) : path_(std::move(path)) {}

QString DownloadSettings::check_key(int n) {
    return QStringLiteral("check_file%1").arg(n);
}
QString DownloadSettings::file_key(int n) {
    return QStringLiteral("text_file%1").arg(n);
}
QString DownloadSettings::address_key(int n) {
    return QStringLiteral("text_addr%1").arg(n);
}

QString DownloadSettings::full_write_key() {
    return QStringLiteral("full_write");
}

DownloadRows DownloadSettings::load() const {
    const QSettings settings(path_, QSettings::IniFormat);
    DownloadRows rows;
    for (int n = 1; n <= DOWNLOAD_ROW_COUNT; ++n) {
        // Keys count from 1 and the array from 0: check_file1 fills rows[0].
        DownloadRow& row = rows[static_cast<std::size_t>(n - 1)];
        row.checked = stored_true(settings.value(check_key(n)));
        row.file = stored_text(settings.value(file_key(n)));
        if (n > 1)
            row.address = stored_text(settings.value(address_key(n)));
    }
    return rows;
}

void DownloadSettings::save(const DownloadRows& rows) const {
    change_settings_file(path_, [&rows](QSettings& settings) {
        for (int n = 1; n <= DOWNLOAD_ROW_COUNT; ++n) {
            const DownloadRow& row = rows[static_cast<std::size_t>(n - 1)];
            settings.setValue(check_key(n), row.checked);
            settings.setValue(file_key(n), row.file);
            settings.setValue(address_key(n), row.address);
        }
    });
}

bool DownloadSettings::load_full_write() const {
    const QSettings settings(path_, QSettings::IniFormat);
    return stored_true(settings.value(full_write_key()));
}

void DownloadSettings::save_full_write(bool full) const {
    change_settings_file(
        path_, [full](QSettings& settings) { settings.setValue(full_write_key(), full); });
}

QString DownloadSettings::reset_key() {
    return QStringLiteral("reset");
}

QString DownloadSettings::load_reset_choice() const {
    const QSettings settings(path_, QSettings::IniFormat);
    return stored_text(settings.value(reset_key()));
}

void DownloadSettings::save_reset_choice(const QString& choice) const {
    QSettings settings(path_, QSettings::IniFormat);
    settings.setValue(reset_key(), choice);
    settings.sync();
}
