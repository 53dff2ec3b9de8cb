// The window's port list shows what the system says each port is beside its device name, while
// the name alone is what gets picked and opened: here a simulated chip listed by the serial
// facility as a USB adapter with a description, and the names it has none for.

#include "KelvoProgrammer.h"
#include "UartComboBox.h"
#include "port_item_delegate.h"
#include "sim_window_fixture.h"

#include <QAbstractItemView>

namespace {

class PortDescriptionTest : public SimWindowFixture {
protected:
    static QString description() { return QStringLiteral("Test USB to UART bridge"); }

    void SetUp() override {
        SimWindowFixture::SetUp();
        // The chip behind a port the facility lists with a description, as it lists an adapter.
        registration.reset();
        PortIdentity id;
        id.description = description();
        id.serial_number = QStringLiteral("A12B");
        registration = std::make_unique<VirtualPortRegistration>(port_name(), chip->opener(), id);
        plain = std::make_unique<VirtualPortRegistration>(
            QStringLiteral("SIM-PLAIN"),
            [](int, std::chrono::milliseconds) -> std::unique_ptr<SerialPort> {
                throw SerialError(QStringLiteral("unused"));
            });
        write_file(QStringLiteral("app.bin"), QByteArray(900, '\x5A'));
    }
    void TearDown() override {
        plain.reset();
        SimWindowFixture::TearDown();
    }

    // What the open list shows in the row of `name`.
    static QString shown(UartComboBox* picker, const QString& name) {
        const int row = picker->findText(name);
        EXPECT_GE(row, 0) << name.toStdString() << " is not listed";
        const QModelIndex index = picker->view()->model()->index(row, 0);
        EXPECT_NE(qobject_cast<PortItemDelegate*>(picker->view()->itemDelegate()), nullptr);
        return PortItemDelegate::shown_text(index);
    }

    std::unique_ptr<VirtualPortRegistration> plain;
};

} // namespace

TEST_F(PortDescriptionTest, TheListShowsTheDescriptionAndThePickIsTheDeviceName) {
    KelvoProgrammer& w = open_window();
    for (UartComboBox* picker : {w.portComboBox, w.comboBox_option0_port}) {
        open_picker(picker);
        EXPECT_EQ(shown(picker, port_name()).toStdString(),
                  (port_name() + QStringLiteral("  ") + description()).toStdString());
        EXPECT_EQ(picker->itemData(picker->findText(port_name()), Qt::ToolTipRole).toString(),
                  description());
        // A port the system knows nothing more of shows its name alone.
        EXPECT_EQ(shown(picker, QStringLiteral("SIM-PLAIN")), QStringLiteral("SIM-PLAIN"));
        // The list is wide enough for the description, however narrow the picker.
        EXPECT_GE(picker->view()->minimumWidth(),
                  picker->view()->fontMetrics().horizontalAdvance(
                      port_name() + QStringLiteral("  ") + description()));
    }

    // Picked from the list, the port is its device name, and the run opens it by that name.
    pick_port(w.portComboBox);
    EXPECT_EQ(w.portComboBox->currentText(), port_name());
    w.checkBox_file1->setChecked(true);
    w.lineEdit_file1->setText(path(QStringLiteral("app.bin")));
    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
    EXPECT_EQ(chip->flash().left(900), QByteArray(900, '\x5A'));
}
