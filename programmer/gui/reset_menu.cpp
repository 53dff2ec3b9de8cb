/*
 * Shows the reset choice as three checkable actions, whose check marks are the only copy of it
 * this object holds. The constructor builds them, then checks the one kept in config.ini. A user's
 * click goes through choice() and reset_choice_text() back into that file, and a job reads the
 * same marks through connect_settings().
 */
#include "reset_menu.h"

#include "defaults/defaults_file.h"
#include "download_settings.h"
#include "main_window_text.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

ResetMenu::ResetMenu(QMenu* options, QString settings_path, QObject* parent)
    : QObject(parent), settings_path_(std::move(settings_path)) {
    QMenu* menu = options->addMenu(tr_main("Reset"));
    menu->setObjectName(QStringLiteral("menu_reset"));
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const auto add = [&](const QString& text, const char* name, const QString& tip) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        a->setStatusTip(tip);
        group->addAction(a);
        // By the time triggered is emitted the check mark has moved, so choice() gives the new
        // entry.
        connect(a, &QAction::triggered, this, [this] {
            DownloadSettings(settings_path_).save_reset_choice(reset_choice_text(choice()));
        });
        return a;
    };
    modem_lines_action = add(tr_main("DTR/RTS"), "action_reset_modem_lines",
                             tr_main("Reset into the bootloader through DTR and RTS"));
    none_action = add(tr_main("None (boot pin strapped)"), "action_reset_none",
                      tr_main("Leave the modem lines alone: a strapped boot pin, or a port "
                              "without them such as kelvo-chipsim"));
    from_settings_action =
        add(tr_main("From settings"), "action_reset_from_settings",
            tr_main("The reset of kelvo.ini or ~/.config/kelvo/kelvo-flash.ini"));
    // Comes last because set_choice() uses all three action pointers.
    set_choice(reset_choice_from_text(DownloadSettings(settings_path_).load_reset_choice()));
}

WindowReset ResetMenu::choice() const {
    if (none_action->isChecked())
        return WindowReset::none;
    if (from_settings_action->isChecked())
        return WindowReset::from_settings;
    // Also the answer while no action is checked.
    return WindowReset::modem_lines;
}

// Moves the mark without saving: setChecked() doesn't emit triggered, so loading the kept choice
// never rewrites config.ini.
void ResetMenu::set_choice(WindowReset choice) {
    modem_lines_action->setChecked(choice == WindowReset::modem_lines);
    none_action->setChecked(choice == WindowReset::none);
    from_settings_action->setChecked(choice == WindowReset::from_settings);
}

ConnectSettings ResetMenu::connect_settings() const {
    return window_connect_settings(choice(), defaults_files());
}
