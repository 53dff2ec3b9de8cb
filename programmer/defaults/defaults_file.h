#pragma once
// Defaults kept in settings files instead of typed on every run: the user's file
// (~/.config/kelvo/kelvo-flash.ini, or under $XDG_CONFIG_HOME) and a project's file, kelvo.ini,
// the nearest one found from the working directory upwards. A later file wins over an earlier
// one; the command line wins over both (that is the front end's business).
//
//   # kelvo.ini
//   port = usb-sn:A12B
//   rate = 460800
//   reset = inverted-rts
//
// The files are INI files read through QSettings, keys outside any section. Every key is one of
// default_keys(); anything else, and any value the caller's check refuses, is refused with
// DefaultsError naming the file, the line and the key. A password is never read from these files:
// a key that asks for one is refused, and the database's own check refuses a URL that holds one.

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

class DefaultsError : public std::runtime_error {
public:
    explicit DefaultsError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

struct DefaultSetting {
    QString value;
    QString file;
    int line = 0; // 1-based; 0 when the line could not be found again

    // "/home/me/proj/kelvo.ini:3"
    QString origin() const;
};

// The keys a settings file may hold, in the order `kelvo-flash config` lists them: port, rate,
// reset, after, database, station, product, operator, connect-timeout, connect-attempts.
const QStringList& default_keys();

// The user's file, whether or not it exists.
QString user_defaults_file();
// The nearest kelvo.ini in `from_dir` or above it, or "" when there is none.
QString project_defaults_file(const QString& from_dir);
// The user's file, then the project's file from the working directory (when there is one).
QStringList defaults_files();

// Throws (any std::exception) with a text saying what is wrong with `value` for `key`.
using DefaultCheck = std::function<void(const QString& key, const QString& value)>;

// Reads `files` in order, a later file's value winning; a file that does not exist is skipped.
// Throws DefaultsError for a file that can't be read or parsed, an unknown key, or a value
// `check` refuses.
QMap<QString, DefaultSetting> read_defaults(const QStringList& files, const DefaultCheck& check);
