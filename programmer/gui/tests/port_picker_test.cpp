// The port picker: rebuilt from the listing each time it opens, failures logged on stderr.

#include "UartComboBox.h"
#include "serial/PortFactory.h"
#include "serial/SerialPort.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

class PortPickerTest : public ::testing::Test {
protected:
    void TearDown() override { UartComboBox::set_port_listing({}); }

    // Listing scripted by the test: these names, then optionally a failure.
    static void script(QStringList names, const char* failure = nullptr) {
        UartComboBox::set_port_listing(
            [names, failure](const std::function<void(const QString&)>& emit_name) {
                for (const QString& n : names)
                    emit_name(n);
                if (failure)
                    throw SerialError(QString::fromLatin1(failure));
            });
    }

    static QStringList items(const QComboBox& box) {
        QStringList out;
        for (int i = 0; i < box.count(); ++i)
            out << box.itemText(i);
        return out;
    }

    static void open(UartComboBox& box) {
        box.showPopup();
        box.hidePopup();
    }
};

TEST_F(PortPickerTest, ListIsRebuiltEveryTimeItOpens) {
    UartComboBox box;
    QSignalSpy changes(&box, &QComboBox::currentTextChanged);
    EXPECT_EQ(box.count(), 0);
    EXPECT_TRUE(box.currentText().isEmpty());

    script({QStringLiteral("ttyUSB1"), QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")});
    open(box);
    EXPECT_EQ(items(box), (QStringList{QStringLiteral("ttyUSB1"), QStringLiteral("ttyUSB0"),
                                       QStringLiteral("ttyUSB1")})); // facility order, no dedup
    ASSERT_EQ(changes.count(), 1); // first opening: only the first name
    EXPECT_EQ(changes.takeFirst().at(0).toString(), QStringLiteral("ttyUSB1"));

    box.setCurrentIndex(1); // the user picks ttyUSB0
    changes.clear();
    script({QStringLiteral("ttyACM0"), QStringLiteral("ttyUSB0")}); // ttyUSB1 gone, ttyACM0 new
    open(box);
    EXPECT_EQ(items(box), (QStringList{QStringLiteral("ttyACM0"), QStringLiteral("ttyUSB0")}));
    EXPECT_EQ(box.currentText(), QStringLiteral("ttyUSB0")); // the pick, not the first listed
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(changes.count(), 0); // the port never changed, not even for a moment

    // The picked port has gone: the box keeps its name, so the next start names the port that
    // is missing instead of going to another board.
    script({QStringLiteral("ttyS0")});
    open(box);
    EXPECT_EQ(items(box), QStringList{QStringLiteral("ttyS0")});
    EXPECT_EQ(box.currentText(), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(changes.count(), 0);

    script({});
    open(box);
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(box.currentText(), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(changes.count(), 0);

    // An empty box with nothing listed stays empty.
    UartComboBox empty;
    open(empty);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.currentText().isEmpty());
}

// Opening the list and closing it without a choice leaves the port as it was; only a choice in
// the list, or typing, changes it.
TEST_F(PortPickerTest, LookingAtTheListNeverChangesThePort) {
    const QStringList listed{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0"),
                             QStringLiteral("Simulator")};
    struct Case {
        const char* name;
        std::function<void(UartComboBox&)> before; // after a first opening
        const char* expected;
    };
    const Case cases[] = {
        {"nothing chosen yet: the first listed", [](UartComboBox&) {}, "/dev/ttyS0"},
        {"the last listed picked", [](UartComboBox& b) { b.setCurrentIndex(2); }, "Simulator"},
        {"a middle one picked", [](UartComboBox& b) { b.setCurrentIndex(1); }, "/dev/ttyUSB0"},
        {"a typed path",
         [](UartComboBox& b) {
             b.clearEditText();
             QTest::keyClicks(&b, QStringLiteral("/dev/pts/7"));
         },
         "/dev/pts/7"},
        {"a typed name that is listed",
         [](UartComboBox& b) {
             b.clearEditText();
             QTest::keyClicks(&b, QStringLiteral("Simulator"));
         },
         "Simulator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(listed);
        UartComboBox box;
        open(box);
        c.before(box);
        const QString chosen = box.currentText();
        QSignalSpy changes(&box, &QComboBox::currentTextChanged);
        for (int again = 0; again < 3; ++again) {
            open(box);
            EXPECT_EQ(box.currentText(), QString::fromLatin1(c.expected));
            EXPECT_EQ(items(box), listed); // still rebuilt each time
        }
        EXPECT_EQ(chosen, QString::fromLatin1(c.expected));
        EXPECT_EQ(changes.count(), 0);
        // A choice in the list still changes it.
        box.setCurrentIndex(0);
        EXPECT_EQ(box.currentText(), QStringLiteral("/dev/ttyS0"));
    }
}

struct LoggedMessage {
    QtMsgType type;
    QString text;
};
QVector<LoggedMessage> g_logged;
QtMessageHandler g_previous_handler = nullptr;
void record_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_logged.append({type, text});
    g_previous_handler(type, context, text);
}

TEST_F(PortPickerTest, FailedListingIsLoggedOnStandardErrorAndKeepsEarlierNames) {
    script({QStringLiteral("ttyS0")}, "Permission denied");
    testing::internal::CaptureStderr();
    const QStringList listed = UartComboBox::get_port_list();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Permission denied\n"); // the bare text
    EXPECT_EQ(listed, QStringList{QStringLiteral("ttyS0")});

    // At error level, and the list still opens with what was listed before the failure.
    g_logged.clear();
    g_previous_handler = qInstallMessageHandler(record_message);
    UartComboBox box;
    open(box);
    script({}, "No such device");
    open(box);
    qInstallMessageHandler(g_previous_handler);
    QVector<LoggedMessage> errors;
    for (const LoggedMessage& m : g_logged) {
        if (m.type == QtCriticalMsg)
            errors.append(m);
    }
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].text, QStringLiteral("Permission denied"));
    EXPECT_EQ(errors[1].text, QStringLiteral("No such device"));
    EXPECT_EQ(box.count(), 0);
}

TEST_F(PortPickerTest, ListsThePortsOfTheSerialFacility) {
    // The facility's own listing, with an in-process port registered in it.
    const auto noop = [](int, std::chrono::milliseconds) -> std::unique_ptr<SerialPort> {
        throw SerialError(QStringLiteral("unused"));
    };
    VirtualPortRegistration reg(QStringLiteral("PICKER-TEST-PORT"), noop);
    EXPECT_EQ(UartComboBox::get_port_list(), list_ports());
    EXPECT_TRUE(UartComboBox::get_port_list().contains(QStringLiteral("PICKER-TEST-PORT")));
}

} // namespace
