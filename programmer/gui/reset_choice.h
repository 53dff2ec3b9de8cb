#pragma once
// How the window reaches a board: the reset it plays before connecting, chosen under Options and
// kept in config.ini (download_settings.h). "From settings" takes the reset of kelvo-flash's
// settings files (defaults/defaults_file.h), so the window and the command line share one wiring.

#include "kelvo_loader.h"

#include <QString>
#include <QStringList>

enum class WindowReset {
    modem_lines,   // the default DTR/RTS sequence
    none,          // boot pin strapped, or a port without modem lines (kelvo-chipsim)
    from_settings, // the `reset` key of the settings files, else the default
};

// As kept in config.ini: "dtr-rts", "none", "settings".
QString reset_choice_text(WindowReset choice);
// A text that is none of those reads as the default, modem_lines.
WindowReset reset_choice_from_text(const QString& text);

// The connect a job of the window makes. Throws DefaultsError when from_settings and a settings
// file in `files` can't be used.
ConnectSettings window_connect_settings(WindowReset choice, const QStringList& files);
