// Ports by identity: list-ports shows what is known of each port, and --port usb-sn:... or
// usb-loc:... is resolved through that same listing at each run, so a board stays found across a
// re-plug that gives its adapter another device name.

#include "cli/exit_codes.h"
#include "cli_fixture.h"

#include <QJsonArray>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// plug() lists a simulated chip under a device name with USB fields, and details_of() picks what
// list-ports --json says of one name. The tests run the program against such ports and then look
// at the chips to see whether a run got as far as a board.
class PortIdentityTest : public CliFixture {
protected:
    // A simulated chip behind a port listed as a USB adapter with these fields.
    std::shared_ptr<SimulatedChip> plug(const QString& name, const char* serial,
                                        const char* location) {
        auto chip = SimulatedChip::create({});
        PortIdentity id;
        id.description = QStringLiteral("Test USB to UART bridge");
        id.manufacturer = QStringLiteral("Test adapters");
        id.serial_number = QString::fromLatin1(serial);
        id.location = QString::fromLatin1(location);
        id.vendor_id = 0x10c4;
        id.product_id = 0xea60;
        // The fixture's list owns the registration, so a test takes the adapter away by erasing
        // its entry; the chip is returned so that its log can be read.
        registrations.push_back(
            std::make_unique<VirtualPortRegistration>(name, chip->opener(), id));
        return chip;
    }
    // A method that returns a value can't use ASSERT, so failures here are recorded and the search
    // goes on. e.value(0) gives an empty object when there was no event, and a name not found
    // gives one too, so the caller's own checks fail without a crash.
    QJsonObject details_of(const CliRun& r, const QString& name) {
        const QVector<QJsonObject> e = r.events(QStringLiteral("ports"));
        EXPECT_EQ(e.size(), 1) << r;
        for (const QJsonValue& v : e.value(0).value(QStringLiteral("details")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() == name)
                return v.toObject();
        ADD_FAILURE() << name.toStdString() << " not listed";
        return {};
    }
};

// The name has to stay first: the test below takes mid(1) as the fields that are null for a port
// with no identity.
const QStringList FIELDS{QStringLiteral("name"),         QStringLiteral("description"),
                         QStringLiteral("manufacturer"), QStringLiteral("vendor_id"),
                         QStringLiteral("product_id"),   QStringLiteral("serial_number"),
                         QStringLiteral("location")};

} // namespace

TEST_F(PortIdentityTest, ListPortsShowsEachFieldOrUnknown) {
    plug(QStringLiteral("sim-usb0"), "A12B", "1-1.2");
    add_chip(QStringLiteral("sim-plain"));
    const CliRun r = run({QStringLiteral("list-ports"), QStringLiteral("--json")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    const QJsonObject usb = details_of(r, QStringLiteral("sim-usb0"));
    EXPECT_EQ(usb.value(QStringLiteral("description")).toString(),
              QStringLiteral("Test USB to UART bridge"));
    EXPECT_EQ(usb.value(QStringLiteral("manufacturer")).toString(),
              QStringLiteral("Test adapters"));
    EXPECT_EQ(usb.value(QStringLiteral("vendor_id")).toString(), QStringLiteral("10c4"));
    EXPECT_EQ(usb.value(QStringLiteral("product_id")).toString(), QStringLiteral("ea60"));
    EXPECT_EQ(usb.value(QStringLiteral("serial_number")).toString(), QStringLiteral("A12B"));
    EXPECT_EQ(usb.value(QStringLiteral("location")).toString(), QStringLiteral("1-1.2"));
    const QJsonObject plain = details_of(r, QStringLiteral("sim-plain"));
    // A key that is absent gives an undefined value, for which isNull is false, so this asks for
    // an explicit null in the JSON.
    for (const QString& field : FIELDS.mid(1))
        EXPECT_TRUE(plain.value(field).isNull()) << field.toStdString();
    // Every port of this machine carries every field, known or null.
    for (const QJsonValue& v :
         r.events(QStringLiteral("ports")).value(0).value(QStringLiteral("details")).toArray())
        for (const QString& field : FIELDS)
            EXPECT_TRUE(v.toObject().contains(field)) << field.toStdString();

    const CliRun text = run({QStringLiteral("list-ports")});
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    // contains on a list compares whole lines, so the order of the fields, the two blanks between
    // them and the line's end all count.
    EXPECT_TRUE(lines.contains(
        QStringLiteral("sim-usb0  Test USB to UART bridge  10c4:ea60  usb-sn:A12B  usb-loc:1-1.2")))
        << text;
    // A port of which nothing is known is listed by its bare name, with no trailing blanks or
    // empty usb- fields.
    EXPECT_TRUE(lines.contains(QStringLiteral("sim-plain"))) << text;
}

TEST_F(PortIdentityTest, PortByIdentityIsResolvedAtEachRun) {
    auto chip = plug(QStringLiteral("sim-usb0"), "A12B", "1-1.2");
    plug(QStringLiteral("sim-usb1"), "C34D", "1-1.3");
    const struct {
        const char* port;
        int code;
        // Null where the run is to succeed; otherwise text that has to appear in its output.
        const char* error;
    } cases[] = {
        {"usb-sn:A12B", exit_code::OK, nullptr},
        {"usb-loc:1-1.2", exit_code::OK, nullptr},
        {"usb-sn:ZZZZ", exit_code::PORT_ERROR,
         "no port has USB serial number 'ZZZZ'; ports present: "},
        {"usb-loc:2-1", exit_code::PORT_ERROR, "no port has USB location '2-1'; ports present: "},
        {"usb-sn:", exit_code::PORT_ERROR, "usb-sn: names no USB serial number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // The cases share one chip. Without this, CMD_SN from an earlier case would satisfy the
        // next success and spoil the check that a refused run sent nothing.
        chip->clear_log();
        const CliRun r =
            run({QStringLiteral("sn"), QStringLiteral("--port"), QString::fromLatin1(c.port)});
        EXPECT_EQ(r.code, c.code) << r;
        if (c.error) {
            EXPECT_TRUE(r.out.contains(QString::fromLatin1(c.error)) ||
                        r.err.contains(QString::fromLatin1(c.error)))
                << r;
            // The refusals of ZZZZ and 2-1 go on to list the ports with the spellings that would
            // have worked; the bare "usb-sn:" has a message of its own and skips this.
            if (QString::fromLatin1(c.error).contains(QLatin1String("ports present"))) {
                EXPECT_TRUE((r.out + r.err)
                                .contains(QStringLiteral("sim-usb0 (usb-sn:A12B, usb-loc:1-1.2); "
                                                         "sim-usb1 (usb-sn:C34D, usb-loc:1-1.3)")))
                    << r;
            }
            EXPECT_TRUE(chip->received_commands().isEmpty());
        } else {
            EXPECT_TRUE(chip->received_commands().contains(bootloader::CMD_SN)) << r;
        }
    }
    // Re-plugged: the same adapter under another device name is still found by its serial.
    registrations.erase(registrations.begin());
    // The entry erased just above was sim-usb0. The new chip has the same serial and location
    // under another name, and CMD_SN in its own log shows that the run reached it and not
    // sim-usb1.
    auto replugged = plug(QStringLiteral("sim-usb7"), "A12B", "1-1.2");
    const CliRun again =
        run({QStringLiteral("sn"), QStringLiteral("--port"), QStringLiteral("usb-sn:A12B")});
    EXPECT_EQ(again.code, exit_code::OK) << again;
    EXPECT_TRUE(replugged->received_commands().contains(bootloader::CMD_SN));
}

// The serial fits both adapters, and a choice between them could act on the wrong board. The run
// names both and leaves both ports unopened; their locations differ, so either can still be named.
TEST_F(PortIdentityTest, AnAmbiguousIdentityIsRefusedNamingTheCandidates) {
    auto one = plug(QStringLiteral("sim-usb0"), "SAME", "1-1.2");
    auto other = plug(QStringLiteral("sim-usb1"), "SAME", "1-1.3");
    const CliRun r =
        run({QStringLiteral("sn"), QStringLiteral("--port"), QStringLiteral("usb-sn:SAME")});
    EXPECT_EQ(r.code, exit_code::PORT_ERROR) << r;
    EXPECT_TRUE((r.out + r.err)
                    .contains(QStringLiteral("2 ports have USB serial number 'SAME' (sim-usb0, "
                                             "sim-usb1): name one by its device")))
        << r;
    EXPECT_TRUE(one->port_actions().isEmpty());
    EXPECT_TRUE(other->port_actions().isEmpty());
}

// Two spellings of one device in one run: refused as a usage error naming both, before any port
// is opened, instead of the second board finding the port busy.
TEST_F(PortIdentityTest, TwoNamesOfOneDeviceAreRefusedBeforeAnyPortOpens) {
    // Counted in a wrapper around the chip's opener, which is why this port is registered by hand
    // and not with plug(). The count runs through the whole test: 0 after the three refusals, then
    // 1, as the last run opens sim-usb0 once.
    int opens = 0;
    auto chip = SimulatedChip::create({});
    PortIdentity id;
    id.serial_number = QStringLiteral("A12B");
    id.location = QStringLiteral("1-1.2");
    registrations.push_back(std::make_unique<VirtualPortRegistration>(
        QStringLiteral("sim-usb0"),
        [chip, &opens](int baud, std::chrono::milliseconds timeout) {
            ++opens;
            return chip->opener()(baud, timeout);
        },
        id));
    plug(QStringLiteral("sim-usb1"), "C34D", "1-1.3");
    // An identity with a device name, the same kind of pair the other way round, and two
    // identities: the comparison has to be made on the resolved device, since no pair has equal
    // text.
    const struct {
        const char* first;
        const char* second;
    } same[] = {
        {"usb-sn:A12B", "sim-usb0"},
        {"sim-usb0", "usb-loc:1-1.2"},
        {"usb-loc:1-1.2", "usb-sn:A12B"},
    };
    for (const auto& s : same) {
        SCOPED_TRACE(std::string(s.first) + " " + s.second);
        const QString first = QString::fromLatin1(s.first);
        const QString second = QString::fromLatin1(s.second);
        const CliRun r =
            run({QStringLiteral("sn"), QStringLiteral("--before"), QStringLiteral("no-reset"),
                 QStringLiteral("--port"), first, QStringLiteral("--port"), second});
        EXPECT_EQ(r.code, exit_code::USAGE) << r;
        // The message repeats both spellings as they were given, in their order, and adds the
        // device they lead to.
        EXPECT_TRUE(r.err.contains(QStringLiteral("--port %1 and --port %2 name the same port "
                                                  "(sim-usb0)")
                                       .arg(first, second)))
            << r;
        EXPECT_EQ(opens, 0);
    }
    // Two devices, each named once, run as before.
    const CliRun two =
        run({QStringLiteral("sn"), QStringLiteral("--before"), QStringLiteral("no-reset"),
             QStringLiteral("--port"), QStringLiteral("usb-sn:A12B"), QStringLiteral("--port"),
             QStringLiteral("usb-loc:1-1.3")});
    EXPECT_EQ(two.code, exit_code::OK) << two;
    EXPECT_EQ(opens, 1);
}

// A pseudo-terminal and a link to it are one device.
TEST_F(PortIdentityTest, APathAndALinkToItAreOneDevice) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The other side of the pair can't be opened until it is unlocked, so this comes before the
    // run is given its name.
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied into a
    // QString at once.
    const QString device = QString::fromLocal8Bit(ptsname(master));
    const QString link = dir.filePath(QStringLiteral("board0"));
    ASSERT_TRUE(QFile::link(device, link));
    const CliRun r =
        run({QStringLiteral("sn"), QStringLiteral("--before"), QStringLiteral("no-reset"),
             QStringLiteral("--port"), device, QStringLiteral("--port"), link});
    EXPECT_EQ(r.code, exit_code::USAGE) << r;
    // %1 stands twice: the device is both the first spelling given and the name that the link
    // resolves to.
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("--port %1 and --port %2 name the same port (%1)").arg(device, link)))
        << r;
    // Nothing reached the terminal: no sync was sent on it.
    char byte;
    // Without O_NONBLOCK the read below would wait for a byte that is not to come, and the test
    // would hang. With it, -1 means there was nothing to take, while a single byte sent would give
    // 1.
    EXPECT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(master, &byte, 1), -1);
    ::close(master);
}
