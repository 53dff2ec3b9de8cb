// What kelvo-flash says of each image after a fault, judged against the simulated flash's bytes:
// chips whose erase unit is larger than the page assumed, plans whose images share a unit,
// refusals, spoilt answers and silence on erase, write and check at several occurrences, the
// port vanishing, and SIGINT at several moments. No run may claim more than the flash holds.

#include "cli_fixture.h"

#include "bootloader_protocol.h"
#include "cli/exit_codes.h"

#include <QJsonArray>
#include <csignal>
#include <sstream>

using namespace bootloader;

namespace {

const QString PORT = QStringLiteral("SIM-FAULTS");
// Neither 0xFF nor a whole image's contents, so bytes left alone can be told from erased ones and
// from written ones.
constexpr char BEFORE = '\xA5'; // what the flash holds before each run

struct Image {
    quint32 address;
    int size;
};

// `name` only labels a failure in the trace. `arm` is called once for each run, on a chip just
// made, so a fault never carries over into the next run.
struct Fault {
    const char* name;
    std::function<void(SimulatedChip&)> arm;
    // The chip answers a check with "differs" whatever it holds: a mismatch is then its word.
    bool says_differs = false;
};

// Byte i is (i * 7 + index * 31 + 1) mod 256: image 0 starts 01 08 0F, image 1 starts 20 27 2E.
// Any two images of a plan differ at every offset, so one written in another's place can't pass
// for it.
QByteArray bytes_for(int index, int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 7 + index * 31 + 1) & 0xFF);
    return b;
}

} // namespace

class FaultMatrix : public CliFixture {};

TEST_F(FaultMatrix, NoReportClaimsMoreThanTheFlashHolds) {
    // The erase unit decides who shares: counted from FLASH_BASE, the last plan's images lie in
    // separate units at 2 KiB; at 8 KiB the first two share one, and at 16 KiB all three do. The
    // second plan's images touch, the first ending where the second starts, and share a unit at
    // every size tried.
    const QVector<QVector<Image>> plans{
        {{FLASH_BASE, 3000}},
        {{FLASH_BASE, 1024}, {FLASH_BASE + 0x400, 1024}}, // share a unit
        {{FLASH_BASE, 600}, {FLASH_BASE + 0x1000, 4096}, {FLASH_BASE + 0x3000, 100}}, // 2 KiB apart
    };
    QVector<Fault> faults;
    for (const int command : {int{CMD_ERASE}, int{CMD_FLASH}, int{CMD_VERIFY}})
        for (const int skip : {0, 1, 2}) {
            // `skip` lets that many of the command go through first, so skip 2 refuses the third.
            // Only a refused check sets `says_differs`: the flash may then hold the right bytes
            // although the chip denies it.
            faults.push_back({"refused",
                              [=](SimulatedChip& c) { c.add_fault(status_on(command, 1, skip)); },
                              command == CMD_VERIFY});
            faults.push_back({"bad_crc", [=](SimulatedChip& c) {
                                  c.add_fault(fault_on(command, ResponseFault::bad_crc, skip));
                              }});
            // FOREVER keeps the chip silent on later occurrences too, so sending the command again
            // does not get round the fault.
            faults.push_back({"silence", [=](SimulatedChip& c) {
                                  c.add_fault(
                                      fault_on(command, ResponseFault::silence, skip, FOREVER));
                              }});
        }
    for (const int frames : {5, 8, 11})
        faults.push_back({"vanish", [=](SimulatedChip& c) { c.vanish_after_frames(frames); }});
    for (const int flashes : {1, 3, 5})
        faults.push_back({"sigint", [=](SimulatedChip& c) {
                              // Made inside `arm`, so each run counts from 0. The hook's captures
                              // are const and its std::function may be copied; through the shared
                              // pointer it can still count, and copies count together. The test
                              // for equality raises the signal once: with `flashes` 3, on the
                              // third CMD_FLASH and not on the fourth.
                              auto seen = std::make_shared<int>(0);
                              c.set_request_hook([=](uint8_t cmd) {
                                  if (cmd == CMD_FLASH && ++*seen == flashes)
                                      std::raise(SIGINT);
                              });
                          }});
    // The control: with nothing armed, the reports are held to the same rules.
    faults.push_back({"none", [](SimulatedChip&) {}});

    // 34 faults, 3 units, 3 plans and 2 modes make 612 runs, which report 1224 image states in all
    // (1, 2 or 3 a run). More than 306 of them must be claims.
    int runs = 0;
    int claims = 0;
    for (const quint32 unit : {2048u, 8192u, 16384u}) {
        for (int p = 0; p < plans.size(); ++p) {
            QStringList files;
            QVector<QByteArray> data;
            for (int i = 0; i < plans[p].size(); ++i) {
                data << bytes_for(i, plans[p][i].size);
                files << file(QStringLiteral("img%1.bin").arg(i), data.last()) +
                             QStringLiteral("@0x%1").arg(plans[p][i].address, 8, 16,
                                                         QLatin1Char('0'));
            }
            for (const bool full : {false, true}) {
                for (int f = 0; f < faults.size(); ++f) {
                    std::ostringstream where;
                    where << "unit " << unit << ", plan " << p << (full ? ", --full" : "")
                          << ", fault " << f << " " << faults[f].name;
                    SCOPED_TRACE(where.str());
                    // Every run reuses the same port name, so the previous chip's registration
                    // goes before a fresh chip takes its place.
                    registrations.clear();
                    SimulatedChipConfig config;
                    config.erase_unit = unit;
                    auto chip = add_chip(PORT, config);
                    faults[f].arm(*chip);
                    QStringList args{QStringLiteral("write"), QStringLiteral("--json"),
                                     QStringLiteral("--port"), PORT};
                    if (full)
                        args << QStringLiteral("--full");
                    const CliRun r = run(args + files);
                    chip->set_request_hook(nullptr);
                    ++runs;
                    // A run ends with one event, of either kind, so `ends[0]` is whichever came.
                    // The ASSERTs here leave the whole test, and with it the rest of the matrix;
                    // the EXPECTs below let it go on.
                    const QVector<QJsonObject> ends =
                        r.events(QStringLiteral("finished")) + r.events(QStringLiteral("failed"));
                    ASSERT_EQ(ends.size(), 1) << r;
                    // A failed run must list its images as well, in the order of the command line,
                    // since state i is judged against `data[i]`.
                    const QJsonArray images = ends[0].value(QStringLiteral("images")).toArray();
                    ASSERT_EQ(images.size(), plans[p].size()) << r;
                    const QByteArray flash = chip->flash();
                    for (int i = 0; i < images.size(); ++i) {
                        const QString state =
                            images[i].toObject().value(QStringLiteral("state")).toString();
                        // The flash copy starts at FLASH_BASE: the image at FLASH_BASE + 0x3000 of
                        // 100 bytes is read from offsets 12288 to 12387.
                        const QByteArray held = flash.mid(
                            static_cast<int>(plans[p][i].address - FLASH_BASE), plans[p][i].size);
                        SCOPED_TRACE("image " + std::to_string(i) + " " + state.toStdString());
                        if (state == QLatin1String("verified")) {
                            EXPECT_EQ(held, data[i]) << r;
                        } else if (state == QLatin1String("erased")) {
                            EXPECT_EQ(held, QByteArray(held.size(), '\xFF')) << r;
                        } else if (state == QLatin1String("untouched")) {
                            // An image wiped because a neighbour in its erase unit was written
                            // reads 0xFF here, and the claim fails.
                            EXPECT_EQ(held, QByteArray(held.size(), BEFORE)) << r;
                        } else if (state == QLatin1String("mismatch")) {
                            if (!faults[f].says_differs) {
                                EXPECT_NE(held, data[i]) << r;
                            }
                        } else {
                            // These two states promise nothing about the bytes, so they are not
                            // compared or counted as claims. Any other word, or a missing state,
                            // which reads as an empty string, fails.
                            EXPECT_TRUE(state == QLatin1String("unknown") ||
                                        state == QLatin1String("partial"))
                                << r;
                            continue;
                        }
                        ++claims;
                    }
                    // Success is the strongest claim: exit code OK is allowed only when every
                    // image was verified, not merely written.
                    if (r.code == exit_code::OK) {
                        for (int i = 0; i < images.size(); ++i) {
                            EXPECT_EQ(images[i].toObject().value(QStringLiteral("state")),
                                      QStringLiteral("verified"))
                                << r;
                        }
                    }
                }
            }
        }
    }
    // The matrix must make claims to judge, not only say "unknown".
    EXPECT_GT(claims, runs / 2);
}
