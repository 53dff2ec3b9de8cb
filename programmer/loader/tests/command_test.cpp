// The seventeen commands: request payloads, decoding of the answers, the failure texts.

#include "chip_fixture.h"
#include "wire.h"

#include <functional>
#include <sstream>

using namespace bootloader;

namespace {

// Renders a command's result, so one table can hold every kind of return value.
using Call = std::function<std::string(KelvoLoader&)>;

std::string words(OptionWord w) {
    std::ostringstream os;
    os << std::hex << w.first << ',' << w.second;
    return os.str();
}

struct CommandCase {
    const char* name;
    uint8_t code;
    Call call;
    QByteArray request_payload;
    const char* failure_text; // nullptr: the status is not tested
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

const QByteArray data3 = hex("a1b2c3");

const CommandCase command_cases[] = {
    {"sync",
     CMD_SYNC,
     [](KelvoLoader& l) {
         l.sync();
         return std::string();
     },
     {},
     nullptr},
    {"jump", CMD_JUMP,
     [](KelvoLoader& l) {
         l.jump(0x08001000);
         return std::string();
     },
     le32({0x08001000}), "Jump error"},
    {"flash", CMD_FLASH,
     [](KelvoLoader& l) {
         l.flash(0x08000200, data3);
         return std::string();
     },
     le32({0x08000200, 3}) + data3, "Flash error"},
    {"erase", CMD_ERASE,
     [](KelvoLoader& l) {
         l.erase(0x08000000, 0x400);
         return std::string();
     },
     le32({0x08000000, 0x400}), "Erase error"},
    {"verify", CMD_VERIFY,
     [](KelvoLoader& l) {
         l.verify(0x08000000, 0, 0);
         return std::string();
     },
     le32({0x08000000, 0, 0}), "Verify error"},
    {"write_otp", CMD_WROTP,
     [](KelvoLoader& l) {
         l.write_otp(16, data3);
         return std::string();
     },
     le32({16, 3}) + data3, "Write_otp error"},
    {"read_otp", CMD_RDOTP, [](KelvoLoader& l) { return l.read_otp(0, 4).toHex().toStdString(); },
     le32({0, 4}), "Read_otp error"},
    {"write_option0", CMD_WROPT0,
     [](KelvoLoader& l) {
         l.write_option0(0x11223344, 0x05060708);
         return std::string();
     },
     le32({0x11223344, 0x05060708}), "Write_option0 error"},
    {"read_option0",
     CMD_RDOPT0,
     [](KelvoLoader& l) { return words(l.read_option0()); },
     {},
     "Read_option0 error"},
    {"write_option1", CMD_WROPT1,
     [](KelvoLoader& l) {
         l.write_option1(0xA, 0xB);
         return std::string();
     },
     le32({0xA, 0xB}), "Write_option1 error"},
    {"read_option1",
     CMD_RDOPT1,
     [](KelvoLoader& l) { return words(l.read_option1()); },
     {},
     "Read_option1 error"},
    {"reboot", CMD_REBOOT,
     [](KelvoLoader& l) {
         l.reboot(3);
         return std::string();
     },
     hex("03"), "Reboot error"},
    {"read_sn",
     CMD_SN,
     [](KelvoLoader& l) { return l.read_sn().toStdString(); },
     {},
     "Read_sn error"},
    {"write_reg", CMD_WRREG,
     [](KelvoLoader& l) {
         l.write_reg(0x40000000, 0xDEADBEEF);
         return std::string();
     },
     le32({0x40000000, 0xDEADBEEF}), "Write_reg error"},
    {"read_reg", CMD_RDREG, [](KelvoLoader& l) { return std::to_string(l.read_reg(0x10002010)); },
     le32({0x10002010}), "Read_reg error"},
    {"set_baudrate", CMD_BAUDRATE,
     [](KelvoLoader& l) {
         l.set_baudrate(115200);
         return std::string();
     },
     le32({115200}), "Set_baudrate error"},
    {"read_version",
     CMD_VERSION,
     [](KelvoLoader& l) { return std::to_string(l.read_version()); },
     {},
     "Read_version error"},
};

class Commands : public ChipFixture, public testing::WithParamInterface<CommandCase> {};

} // namespace

TEST_P(Commands, SendTheirPayloadInOneFrame) {
    const CommandCase& c = GetParam();
    c.call(*loader);
    EXPECT_EQ(understood_writes(), QVector<QByteArray>{frame(c.code, c.request_payload)});
    EXPECT_NE(trace().find("send Packed Value : b'" +
                           frame(c.code, c.request_payload).toHex().toStdString() + "'\n"),
              std::string::npos);
}

TEST_P(Commands, NonZeroStatusRaisesTheCommandsText) {
    const CommandCase& c = GetParam();
    chip->add_fault(status_on(c.code, 0x5A));
    if (!c.failure_text) {
        EXPECT_NO_THROW(c.call(*loader)); // a sync answer counts whatever its status
        return;
    }
    try {
        c.call(*loader);
        ADD_FAILURE() << "no error";
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), c.failure_text);
    }
    EXPECT_TRUE(loader->ser().is_open());
}

INSTANTIATE_TEST_SUITE_P(All, Commands, testing::ValuesIn(command_cases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.name);
                         });

using Decoding = ChipFixture;

TEST_F(Decoding, OptionWordsComeBackLowWordFirst) {
    chip->add_fault(payload_on(CMD_RDOPT0, hex("0102030405060708")));
    EXPECT_EQ(loader->read_option0(), (OptionWord{0x04030201u, 0x08070605u}));
    chip->add_fault(payload_on(CMD_RDOPT1, hex("f0debc9a78563412")));
    EXPECT_EQ(loader->read_option1(), (OptionWord{0x9ABCDEF0u, 0x12345678u}));
}

TEST_F(Decoding, RegisterAndVersionAreLittleEndian) {
    chip->add_fault(payload_on(CMD_RDREG, hex("78563412")));
    EXPECT_EQ(loader->read_reg(0x10002010), 0x12345678u);
    chip->add_fault(payload_on(CMD_VERSION, hex("04030201")));
    EXPECT_EQ(loader->read_version(), 0x01020304u);
}

TEST_F(Decoding, ByteStringAnswersAreReturnedWhole) {
    chip->add_fault(payload_on(CMD_SN, QByteArray(512, 'S')));
    EXPECT_EQ(loader->read_sn(), QByteArray(512, 'S'));
    chip->add_fault(payload_on(CMD_RDOTP, QByteArray()));
    EXPECT_EQ(loader->read_otp(0, 0), QByteArray());
}

TEST_F(Decoding, FixedSizeAnswersOfTheWrongLengthFail) {
    struct Case {
        uint8_t code;
        int bytes;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {CMD_RDOPT0, 7, [&] { loader->read_option0(); },
         "Read_option0 response has 7 data bytes, expected 8"},
        {CMD_RDOPT0, 9, [&] { loader->read_option0(); },
         "Read_option0 response has 9 data bytes, expected 8"},
        {CMD_RDOPT1, 0, [&] { loader->read_option1(); },
         "Read_option1 response has 0 data bytes, expected 8"},
        {CMD_RDREG, 3, [&] { loader->read_reg(0); },
         "Read_reg response has 3 data bytes, expected 4"},
        {CMD_RDREG, 8, [&] { loader->read_reg(0); },
         "Read_reg response has 8 data bytes, expected 4"},
        {CMD_VERSION, 5, [&] { loader->read_version(); },
         "Read_version response has 5 data bytes, expected 4"},
    };
    for (const Case& c : cases) {
        chip->add_fault(payload_on(c.code, QByteArray(c.bytes, '\1')));
        try {
            c.call();
            ADD_FAILURE() << c.text;
        } catch (const CmdException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST_F(Decoding, FrameFaultsPassThroughCommandsUnchanged) {
    const std::pair<ResponseFault, const char*> cases[] = {
        {ResponseFault::silence, "Read response header timeout"},
        {ResponseFault::wrong_start, "Wrong response packet"},
        {ResponseFault::wrong_end, "Wrong response packet"},
        {ResponseFault::bad_crc, "Response crc error"},
        {ResponseFault::oversize_length, "Wrong response packet length"},
        {ResponseFault::stray_bytes, "Wrong response packet"},
        {ResponseFault::partial_frame, "Read response data incomplete"},
    };
    for (const auto& c : cases) {
        FaultRule rule = fault_on(CMD_ERASE, c.first);
        rule.bytes = hex("0055");
        chip->add_fault(rule);
        try {
            loader->erase(FLASH_BASE, 16);
            ADD_FAILURE() << c.second;
        } catch (const CmdException& e) {
            EXPECT_STREQ(e.what(), c.second);
        }
        // The next exchange starts clean: stale bytes of the spoiled answer are discarded.
        EXPECT_NO_THROW(loader->erase(FLASH_BASE, 16)) << c.second;
    }
}

using RateSwitch = ChipFixture;

TEST_F(RateSwitch, HostAndChipMoveTogether) {
    loader->set_baudrate(1500000);
    EXPECT_EQ(loader->ser().baudrate(), 1500000);
    EXPECT_EQ(chip->baudrate(), 1500000);
    EXPECT_EQ(loader->read_reg(CHIP_CFG_REGISTER), 1u);
}

TEST_F(RateSwitch, SameRateIsStillSent) {
    loader->set_baudrate(921600);
    EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_BAUDRATE});
}

TEST_F(RateSwitch, ChipRefusalKeepsTheHostRate) {
    try {
        loader->set_baudrate(12); // the chip's UART can't do it
        ADD_FAILURE();
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Set_baudrate error");
    }
    EXPECT_EQ(loader->ser().baudrate(), 921600);
    EXPECT_NO_THROW(loader->sync());
}

TEST_F(RateSwitch, HostRefusalHasItsOwnText) {
    chip->refuse_host_rate_change(true);
    try {
        loader->set_baudrate(115200);
        ADD_FAILURE();
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Set baudrate error");
    }
    // The chip moved, the host did not: the link is lost until a reset.
    EXPECT_THROW(loader->sync(), CmdException);
}

TEST_F(RateSwitch, AHostLeftAtTheOldRateGetsNoAnswer) {
    // The rate command by hand, without switching the host's port afterwards.
    loader->requeset(CMD_BAUDRATE, le32({115200}));
    EXPECT_EQ(loader->wait_response().status, 0);
    try {
        loader->sync();
        ADD_FAILURE();
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Read response header timeout");
    }
    EXPECT_FALSE(chip->wire_log().back().understood);
}
