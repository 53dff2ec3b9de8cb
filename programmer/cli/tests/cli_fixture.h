#pragma once
// kelvo-flash run in process through its real entry point, against simulated chips registered
// under port names, with its standard output and standard error caught as text.

#include "chipsim/SimulatedChip.h"
#include "cli/kelvo_flash.h"
#include "test_files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

struct CliRun {
    int code = -1;
    QString out;
    QString err;

    // Every line of standard output as a JSON object; a line that is not one fails the test.
    QVector<QJsonObject> events() const {
        QVector<QJsonObject> list;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            EXPECT_TRUE(doc.isObject()) << line.toStdString();
            list << doc.object();
        }
        return list;
    }
    // The events of one kind, in order.
    QVector<QJsonObject> events(const QString& kind) const {
        QVector<QJsonObject> list;
        for (const QJsonObject& e : events())
            if (e.value(QStringLiteral("event")).toString() == kind)
                list << e;
        return list;
    }
};

inline std::ostream& operator<<(std::ostream& os, const CliRun& run) {
    return os << "exit " << run.code << "\n--- out\n"
              << run.out.toStdString() << "--- err\n"
              << run.err.toStdString();
}

class CliFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A simulated chip behind `port`, its flash pre-set to 0xA5 so untouched bytes show.
    std::shared_ptr<SimulatedChip> add_chip(const QString& port, SimulatedChipConfig config = {}) {
        auto chip = SimulatedChip::create(config);
        chip->set_flash(QByteArray(static_cast<int>(chip->flash_size()), '\xA5'));
        registrations.push_back(std::make_unique<VirtualPortRegistration>(port, chip->opener()));
        chips[port] = chip;
        return chip;
    }

    CliRun run(QStringList arguments, bool terminal = false) {
        arguments.prepend(QStringLiteral("kelvo-flash"));
        CliRun result;
        QTextStream out(&result.out);
        QTextStream err(&result.err);
        Console console{out, err, terminal, columns};
        result.code = run_kelvo_flash(arguments, console);
        out.flush();
        err.flush();
        return result;
    }

    QString file(const QString& name, const QByteArray& content) {
        return write_test_file(dir, name, content);
    }
    static QByteArray content(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }
    static QString firmware(const char* name) {
        return QStringLiteral(TEST_FIRMWARE_DIR "/") + QLatin1String(name);
    }
    // Reproducible bytes.
    static QByteArray pattern(int size, int seed) {
        QByteArray bytes(size, '\0');
        quint32 x = 2463534242u + static_cast<quint32>(seed);
        for (char& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<char>(x & 0xFF);
        }
        return bytes;
    }

    QTemporaryDir dir;
    std::function<int()> columns; // the terminal's width a run sees; unset: unknown
    std::map<QString, std::shared_ptr<SimulatedChip>> chips;
    std::vector<std::unique_ptr<VirtualPortRegistration>> registrations;
};
