/*
 * Turns the window's reset choice into its stored word and back, and into the settings a job
 * connects with. Reading compares against the words the writing function returns, so the two
 * directions can't drift apart.
 */
#include "reset_choice.h"

#include "defaults/defaults_file.h"

QString reset_choice_text(WindowReset choice) {
    switch (choice) {
    case WindowReset::none:
        return QStringLiteral("none");
    case WindowReset::from_settings:
        return QStringLiteral("settings");
    case WindowReset::modem_lines:
        break;
    }
    return QStringLiteral("dtr-rts");
}

WindowReset reset_choice_from_text(const QString& text) {
    // "dtr-rts" isn't compared: like an empty or unknown text, it falls through to modem_lines.
    for (const WindowReset c : {WindowReset::none, WindowReset::from_settings})
        if (text == reset_choice_text(c))
            return c;
    return WindowReset::modem_lines;
}

ConnectSettings window_connect_settings(WindowReset choice, const QStringList& files) {
    ConnectSettings settings;
    if (choice == WindowReset::none) {
        settings.reset = no_reset();
    } else if (choice == WindowReset::from_settings) {
        // Only the reset matters here, but a file is refused as kelvo-flash would refuse it.
        const auto values = read_defaults(files, [](const QString& key, const QString& value) {
            // The result is dropped: this parse only checks the value.
            if (key == QLatin1String("reset"))
                parse_reset_sequence(value);
        });
        // Without the key, the reset a new ConnectSettings starts with stays.
        if (values.contains(QStringLiteral("reset")))
            settings.reset = parse_reset_sequence(values[QStringLiteral("reset")].value);
    }
    return settings;
}
