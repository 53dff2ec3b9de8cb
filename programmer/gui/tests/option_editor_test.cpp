// The option-byte editor against a simulated chip, with the chip's record of what it received.

#include "sim_window_fixture.h"

namespace {

using namespace bootloader;

// Option-byte tests: set words in the simulated chip, click Load, Save or Default, then compare
// the fields, the stored words and the list of requests. Results are read straight after the click
// with no waiting for events, so the editor's work has to be finished when click() returns.
class OptionEditorTest : public SimWindowFixture {
protected:
    // Makes a new chip and window on each call, so loops can use it once per case. Settings on the
    // chip must come after the call, since they would otherwise go to the chip it replaces.
    KelvoProgrammer& editor(quint32 chip_cfg = 1) {
        make_chip({chip_cfg, true, QString()});
        KelvoProgrammer& w = open_window();
        pick_port(w.comboBox_option0_port);
        pick_port(w.comboBox_option1_port);
        // Clearing the log last means that commands() lists just what the test's own clicks
        // caused.
        chip->clear_log();
        return w;
    }

    // The texts go in untouched, so callers can pass prefixes, blanks and nonsense. The pickers
    // are left as they are.
    void fill_option0(KelvoProgrammer& w, const char* v1s, const char* v1e, const char* v2s,
                      const char* v2e, const char* wps, const char* wpe) {
        w.lineEdit_option0_exeo1start->setText(QString::fromLatin1(v1s));
        w.lineEdit_option0_exeo1end->setText(QString::fromLatin1(v1e));
        w.lineEdit_option0_exeo2start->setText(QString::fromLatin1(v2s));
        w.lineEdit_option0_exeo2end->setText(QString::fromLatin1(v2e));
        w.lineEdit_option0_wp1start->setText(QString::fromLatin1(wps));
        w.lineEdit_option0_wp1end->setText(QString::fromLatin1(wpe));
    }

    // Needs eight values in the order of the array below: the two hide starts first, then start
    // and end for flash, SysRam and RetRam. A shorter list would be read past its end.
    void fill_option1(KelvoProgrammer& w, const QStringList& values) {
        QLineEdit* edits[] = {
            w.lineEdit_option1_flash_hide_start, w.lineEdit_option1_sysram_hide_start,
            w.lineEdit_option1_flash_sec_start,  w.lineEdit_option1_flash_sec_end,
            w.lineEdit_option1_sysram_sec_start, w.lineEdit_option1_sysram_sec_end,
            w.lineEdit_option1_retram_sec_start, w.lineEdit_option1_retram_sec_end};
        for (int i = 0; i < 8; ++i)
            edits[i]->setText(values.at(i));
    }

    QVector<int> commands() const { return chip->received_commands(); }
};

TEST_F(OptionEditorTest, LoadOption0ShowsEveryField) {
    KelvoProgrammer& w = editor();
    // flash_boot0 1, use_flash_boot0 0, flash_boot1 1, sysram_reset 1, debug 0xBB,
    // exeo1 0x05..0x2a, exeo_keep 1, exeo2 0x3f..0x01, wp1 0x10..0x20.
    chip->set_option0({0xFD56776D, 0x00020401});
    w.pushButton_option0_load->click();
    EXPECT_EQ(status(), QStringLiteral("OK"));
    EXPECT_EQ(log(), QStringLiteral("Load option0 successfully"));
    EXPECT_EQ(w.lineEdit_option0_value->text(), QStringLiteral("0xFD56776D 0x00020401"));
    EXPECT_EQ(w.comboBox_option0_flashboot0->currentText(), QStringLiteral("1"));
    EXPECT_EQ(w.comboBox_option0_useflashboot0->currentText(), QStringLiteral("0"));
    EXPECT_EQ(w.comboBox_option0_flashboot1->currentText(), QStringLiteral("1"));
    EXPECT_EQ(w.comboBox_option0_sysramreset->currentText(), QStringLiteral("1"));
    // The debug byte is (0xFD56776D >> 5) & 0xFF = 0xBB. Its distance from 0xAA, divided by 0x11,
    // is the level: 0x11 / 0x11 = 1.
    EXPECT_EQ(w.comboBox_option0_debuglevel->currentText(), QStringLiteral("1"));
    EXPECT_EQ(w.comboBox_option0_exeokeep->currentText(), QStringLiteral("0"));
    // Area 1 lies in the first word: (0xFD56776D >> 13) & 0x3F = 0x33 is its start and (0xFD56776D
    // >> 19) & 0x3F = 0x2a its end. Bit 25 is the keep flag, here 0, and the top six bits give
    // 0x3f as the start of area 2.
    EXPECT_EQ(w.lineEdit_option0_exeo1start->text(), QStringLiteral("0x33"));
    EXPECT_EQ(w.lineEdit_option0_exeo1end->text(), QStringLiteral("0x2a"));
    EXPECT_EQ(w.lineEdit_option0_exeo2start->text(), QStringLiteral("0x3f"));
    // Area 2 crosses the words: its end is the low six bits of 0x00020401, which is 1. Fields show
    // short lower-case hex, unlike the padded upper-case value line. The next six bits, 0x10, and
    // the six after them, 0x20, are the write-protect area.
    EXPECT_EQ(w.lineEdit_option0_exeo2end->text(), QStringLiteral("0x1"));
    EXPECT_EQ(w.lineEdit_option0_wp1start->text(), QStringLiteral("0x10"));
    EXPECT_EQ(w.lineEdit_option0_wp1end->text(), QStringLiteral("0x20"));
    EXPECT_EQ(commands(), (QVector<int>{CMD_SYNC, CMD_RDOPT0}));
}

// The fields are still empty, so there is nothing valid to save. The chip is read before the
// fields are judged, which is why two reads appear but no write.
TEST_F(OptionEditorTest, SaveOption0BeforeAnythingWasLoadedReadsTheChipThenRefuses) {
    KelvoProgrammer& w = editor();
    w.pushButton_option0_save->click();
    EXPECT_EQ(status(), QStringLiteral("Error"));
    EXPECT_EQ(log(), QStringLiteral("Invalid input"));
    EXPECT_EQ(commands(), (QVector<int>{CMD_SYNC, CMD_RDREG, CMD_RDOPT0}));
}

// Save builds the words from the widgets but has to keep the bits the window has no field for.
// Those lie at the top of the second word: 0x3F800000 or 0x00FC0000 depending on the chip, plus
// 0x40000000 when the test lock is set.
TEST_F(OptionEditorTest, SaveOption0WritesTheFieldsWithChipOwnedBits) {
    struct Case {
        quint32 chip_cfg;
        bool test_lock;
        OptionBytes expected;
    };
    // Typed: exeo1 3F..0, exeo2 3f..0, wp1 0x3F..0; boot bits as shown (0), debug level 2,
    // sysram_reset 1; wp2 and test_lock from the chip.
    const Case cases[] = {
        {0, false, {0xFC07F988, 0x3F800FC0}},
        {2, false, {0xFC07F988, 0x00FC0FC0}},
        {1, true, {0xFC07F988, 0x40FC0FC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip_cfg);
        KelvoProgrammer& w = editor(c.chip_cfg);
        chip->set_test_lock(c.test_lock);
        // Hex is accepted with or without a prefix, in either case and with blanks around it.
        fill_option0(w, "3F", "0", " 0x3f ", "0x0", "0X3F", "0");
        w.comboBox_option0_debuglevel->setCurrentIndex(2);
        w.comboBox_option0_sysramreset->setCurrentIndex(1);
        w.pushButton_option0_save->click();
        EXPECT_EQ(log(), QStringLiteral("Save option0 successfully"));
        EXPECT_EQ(status(), QStringLiteral("OK"));
        const OptionWord stored = chip->option0();
        EXPECT_EQ((OptionBytes{stored.first, stored.second}), c.expected);
        // The value line shows the words as they are after the write, matching the second read in
        // the list below.
        EXPECT_EQ(w.lineEdit_option0_value->text(), format_option_word(c.expected));
        EXPECT_EQ(commands(),
                  (QVector<int>{CMD_SYNC, CMD_RDREG, CMD_RDOPT0, CMD_WROPT0, CMD_RDOPT0}));
    }
}

TEST_F(OptionEditorTest, Option0DefaultIsWrittenTwice) {
    for (quint32 cfg : {0u, 3u}) {
        SCOPED_TRACE(cfg);
        KelvoProgrammer& w = editor(cfg);
        // Starts from words far from the defaults, so a Default that wrote nothing would be
        // noticed. The expected second word still depends on the kind of chip.
        chip->set_option0({0x12345678, 0x00000000});
        w.pushButton_option0_default->click();
        EXPECT_EQ(status(), QStringLiteral("OK"));
        EXPECT_EQ(log(), QStringLiteral("Restore option0 defaults successfully"));
        EXPECT_EQ(w.lineEdit_option0_value->text(), cfg == 0
                                                        ? QStringLiteral("0xFC07F545 0x3F800FC0")
                                                        : QStringLiteral("0xFC07F545 0x00FC0FC0"));
        EXPECT_EQ(commands(), (QVector<int>{CMD_SYNC, CMD_RDREG, CMD_RDOPT0, CMD_WROPT0, CMD_WROPT0,
                                            CMD_RDOPT0}));
        // The fields are refreshed as well as the value line: (0xFC07F545 >> 13) & 0x3F is 0x3f,
        // and the six bits above that are 0.
        EXPECT_EQ(w.lineEdit_option0_exeo1start->text(), QStringLiteral("0x3f"));
        EXPECT_EQ(w.lineEdit_option0_exeo1end->text(), QStringLiteral("0x0"));
    }
}

// A level is stored as 0xAA + 0x11 * level, so 0, 1 and 2 become 0xAA, 0xBB and 0xCC. Other bytes
// are turned into a level by division, and a result outside the picker leaves the selection alone.
TEST_F(OptionEditorTest, DebugLevelBytesThatAreNoLevel) {
    struct Case {
        quint32 byte;
        int select_before;
        const char* shown;
        quint32 written_byte;
    };
    const Case cases[] = {
        {0xBB, 0, "1", 0xBB},
        {0xAB, 2, "0", 0xAA}, // 1 / 17 drops to 0
        {0xFF, 2, "2", 0xCC}, // decodes to 5: the selection stays, and Save writes its byte
        {0xFF, 1, "1", 0xBB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        KelvoProgrammer& w = editor();
        // Selected before the load, so that a selection the load leaves alone can be told from one
        // it sets.
        w.comboBox_option0_debuglevel->setCurrentIndex(c.select_before);
        // Swaps the debug byte in bits 5 to 12 and keeps the rest of a valid word. For 0xBB,
        // 0xFC07F545 becomes 0xFC07E005 after clearing and 0xFC07F765 after setting. The other
        // fields then load with values that can be saved again.
        chip->set_option0({(0xFC07F545 & ~(0xFFu << 5)) | (c.byte << 5), 0x00FC0FC0});
        w.pushButton_option0_load->click();
        ASSERT_EQ(status(), QStringLiteral("OK"));
        EXPECT_EQ(w.comboBox_option0_debuglevel->currentText(), QString::fromLatin1(c.shown));
        w.pushButton_option0_save->click();
        ASSERT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
        // Loading and saving doesn't preserve an odd byte: 0xAB comes back as 0xAA.
        EXPECT_EQ((chip->option0().first >> 5) & 0xFF, c.written_byte);
    }
}

TEST_F(OptionEditorTest, TypedValuesThatDoNotFitAreRefusedAndNothingIsWritten) {
    struct Case {
        const char* exeo2_end;
        const char* named;
    };
    const Case cases[] = {
        {"0x40", "ExeOnly Area2 End"}, // one bit too wide: would reach wp1_start
        {"xyz", "ExeOnly Area2 End"},
        {"-1", "ExeOnly Area2 End"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exeo2_end);
        KelvoProgrammer& w = editor();
        // Kept to show that the chip's words are the same after the refusal.
        const OptionWord before = chip->option0();
        fill_option0(w, "3f", "0", "3f", c.exeo2_end, "3f", "0");
        w.pushButton_option0_save->click();
        EXPECT_EQ(status(), QStringLiteral("Error"));
        EXPECT_TRUE(log().contains(QString::fromLatin1(c.named))) << log().toStdString();
        // The message has to repeat the typed text as well as name the field, so the user can find
        // the mistake among six inputs.
        EXPECT_TRUE(log().contains(QString::fromLatin1(c.exeo2_end))) << log().toStdString();
        EXPECT_EQ(commands().count(CMD_WROPT0), 0);
        EXPECT_EQ(chip->option0(), before);
    }
}

TEST_F(OptionEditorTest, Option1LoadSaveDefault) {
    KelvoProgrammer& w = editor();
    chip->set_option1({0x0003F03F, 0x007EFC1F});
    w.pushButton_option1_load->click();
    EXPECT_EQ(log(), QStringLiteral("Load option1 successfully"));
    EXPECT_EQ(w.lineEdit_option1_value->text(), QStringLiteral("0x0003F03F 0x007EFC1F"));
    EXPECT_EQ(w.lineEdit_option1_retram_sec_start->text(), QStringLiteral("0x1f"));
    EXPECT_EQ(w.lineEdit_option1_flash_sec_end->text(), QStringLiteral("0x0"));

    // flash sec 1..2, sysram sec 3..4, retram 0x1f..0x10, flash hide 0x3f on, sysram hide 5 off
    chip->clear_log();
    // Numbers without a prefix are hex too, so the last value is 0x10, not ten.
    fill_option1(w, {QStringLiteral("3F"), QStringLiteral("0x5"), QStringLiteral("1"),
                     QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                     QStringLiteral("0x1f"), QStringLiteral("10")});
    w.comboBox_option1_flash_hide_enable->setCurrentIndex(1);
    w.pushButton_option1_save->click();
    EXPECT_EQ(log(), QStringLiteral("Save option1 successfully"));
    // First word: 1 + (2 << 6) + (3 << 12) + (4 << 18) = 0x103081. Second word: 0x1f + (0x10 << 5)
    // + (0x3f << 10) + (1 << 16) + (5 << 17) = 0xBFE1F, where bit 16 switches the flash hide on.
    EXPECT_EQ(chip->option1(), (OptionWord{0x00103081, 0x000BFE1F}));
    // No read comes before the write, unlike option0: these words are made from the widgets alone.
    // A sync at the start of each click shows that it connects anew.
    EXPECT_EQ(commands(), (QVector<int>{CMD_SYNC, CMD_WROPT1, CMD_RDOPT1}));

    chip->clear_log();
    w.pushButton_option1_default->click();
    EXPECT_EQ(log(), QStringLiteral("Restore option1 defaults successfully"));
    EXPECT_EQ(chip->option1(), (OptionWord{0x0003F03F, 0x007EFC1F}));
    EXPECT_EQ(w.lineEdit_option1_value->text(), QStringLiteral("0x0003F03F 0x007EFC1F"));
    EXPECT_EQ(commands(), (QVector<int>{CMD_SYNC, CMD_WROPT1, CMD_RDOPT1}));
}

// Since nothing from the chip is needed to build option1, bad input is refused without a single
// request, not even a sync.
TEST_F(OptionEditorTest, Option1IsCheckedBeforeThePortOpens) {
    KelvoProgrammer& w = editor();
    w.pushButton_option1_save->click();
    EXPECT_EQ(status(), QStringLiteral("Error"));
    EXPECT_EQ(log(), QStringLiteral("Invalid input"));
    EXPECT_TRUE(commands().isEmpty());

    fill_option1(w, {QStringLiteral("3f"), QStringLiteral("3f"), QStringLiteral("3f"),
                     QStringLiteral("0"), QStringLiteral("3f"), QStringLiteral("0"),
                     QStringLiteral("0x20"), QStringLiteral("0")}); // retram is five bits wide
    // Five bits end at 0x1f, so 0x20 is one too many here, although it would fit the six-bit
    // fields beside it.
    w.pushButton_option1_save->click();
    EXPECT_EQ(status(), QStringLiteral("Error"));
    EXPECT_TRUE(log().contains(QStringLiteral("RetRam Sec Start"))) << log().toStdString();
    EXPECT_TRUE(commands().isEmpty());
}

// After every option write the editor resets the chip (DTR and RTS asserted, RTS released after
// 0.1 s, DTR 0.1 s later) and waits 0.1 s more before its next request, with no new sync.
TEST_F(OptionEditorTest, EveryWriteIsFollowedByTheResetAndItsWaits) {
    // The click is a function because the saves have to fill their fields before pressing the
    // button. The write code marks the requests to look for, and the list leaves out the sync that
    // the check adds in front.
    struct Case {
        const char* name;
        std::function<void(KelvoProgrammer&)> click;
        uint8_t write;
        QVector<int> requests_after_connect;
    };
    const Case cases[] = {
        {"save option0",
         [this](KelvoProgrammer& w) {
             fill_option0(w, "3f", "0", "3f", "0", "3f", "0");
             w.pushButton_option0_save->click();
         },
         CMD_WROPT0,
         {CMD_RDREG, CMD_RDOPT0, CMD_WROPT0, CMD_RDOPT0}},
        {"option0 defaults",
         [](KelvoProgrammer& w) { w.pushButton_option0_default->click(); },
         CMD_WROPT0,
         {CMD_RDREG, CMD_RDOPT0, CMD_WROPT0, CMD_WROPT0, CMD_RDOPT0}},
        {"save option1",
         [this](KelvoProgrammer& w) {
             fill_option1(w, {QStringLiteral("3f"), QStringLiteral("3f"), QStringLiteral("3f"),
                              QStringLiteral("0"), QStringLiteral("3f"), QStringLiteral("0"),
                              QStringLiteral("1f"), QStringLiteral("0")});
             w.pushButton_option1_save->click();
         },
         CMD_WROPT1,
         {CMD_WROPT1, CMD_RDOPT1}},
        {"option1 defaults",
         [](KelvoProgrammer& w) { w.pushButton_option1_default->click(); },
         CMD_WROPT1,
         {CMD_WROPT1, CMD_RDOPT1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KelvoProgrammer& w = editor();
        c.click(w);
        ASSERT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
        EXPECT_EQ(commands(), QVector<int>{CMD_SYNC} + c.requests_after_connect);

        // Two records are read side by side: port actions with their times, and the bytes of the
        // requests. The nth write action belongs to the nth wire record, and writes_seen keeps
        // them in step.
        const QVector<PortAction> actions = chip->port_actions();
        const QVector<WireRecord> wire = chip->wire_log();
        int writes_seen = 0;
        int option_writes = 0;
        for (int i = 0; i < actions.size(); ++i) {
            if (actions[i].kind != PortAction::write)
                continue;
            ASSERT_LT(writes_seen, wire.size());
            // The second byte of a request is its command code. The index moves on for other
            // commands too, or the pairing would slip.
            const auto code = static_cast<uint8_t>(wire[writes_seen++].bytes[1]);
            if (code != c.write)
                continue;
            ++option_writes;
            // The answer is read, then: the reset, its two 0.1 s steps, 0.1 s, the next request.
            ASSERT_GE(actions.size(), i + 7);
            // Times are measured from the first action after the write, so the chip's time to
            // answer doesn't matter as long as it isn't negative.
            const qint64 t = actions[i + 1].at_us;
            EXPECT_GE(t, actions[i].at_us);
            // Offsets count from that first action, not from the step before: 100000, 200000 and
            // 300000 µs are three waits of 0.1 s. The last entry expects the length of the
            // following request, which writes_seen already points to.
            const struct {
                PortAction::Kind kind;
                int value;
                qint64 after_us;
            } expected[] = {
                {PortAction::dtr, 1, 0},
                {PortAction::rts, 1, 0},
                {PortAction::rts, 0, 100000},
                {PortAction::dtr, 0, 200000},
                {PortAction::discard_input, 0, 300000},
                {PortAction::write, static_cast<int>(wire[writes_seen].bytes.size()), 300000}};
            for (int k = 0; k < 6; ++k) {
                const PortAction& a = actions[i + 1 + k];
                EXPECT_EQ(a.kind, expected[k].kind) << "step " << k;
                EXPECT_EQ(a.value, expected[k].value) << "step " << k;
                // The times must match exactly, with no allowance for delays.
                EXPECT_EQ(a.at_us - t, expected[k].after_us) << "step " << k;
            }
        }
        // Guards against a loop that found nothing to check. The option0 defaults need two, so
        // their reset is tested between the two writes as well.
        EXPECT_EQ(option_writes, c.requests_after_connect.count(c.write));
    }
}

// All cases use Save on option0, as it goes through sync, register read, option read and write, so
// one click can be made to fail at each stage.
TEST_F(OptionEditorTest, ChipFailuresShowTheirTextAndKeepTheWidgets) {
    struct Case {
        const char* name;
        FaultRule rule;
        const char* text;
    };
    const Case cases[] = {
        {"no chip", fault_on(ANY_COMMAND, ResponseFault::silence, 0, FOREVER),
         "Connect failed: Read response header timeout"},
        {"read refused", fault_on(CMD_RDOPT0, ResponseFault::status, 0), "Read_option0 error"},
        {"register refused", fault_on(CMD_RDREG, ResponseFault::status, 0), "Read_reg error"},
        {"write refused", fault_on(CMD_WROPT0, ResponseFault::status, 0), "Write_option0 error"},
        {"bad crc", fault_on(CMD_RDOPT0, ResponseFault::bad_crc, 0), "Response crc error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KelvoProgrammer& w = editor();
        // A marker no chip could produce: if it is still there, the failed save didn't touch the
        // value line.
        w.lineEdit_option0_value->setText(QStringLiteral("before"));
        // Valid input, so that the error can come only from the fault.
        fill_option0(w, "3f", "0", "3f", "0", "3f", "0");
        chip->add_fault(c.rule);
        w.pushButton_option0_save->click();
        EXPECT_EQ(status(), QStringLiteral("Error"));
        EXPECT_EQ(log(), QString::fromLatin1(c.text));
        EXPECT_EQ(w.lineEdit_option0_value->text(), QStringLiteral("before"));
    }
    // A port that can't be opened: the facility's own text.
    KelvoProgrammer& w = editor();
    w.comboBox_option1_port->clear();
    // The first item added to an empty picker becomes the current one, so no selection is needed.
    w.comboBox_option1_port->addItem(QStringLiteral("/dev/kelvo-no-such-port"));
    w.pushButton_option1_load->click();
    EXPECT_EQ(status(), QStringLiteral("Error"));
    // The wording comes from the system and varies between platforms, so the test asks just for
    // some text.
    EXPECT_FALSE(log().isEmpty());
}

} // namespace
