#pragma once
// The settings gateway: the download rows and the write setting kept between runs in an INI file
// ("config.ini" in the working directory). Every key of the file is named here and nowhere else.

#include "download_list.h"

#include <QString>

class DownloadSettings {
public:
    explicit DownloadSettings(QString path = QStringLiteral("config.ini"));

    // The six rows as stored. A missing or unreadable file reads as every key missing: rows
    // unchecked and empty. A row counts as checked only for a stored true. Row 1's address is
    // never read back (its field is fixed), so rows[0].address is always empty here.
    DownloadRows load() const;

    // Writes all eighteen keys as they stand, unvalidated, and syncs them to disk before
    // returning. The file is replaced whole (whole_settings_file.h): a symbolic link in its place
    // becomes a file, its target untouched. A file that can't be written is silently left as it
    // was.
    void save(const DownloadRows& rows) const;

    // Whether a download erases and writes every image whole instead of only the pages the chip
    // does not already hold. Missing or anything but a stored true reads as false.
    bool load_full_write() const;
    // Writes the one key and flushes it, like save().
    void save_full_write(bool full) const;

    // How a job resets the board (gui/reset_choice.h), as kept; "" when never chosen.
    QString load_reset_choice() const;
    // Writes the one key and flushes it, like save().
    void save_reset_choice(const QString& choice) const;

    // Key names of row n (1-based).
    static QString check_key(int n);
    static QString file_key(int n);
    static QString address_key(int n);
    static QString full_write_key();
    static QString reset_key();

    const QString& path() const { return path_; }

private:
    QString path_;
};
