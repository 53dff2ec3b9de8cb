#pragma once
// The settings gateway: the download rows kept between runs in an INI file ("config.ini" in the
// working directory). Every key of the file is named here and nowhere else.

#include "download_list.h"

#include <QString>

class DownloadSettings {
public:
    explicit DownloadSettings(QString path = QStringLiteral("config.ini"));

    // The six rows as stored. A missing or unreadable file reads as every key missing: rows
    // unchecked and empty. A row counts as checked only for a stored true. Row 1's address is
    // never read back (its field is fixed), so rows[0].address is always empty here.
    DownloadRows load() const;

    // Writes all eighteen keys as they stand, unvalidated, and flushes them to disk before
    // returning. A file that can't be written is silently left as it was.
    void save(const DownloadRows& rows) const;

    // Key names of row n (1-based).
    static QString check_key(int n);
    static QString file_key(int n);
    static QString address_key(int n);

private:
    QString path_;
};
