// The six rows in the real window: restored from config.ini at start, saved at close, browsed
// with the file dialog.

#include "window_fixture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>

namespace {

using DownloadRowsTest = WindowFixture;

// Works the window's own widgets and compares them with config.ini in the fixture's folder. The
// file is read when a window opens and written when it closes, so a test that needs stored rows
// writes the file before open_window, and one that looks at saved values closes the window first.
// Browsing opens a modal dialog that blocks click() until it is answered. For that reason
// answer_file_dialog queues its answer before the click, and check_file_dialog inspects the dialog
// on the way.
TEST_F(DownloadRowsTest, MissingConfigGivesEmptyRowsAndCloseWritesAllKeys) {
    KelvoProgrammer& w = open_window();
    for (QCheckBox* c : {w.checkBox_file1, w.checkBox_file2, w.checkBox_file3, w.checkBox_file4,
                         w.checkBox_file5, w.checkBox_file6})
        EXPECT_FALSE(c->isChecked());
    EXPECT_EQ(w.lineEdit_addr1->text(), QStringLiteral("0x08000000"));
    EXPECT_TRUE(w.lineEdit_addr2->text().isEmpty());

    w.checkBox_file2->setChecked(true);
    w.lineEdit_file2->setText(QStringLiteral("/fw/app.bin"));
    w.lineEdit_addr2->setText(QStringLiteral("0x08004000"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("config.ini")))); // nothing written before close
    w.close();

    // Built after close() and independent of the window, so it shows the keys as stored, not as
    // the window would interpret them.
    const QSettings saved(path(QStringLiteral("config.ini")), QSettings::IniFormat);
    // Six rows with three keys each (check_file, text_file, text_addr) make 18, so rows that were
    // never touched are written too.
    EXPECT_EQ(saved.allKeys().size(), 18 + 1); // the rows' keys and the write setting
    EXPECT_EQ(saved.value(QStringLiteral("full_write")).toString(), QStringLiteral("false"));
    EXPECT_EQ(saved.value(QStringLiteral("text_addr1")).toString(), QStringLiteral("0x08000000"));
    EXPECT_EQ(saved.value(QStringLiteral("check_file2")).toString(), QStringLiteral("true"));
    EXPECT_EQ(saved.value(QStringLiteral("text_file2")).toString(), QStringLiteral("/fw/app.bin"));

    // The next start restores them.
    KelvoProgrammer& again = open_window();
    EXPECT_TRUE(again.checkBox_file2->isChecked());
    EXPECT_EQ(again.lineEdit_file2->text(), QStringLiteral("/fw/app.bin"));
    EXPECT_EQ(again.lineEdit_addr2->text(), QStringLiteral("0x08004000"));
}

// The stored text_addr1 differs from the fixed address on purpose: row 1 takes its check mark and
// file from the config, but keeps showing 0x08000000. Keys absent from the file, such as
// text_addr4, are no error.
TEST_F(DownloadRowsTest, HandEditedConfigRestoresRowsButNeverTheFirstAddress) {
    write_file(QStringLiteral("config.ini"), "[General]\n"
                                             "check_file1=true\n"
                                             "text_file1=/fw/boot.bin\n"
                                             "text_addr1=0x12345678\n"
                                             "check_file3=true\n"
                                             "text_file3=/fw/app.bin\n"
                                             "text_addr3=0x08010000\n"
                                             "check_file4=false\n"
                                             "text_file4=/fw/data.bin\n");
    KelvoProgrammer& w = open_window();
    EXPECT_TRUE(w.checkBox_file1->isChecked());
    EXPECT_EQ(w.lineEdit_addr1->text(), QStringLiteral("0x08000000"));
    EXPECT_TRUE(w.checkBox_file3->isChecked());
    EXPECT_EQ(w.lineEdit_addr3->text(), QStringLiteral("0x08010000"));
    EXPECT_FALSE(w.checkBox_file4->isChecked());
    EXPECT_EQ(w.lineEdit_file4->text(), QStringLiteral("/fw/data.bin"));

    // Builds the list from the widgets, so it has to run before current_download_files() is asked.
    // Rows 1 and 3 are checked and give two entries; row 4 has a file but no address, which does
    // no harm while it is unchecked.
    w.get_download_files();
    const DownloadList& list = w.current_download_files();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].address, 0x08000000u);
    EXPECT_EQ(list[0].path, QStringLiteral("/fw/boot.bin"));
    EXPECT_EQ(list[1].address, 0x08010000u);
}

// What every row's file dialog offers.
void check_file_dialog(const QFileDialog& dialog, QString* opened_in) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("choose a file"));
    if (opened_in)
        *opened_in = dialog.directory().absolutePath();
    // Every firmware form at once first, then each form on its own, then any file.
    const QStringList filters = dialog.nameFilters();
    // One combined filter, four single forms and one for any file make six. The indexing below
    // relies on that count. A failed ASSERT returns from this helper only, so the caller still
    // goes on to answer the dialog.
    ASSERT_EQ(filters.size(), 6) << filters.join(QStringLiteral(" | ")).toStdString();
    for (const char* pattern : {"*.bin", "*.hex", "*.ihex", "*.ihx", "*.srec", "*.s19", "*.s28",
                                "*.s37", "*.mot", "*.elf", "*.axf", "*.out"})
        EXPECT_TRUE(filters[0].contains(QLatin1String(pattern))) << pattern;
    const char* const one_kind[] = {"*.bin", "*.hex", "*.srec", "*.elf"};
    // Entry 0 is the combined filter, hence the offset of one: i = 0 looks at filters[1], which
    // must offer *.bin and none of *.hex, *.srec and *.elf.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(filters[i + 1].contains(QLatin1String(one_kind[i])))
            << filters[i + 1].toStdString();
        for (int j = 0; j < 4; ++j) {
            if (j != i) {
                EXPECT_FALSE(filters[i + 1].contains(QLatin1String(one_kind[j])))
                    << filters[i + 1].toStdString();
            }
        }
    }
    EXPECT_EQ(filters[5], QStringLiteral("all files (*)"));
}

// Answers the next modal file dialog: picks `file`, or cancels when it is empty. Records the
// folder it opened in.
void answer_file_dialog(const QString& file, QString* opened_in = nullptr) {
    // The timer fires once an event loop runs, which here is the dialog's own loop inside click().
    // The call must therefore come before the click. By then this function has returned, so file
    // is captured by value, and opened_in must point to something that outlives the click.
    QTimer::singleShot(0, [file, opened_in] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Check, then answer: a failed check must not leave the dialog waiting for a user.
        check_file_dialog(*dialog, opened_in);
        if (file.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept(); // public in QDialog, QFileDialog's runs
        }
    });
}

TEST_F(DownloadRowsTest, BrowsingSetsThePathWithTheCursorAtItsEndAndCancelKeepsIt) {
    const QString image = path(QStringLiteral("a-rather-long-directory-name/firmware-image.bin"));
    QDir().mkpath(QFileInfo(image).path());
    write_file(QStringLiteral("a-rather-long-directory-name/firmware-image.bin"), "x");
    // With Qt's own dialog in use, the queued answer can select a file and accept it from within
    // the process.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    KelvoProgrammer& w = open_window();
    w.lineEdit_addr5->setText(QStringLiteral("0x100"));

    answer_file_dialog(image);
    w.pushButton_file5->click();
    EXPECT_EQ(w.lineEdit_file5->text(), image);
    // A line edit scrolls to its cursor, so with a path longer than the field the file name at the
    // end is the part in view.
    EXPECT_EQ(w.lineEdit_file5->cursorPosition(), image.length());
    EXPECT_FALSE(w.checkBox_file5->isChecked()); // check box and address untouched
    EXPECT_EQ(w.lineEdit_addr5->text(), QStringLiteral("0x100"));

    // Cancel leaves the row as it was, path, check box and address alike.
    w.checkBox_file5->setChecked(true);
    // Each queued answer serves one dialog, so the second click needs its own.
    answer_file_dialog(QString());
    w.pushButton_file5->click();
    EXPECT_EQ(w.lineEdit_file5->text(), image);
    EXPECT_TRUE(w.checkBox_file5->isChecked());
    EXPECT_EQ(w.lineEdit_addr5->text(), QStringLiteral("0x100"));
}

// The dialog opens in the folder of the row's own file; a row without one (or whose folder has
// gone) opens where the last file was chosen. A cancelled dialog chose nothing.
TEST_F(DownloadRowsTest, TheFileDialogOpensWhereTheUserWas) {
    for (const char* dir : {"boot", "apps", "other"})
        QDir().mkpath(path(QString::fromLatin1(dir)));
    write_file(QStringLiteral("boot/boot.bin"), "b");
    write_file(QStringLiteral("apps/app.hex"), ":00000001FF\n");
    write_file(QStringLiteral("other/x.bin"), "x");
    // Row 1 names a file in a folder that exists, row 3 one in "gone", which is never created. The
    // other rows start empty.
    write_file(QStringLiteral("config.ini"),
               "[General]\ntext_file1=" + path(QStringLiteral("boot/boot.bin")).toUtf8() +
                   "\ntext_file3=" + path(QStringLiteral("gone/old.bin")).toUtf8() + "\n");
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    KelvoProgrammer& w = open_window();
    const auto folder = [this](const char* name) {
        return QDir(path(QString::fromLatin1(name))).absolutePath();
    };
    struct Step {
        const char* name;
        QPushButton* button;
        const char* pick; // empty: cancel
        QString expected_folder;
    };
    // The order matters, since each pick moves the folder that later rows fall back on. Row 2
    // picks from apps, so row 4 and row 3 open there; row 3 then picks from other, so row 6 opens
    // there. Row 1 is cancelled in boot between those two, which shows that a cancelled dialog
    // does not move the folder.
    const Step steps[] = {
        {"row 1: its file's folder", w.pushButton_file1, "", folder("boot")},
        {"row 2, empty, nothing chosen yet: Qt's default, not checked", w.pushButton_file2,
         "apps/app.hex", QString()},
        {"row 4, empty: the folder last chosen from", w.pushButton_file4, "", folder("apps")},
        {"row 3, its folder gone: the folder last chosen from", w.pushButton_file3, "other/x.bin",
         folder("apps")},
        {"row 1 still opens in its own file's folder", w.pushButton_file1, "", folder("boot")},
        {"row 6, empty: the folder last chosen from", w.pushButton_file6, "", folder("other")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Fresh for each step: if the dialog were never inspected it would stay empty and miss the
        // expected folder.
        QString opened_in;
        // An empty pick becomes an empty QString, which answer_file_dialog takes as cancel.
        answer_file_dialog(*step.pick ? path(QString::fromLatin1(step.pick)) : QString(),
                           &opened_in);
        step.button->click();
        if (!step.expected_folder.isEmpty()) {
            EXPECT_EQ(opened_in, step.expected_folder);
        }
    }
    // Row 1 was cancelled twice and keeps its stored path, row 3 has its outdated path replaced,
    // and row 4 stays empty after its cancel.
    EXPECT_EQ(w.lineEdit_file1->text(), path(QStringLiteral("boot/boot.bin")));
    EXPECT_EQ(w.lineEdit_file2->text(), path(QStringLiteral("apps/app.hex")));
    EXPECT_EQ(w.lineEdit_file3->text(), path(QStringLiteral("other/x.bin")));
    EXPECT_TRUE(w.lineEdit_file4->text().isEmpty());
}

} // namespace
