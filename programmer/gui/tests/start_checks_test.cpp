// What a Start checks before the port opens, and how the port picker keeps the user's port: a
// ticked row that can't be written, a port list looked at, a port that can't be opened. Each
// case ends with the chip either untouched or holding what the window said it wrote.

#include "sim_window_fixture.h"

#include <QAbstractItemView>
#include <QTest>

namespace {

using namespace bootloader;

using StartChecksTest = SimWindowFixture;

// Two ticked rows, the second without an address: the download stops before the port opens,
// naming the row, and row 1 is not written on its own.
TEST_F(StartChecksTest, ATickedRowWithoutAddressStopsTheDownloadBeforeThePortOpens) {
    write_file(QStringLiteral("app.bin"), QByteArray(3000, '\x21'));
    write_file(QStringLiteral("app2.bin"), QByteArray(100, '\x22'));
    struct Case {
        const char* name;
        const char* file2;
        const char* address2;
        const char* message;
    };
    const Case cases[] = {
        {"file without address", "app2.bin", "", "Row 2: no address for app2.bin"},
        {"address without file", "", "0x08010000", "Row 2: no file for 0x08010000"},
        {"address not hexadecimal", "app2.bin", "xyz", "Row 2: Invalid address: xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_chip({});
        KelvoProgrammer& w = open_window();
        w.checkBox_file1->setChecked(true);
        w.lineEdit_file1->setText(path(QStringLiteral("app.bin")));
        w.checkBox_file2->setChecked(true);
        w.lineEdit_file2->setText(*c.file2 ? path(QString::fromLatin1(c.file2)) : QString());
        w.lineEdit_addr2->setText(QString::fromLatin1(c.address2));
        pick_port(w.portComboBox);
        w.downloadButton->click();
        EXPECT_EQ(status(), QStringLiteral("Error"));
        EXPECT_EQ(log(), QString::fromLatin1(c.message));
        EXPECT_EQ(w.current_download_thread(), nullptr); // no job, so no port was opened
        EXPECT_FALSE(w.is_downloading());
        EXPECT_EQ(w.downloadButton->text(), QStringLiteral("Start"));
        EXPECT_TRUE(chip->received_commands().isEmpty());
        EXPECT_EQ(chip->flash(), QByteArray(chip->flash().size(), '\xff'));
    }
}

// Opening the list again and leaving it with Escape keeps the port, even when it is not the
// first listed; the next Start writes the chip behind it.
TEST_F(StartChecksTest, ReopeningThePortListKeepsThePortAndStartWritesThatChip) {
    // Another board, listed before the one picked; nothing may reach it.
    auto other = SimulatedChip::create({});
    const auto other_port = std::make_unique<VirtualPortRegistration>(
        QStringLiteral("AAA-OTHER-BOARD"), other->opener());
    make_chip({}); // registered after the other board, so listed after it
    const QByteArray image(5000, '\x5c');
    write_file(QStringLiteral("app.bin"), image);
    KelvoProgrammer& w = open_window();
    w.checkBox_file1->setChecked(true);
    w.lineEdit_file1->setText(path(QStringLiteral("app.bin")));
    pick_port(w.portComboBox);
    ASSERT_LT(w.portComboBox->findText(QStringLiteral("AAA-OTHER-BOARD")),
              w.portComboBox->currentIndex());

    for (int again = 0; again < 2; ++again) {
        w.portComboBox->showPopup();
        QTest::keyClick(w.portComboBox->view(), Qt::Key_Escape);
        w.portComboBox->hidePopup(); // in case the offscreen popup missed the key
        EXPECT_EQ(w.portComboBox->currentText(), port_name());
        EXPECT_EQ(w.current_port(), std::optional<QString>(port_name()));
    }
    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
    EXPECT_EQ(chip->flash().left(image.size()), image);
    EXPECT_TRUE(other->received_commands().isEmpty());
}

// A typed device path survives the list being opened and closed without a choice: the next
// Start goes to that path, not to the first port listed (the simulated chip).
TEST_F(StartChecksTest, ATypedPathStaysAsTypedWhenTheListClosesWithoutAChoice) {
    const QString typed = QStringLiteral("/dev/ttyKELVO-typed7");
    ASSERT_FALSE(QFile::exists(typed));
    write_file(QStringLiteral("app.bin"), QByteArray(700, '\x6d'));
    KelvoProgrammer& w = open_window();
    w.checkBox_file1->setChecked(true);
    w.lineEdit_file1->setText(path(QStringLiteral("app.bin")));
    open_picker(w.portComboBox); // the list, seen once
    ASSERT_NE(w.portComboBox->findText(port_name()), -1);
    w.portComboBox->clearEditText();
    QTest::keyClicks(w.portComboBox, typed);
    ASSERT_EQ(w.portComboBox->currentText(), typed);
    for (int again = 0; again < 2; ++again) {
        open_picker(w.portComboBox);
        EXPECT_EQ(w.portComboBox->currentText(), typed);
        EXPECT_NE(w.portComboBox->findText(port_name()), -1); // the list itself was rebuilt
    }
    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(log(), typed + QStringLiteral(": No such file or directory"));
    EXPECT_TRUE(chip->received_commands().isEmpty());
}

// A port that can't be opened is named in the error, for a download and an erase alike, so it
// can't be taken for a missing image file.
TEST_F(StartChecksTest, APortThatCantBeOpenedIsNamed) {
    const QString missing = QStringLiteral("/dev/ttyKELVO-absent9");
    ASSERT_FALSE(QFile::exists(missing));
    write_file(QStringLiteral("app.bin"), QByteArray(100, '\x01'));
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "erase");
        KelvoProgrammer& w = open_window();
        w.checkBox_file1->setChecked(true);
        w.lineEdit_file1->setText(path(QStringLiteral("app.bin")));
        w.portComboBox->setEditText(missing);
        (download ? w.downloadButton : w.pushButton_erase)->click();
        ASSERT_TRUE(process_until([&] { return !w.is_downloading() && !w.is_erasing(); },
                                  "the end of the job"));
        EXPECT_EQ(status(), QStringLiteral("Error"));
        EXPECT_EQ(log(), missing + QStringLiteral(": No such file or directory"));
    }
}

} // namespace
