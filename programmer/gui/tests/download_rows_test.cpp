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

// Drives the real program window through its widgets and compares them with config.ini on disk.
// The file is read when a window opens and written when it closes, so a test prepares the file
// before open_window and inspects it after close. The browse test also needs answer_file_dialog
// called ahead of the click, because the click does not return until the dialog has been answered.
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

    const QSettings saved(path(QStringLiteral("config.ini")), QSettings::IniFormat);
    // Six rows with three keys each (check_file, text_file, text_addr) make 18, so unused rows are
    // stored too; full_write is the one extra.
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

// Row 1's stored address differs from the fixed one on purpose: 0x12345678 must appear neither in
// the edit field nor in the list built from it.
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

    // Rebuilds the list from the widgets; the reference fetched next is read after that.
    w.get_download_files();
    const DownloadList& list = w.current_download_files();
    // Rows 1 and 3 are checked and have files. Row 4 has a file but is unchecked, so it is
    // restored on screen yet left out here.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].address, 0x08000000u);
    EXPECT_EQ(list[0].path, QStringLiteral("/fw/boot.bin"));
    EXPECT_EQ(list[1].address, 0x08010000u);
}

// Answers the next modal file dialog: picks `file`, or cancels when it is empty.
void answer_file_dialog(const QString& file) {
    // A zero timer fires once an event loop runs, which here is the modal dialog's own loop inside
    // the click. The path is captured by value because the lambda runs after this function has
    // returned.
    QTimer::singleShot(0, [file] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("choose a file"));
        // All four kinds the reader knows, raw binaries first as before.
        const QStringList filters = dialog->nameFilters();
        // Guards the index below and leaves room for further filters, such as one for all files.
        ASSERT_GE(filters.size(), 4);
        EXPECT_EQ(filters[0], QStringLiteral("binary file(*.bin)"));
        for (const char* kind : {"*.hex", "*.srec", "*.elf"})
            EXPECT_TRUE(filters.join(QLatin1Char(' ')).contains(QLatin1String(kind))) << kind;
        if (file.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept(); // public in QDialog, QFileDialog's runs
        }
    });
}

TEST_F(DownloadRowsTest, BrowsingSetsThePathWithTheCursorAtItsEndAndCancelEmptiesIt) {
    const QString image = path(QStringLiteral("a-rather-long-directory-name/firmware-image.bin"));
    QDir().mkpath(QFileInfo(image).path());
    write_file(QStringLiteral("a-rather-long-directory-name/firmware-image.bin"), "x");
    // Qt's own widget dialog is needed so that selectFile and accept work on it from code. The
    // attribute applies to the whole application and must be set before the dialog is created.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    KelvoProgrammer& w = open_window();
    w.lineEdit_addr5->setText(QStringLiteral("0x100"));

    answer_file_dialog(image);
    w.pushButton_file5->click();
    EXPECT_EQ(w.lineEdit_file5->text(), image);
    // With the cursor at the end, a path too long for the field shows its file name rather than
    // its leading directories.
    EXPECT_EQ(w.lineEdit_file5->cursorPosition(), image.length());
    EXPECT_FALSE(w.checkBox_file5->isChecked()); // check box and address untouched
    EXPECT_EQ(w.lineEdit_addr5->text(), QStringLiteral("0x100"));

    // The field still holds the path picked above, so this proves that cancelling clears it rather
    // than keeping the old choice.
    answer_file_dialog(QString());
    w.pushButton_file5->click();
    EXPECT_TRUE(w.lineEdit_file5->text().isEmpty());
}

} // namespace
