#pragma once
// The window's reset choice under Options: "Reset: DTR/RTS | none (boot pin strapped) | from
// settings", one exclusive group, kept in config.ini as soon as it changes.

#include "reset_choice.h"

#include <QObject>
#include <QString>

class QAction;
class QMenu;

class ResetMenu : public QObject {
    Q_OBJECT
public:
    // Adds the choice to `options` and shows the one config.ini at `settings_path` keeps.
    ResetMenu(QMenu* options, QString settings_path, QObject* parent = nullptr);

    WindowReset choice() const;
    void set_choice(WindowReset choice);
    // The connect a job started now makes (reset_choice.h); throws DefaultsError as it does.
    ConnectSettings connect_settings() const;

    QAction* modem_lines_action = nullptr;
    QAction* none_action = nullptr;
    QAction* from_settings_action = nullptr;

private:
    QString settings_path_;
};
