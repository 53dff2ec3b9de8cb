#pragma once
// kelvo-flash's defaults from its settings files (defaults/defaults_file.h): each key stands for
// one option (rate for --baud, reset for --before, database for --db, the rest by their own
// names), checked as that option is, and used only where the command line leaves the option out
// and the command takes it. `kelvo-flash config` shows every value in force and where it came
// from.

#include "defaults/defaults_file.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>

using Defaults = QMap<QString, DefaultSetting>;

// The option a settings key stands for: "rate" -> "baud".
QString option_of_default(const QString& key);

// read_defaults() with every value checked as its option would be. Throws DefaultsError.
Defaults read_kelvo_flash_defaults(const QStringList& files);

// `arguments` (argv[0] first) with the defaults the command line leaves out put in as options,
// for a command that takes them: port, rate, reset, after and the connect's bounds for the
// commands that work on boards; database, station, product and operator where the run records
// boards (and database for records). A command line that can't be read is handed back as it is, for
// the parser to explain.
QStringList with_defaults(const QStringList& arguments, const Defaults& defaults);

// `kelvo-flash config`: each key, its value in force and where it came from ("command line", a
// file and line, or "built in"), as text or one JSON object.
void print_config(const QStringList& arguments, const Defaults& defaults, const QStringList& files,
                  bool json, QTextStream& out);
