#pragma once
// Changing an INI settings file so that it is replaced whole, never rewritten in place: the keys
// already in it are copied to a temporary file beside it, the change is made there, synced, and
// the temporary file is renamed over the name. A crash or a full disk leaves the old file; a name
// that is a symbolic link gets a file of its own, and the link's target is never written.

#include <QSettings>
#include <QString>
#include <functional>

// Applies `change` to the settings kept in `path` (Qt's INI format). Returns false, leaving the
// file as it was, when anything can't be read or written.
bool change_settings_file(const QString& path, const std::function<void(QSettings&)>& change);
