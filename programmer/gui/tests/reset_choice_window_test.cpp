// The window's reset choice under Options, over a simulated chip whose port refuses the modem
// lines, as kelvo-chipsim's pseudo-terminal does: DTR/RTS fails there, "None" and a settings file
// saying no-reset work, and the choice is kept in config.ini.

#include "KelvoProgrammer.h"
#include "UartComboBox.h"
#include "download_settings.h"
#include "reset_menu.h"
#include "sim_window_fixture.h"

#include <QAction>
#include <QSettings>

namespace {

// Fixture for the reset tests: each test gets a chip that refuses the modem lines, a settings
// folder of its own and a 700-byte image of 0x3C. The tests pick a choice by triggering its menu
// action, then run a job and look at the status, the log, the flash and the line events.
class ResetChoiceTest : public SimWindowFixture {
protected:
    // The base SetUp has to run first: it makes the chip that is changed below.
    void SetUp() override {
        SimWindowFixture::SetUp();
        // The settings files of this test only: the user's under the work folder, the project's
        // in it (the working directory).
        kept_config_home = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("home-config")).toLocal8Bit());
        chip->refuse_modem_lines(true);
        write_file(QStringLiteral("app.bin"), QByteArray(700, '\x3C'));
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", kept_config_home);
        SimWindowFixture::TearDown();
    }
    // A value without a case of its own leaves the switch and gets the DTR/RTS action, so a new
    // choice needs a case here.
    static QAction* action_for(KelvoProgrammer& w, WindowReset choice) {
        switch (choice) {
        case WindowReset::none:
            return w.reset_menu->none_action;
        case WindowReset::from_settings:
            return w.reset_menu->from_settings_action;
        case WindowReset::modem_lines:
            break;
        }
        return w.reset_menu->modem_lines_action;
    }
    // Success means only that the job ended, even with "Error"; callers check status() and the
    // flash for the outcome.
    testing::AssertionResult download(KelvoProgrammer& w) {
        w.checkBox_file1->setChecked(true);
        w.lineEdit_file1->setText(path(QStringLiteral("app.bin")));
        pick_port(w.portComboBox);
        w.downloadButton->click();
        return process_until([&] { return !w.is_downloading(); }, "the end of the download");
    }
    QByteArray kept_config_home;
};

} // namespace

TEST_F(ResetChoiceTest, EachChoiceOnAPortWithoutModemLines) {
    const struct {
        const char* name;
        WindowReset choice;
        const char* project_file; // kelvo.ini in the working directory, or null
        const char* status;
        const char* log_part;
        bool written;
    } cases[] = {
        {"DTR/RTS", WindowReset::modem_lines, nullptr, "Error", "Inappropriate ioctl", false},
        {"none", WindowReset::none, nullptr, "OK", "", true},
        {"settings: no-reset", WindowReset::from_settings, "reset = no-reset\n", "OK", "", true},
        {"settings: none given", WindowReset::from_settings, "port = x\n", "Error",
         "Inappropriate ioctl", false},
        {"settings: bad step", WindowReset::from_settings, "\nreset = D1 x9\n", "Error",
         "kelvo.ini:2: key 'reset': reset step 2 'x9'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one chip: without this, the 0x3C bytes written by the "no-reset" case
        // would still be there when the next one expects nothing written.
        chip->set_flash(QByteArray(static_cast<int>(chip->flash_size()), '\xFF'));
        chip->clear_log();
        QFile::remove(path(QStringLiteral("kelvo.ini")));
        if (c.project_file)
            write_file(QStringLiteral("kelvo.ini"), c.project_file);
        KelvoProgrammer& w = open_window();
        action_for(w, c.choice)->trigger();
        ASSERT_EQ(w.reset_menu->choice(), c.choice);
        ASSERT_TRUE(download(w));
        EXPECT_EQ(status(), QString::fromLatin1(c.status)) << log().toStdString();
        EXPECT_TRUE(log().contains(QString::fromLatin1(c.log_part))) << log().toStdString();
        EXPECT_EQ(chip->flash().left(700) == QByteArray(700, '\x3C'), c.written);
        // This also holds for the settings cases that end in "Error": their failed reset must
        // leave no line event.
        if (c.choice != WindowReset::modem_lines) {
            EXPECT_TRUE(chip->line_events().isEmpty());
        }
        // open_window() builds the new window before it drops the old one, so without this reset
        // two windows would exist at once in the same working directory.
        window.reset();
    }
}

TEST_F(ResetChoiceTest, EraseAndOptionEditorFollowTheChoice) {
    KelvoProgrammer& w = open_window();
    action_for(w, WindowReset::none)->trigger();
    pick_port(w.portComboBox);
    // Filled with 0x11, so that the 0xFF expected below can only come from the erase.
    chip->set_flash(QByteArray(static_cast<int>(chip->flash_size()), '\x11'));
    w.pushButton_erase->click();
    ASSERT_TRUE(process_until([&] { return !w.is_erasing(); }, "the end of the erase"));
    EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
    EXPECT_TRUE(chip->flash() == QByteArray(static_cast<int>(chip->flash_size()), '\xFF'));

    // The option editor has its own port picker, so the port picked for the erase does not serve
    // here.
    pick_port(w.comboBox_option0_port);
    w.pushButton_option0_load->click();
    EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
    // The chip's log is not cleared in between, so this covers both the erase and the load.
    EXPECT_TRUE(chip->line_events().isEmpty());
}

TEST_F(ResetChoiceTest, TheChoiceIsKeptInConfigIni) {
    // Each pass starts from the choice the previous one saved, so from_settings has to replace
    // none, and modem_lines has to replace from_settings.
    for (const WindowReset choice :
         {WindowReset::none, WindowReset::from_settings, WindowReset::modem_lines}) {
        SCOPED_TRACE(reset_choice_text(choice).toStdString());
        {
            // The inner block ends the reference's scope with its window, which is destroyed
            // before the file is read.
            KelvoProgrammer& w = open_window();
            action_for(w, choice)->trigger();
            window.reset();
        }
        EXPECT_EQ(QSettings(path(QStringLiteral("config.ini")), QSettings::IniFormat)
                      .value(QStringLiteral("reset"))
                      .toString(),
                  reset_choice_text(choice));
        KelvoProgrammer& again = open_window();
        EXPECT_EQ(again.reset_menu->choice(), choice);
        EXPECT_TRUE(action_for(again, choice)->isChecked());
        window.reset();
    }
}
