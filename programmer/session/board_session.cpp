/*
 * Carries out one board's work through a loader it owns, with a stop signal that can end it and a
 * ledger that the loader keeps informed. connect() and probe() remember the reset they used, and
 * restart_bootloader() plays it again after option words are written. The flash size is kept once
 * identify() or flash_size() has read it. Plans and memory reads go to free functions of the same
 * names, which get the stop signal's flag. finish() settles the chip's state and closes the port;
 * the destructor closes it when an exception skips that.
 */
#include "session/board_session.h"

#include <chrono>

using namespace bootloader;

namespace {

// After the restart the bootloader is up again and answers without a new sync.
constexpr std::chrono::milliseconds AFTER_RESET_WAIT{RESET_HOLD_MS};

OptionBytes as_bytes(const OptionWord& word) {
    return {word.first, word.second};
}

// A refusal of `command` leaves the value unread; any other failure goes on.
template <typename Read>
auto unless_refused(int command, Read read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const CmdException& e) {
        // The command has to match as well: a refusal of another command travels on, as does a
        // CmdException of another kind.
        if (!e.refused(command))
            throw;
        return std::nullopt;
    }
}

} // namespace

// One unprintable byte turns the whole text to hex: 41 42 gives "AB", but 41 00 gives "4100".
// Bytes from 0x80 up end in hex whether char is signed (below 0x20) or unsigned (above 0x7E).
QString serial_text(const QByteArray& bytes) {
    for (const char c : bytes)
        if (c < 0x20 || c > 0x7E)
            return QString::fromLatin1(bytes.toHex());
    return QString::fromLatin1(bytes);
}

BoardSession::BoardSession(const QString& port, std::shared_ptr<const StopSignal> stop,
                           std::optional<quint32> erase_unit)
    : stop_(std::move(stop)), ledger_(erase_unit) {
    // Comes before the loader is made, so a stop already asked for leaves the port unopened.
    check_stop();
    loader_ = std::make_unique<KelvoLoader>(port);
    loader_->ser().watch(stop_->token());
    // The loader is handed a pointer into this object; `ledger_` is declared before `loader_` and
    // so is destroyed after it.
    loader_->watch_flash(&ledger_);
}

BoardSession::~BoardSession() {
    close();
}

void BoardSession::check_stop() const {
    if (stop_->stop_requested())
        throw SerialError(QString::fromLatin1(SerialPort::CANCELLED_TEXT), FailureKind::cancelled);
}

void BoardSession::connect(ResetBefore before) {
    ConnectSettings settings;
    // With no reset stored, restart_bootloader() later does nothing either.
    if (before == ResetBefore::none)
        settings.reset = no_reset();
    connect(settings);
}

void BoardSession::connect(const ConnectSettings& settings) {
    reset_ = settings.reset;
    loader_->connect(settings);
}

bool BoardSession::probe(const ConnectSettings& settings) {
    reset_ = settings.reset;
    // Only the reset is used here; the attempts and answer timeout in `settings` play no part.
    return loader_->probe(settings.reset);
}

void BoardSession::switch_rate(int baud) {
    check_stop();
    loader_->set_baudrate(baud);
}

ChipIdentity BoardSession::identify(bool with_version) {
    check_stop();
    ChipIdentity chip;
    chip.serial =
        unless_refused(CMD_SN, [this] { return loader_->read_sn(); }).value_or(QByteArray());
    if (with_version)
        chip.bootloader_version =
            unless_refused(CMD_VERSION, [this] { return loader_->read_version(); });
    // Not wrapped like the two reads above: without this register there is no flash size, so a
    // refusal ends identify() too.
    chip.config_register = loader_->read_reg(CHIP_CFG_REGISTER);
    chip.flash_size = flash_size_for_config(chip.config_register);
    flash_size_ = chip.flash_size;
    check_stop();
    return chip;
}

quint32 BoardSession::flash_size() {
    if (!flash_size_)
        flash_size_ = read_flash_size(*loader_);
    return *flash_size_;
}

void BoardSession::check_fits(const FlashPlan& plan) {
    // An empty plan fits without the chip being asked for its size.
    if (!plan.isEmpty())
        ::check_fits(plan, FLASH_BASE, flash_size());
}

PlanOutcome BoardSession::run_plan(const FlashPlan& plan, PlanObserver& observer, PlanMode mode,
                                   const WriteSettings& settings) {
    check_stop();
    const PlanOutcome outcome =
        ::run_plan(*loader_, plan, observer, stop_->keep_going(), mode, settings);
    // Any other outcome is returned without being held to the ledger.
    if (outcome == PlanOutcome::completed) {
        // The runner's own account says every image is checked; the ledger must agree, or the
        // run does not pass for a success.
        for (int index = 0; index < plan.size(); ++index)
            if (ledger_.state_of(plan[index]) != HeldState::verified)
                throw VerifyMismatch(CmdException(FailureKind::verify_mismatch,
                                                  loader_text::VERIFY_REFUSED, CMD_VERIFY),
                                     index);
    }
    return outcome;
}

ReadOutcome BoardSession::read_memory(quint32 address, quint32 size, QByteArray& out,
                                      const ReadProgress& progress) {
    return ::read_memory(*loader_, address, size, out, stop_->keep_going(), progress);
}

OptionBytes BoardSession::read_option(int word) {
    return as_bytes(word == 0 ? loader_->read_option0() : loader_->read_option1());
}

OptionBytes BoardSession::rewrite_option(int word, const OptionEdit& edit, int writes,
                                         bool restart) {
    // For option1 the register is not read and `edit` gets 0 as the configuration.
    const quint32 chip_cfg = word == 0 ? loader_->read_reg(CHIP_CFG_REGISTER) & CHIP_CFG_MASK : 0;
    // `edit` runs once, on the word as it was before the first write, so repeated writes all send
    // the same value.
    const OptionBytes wrote = edit(chip_cfg, read_option(word));
    write_option(word, wrote, writes, restart);
    return wrote;
}

void BoardSession::write_option(int word, const OptionBytes& value, int writes, bool restart) {
    for (int i = 0; i < writes; ++i) {
        // Checked before each write but not between a write and its restart. With two writes and
        // restarts the order is write, restart, write, restart, and a stop can keep the second
        // pair from starting.
        check_stop();
        if (word == 0)
            loader_->write_option0(value.low, value.high);
        else
            loader_->write_option1(value.low, value.high);
        if (restart)
            restart_bootloader();
    }
}

void BoardSession::restart_bootloader() {
    if (reset_.plays_nothing())
        return;
    loader_->play_reset(reset_);
    // Waits through the port rather than sleeping, so a cancelled token ends the pause early.
    loader_->ser().wait_for(AFTER_RESET_WAIT);
}

BoardSession::Finish BoardSession::finish(bool reboot) {
    AfterRun after;
    after.kind = reboot ? AfterRun::reboot : AfterRun::stay;
    return finish(after);
}

BoardSession::Finish BoardSession::finish(const AfterRun& after) {
    Finish done;
    // Only a cut holds the chip's last command back; after a stop between frames the chip is still
    // reset, rebooted or returned to the first rate.
    if (!stop_->cut() && loader_->ser().is_open()) {
        if (after.kind == AfterRun::reset) {
            loader_->play_reset(after.sequence);
        } else if (after.kind == AfterRun::reboot) {
            loader_->reboot(0); // mode 0 leaves the bootloader for the application
        } else {
            // Only this failure is caught and reported in `left_at`. One from the reset or the
            // reboot leaves by exception, and the destructor then closes the port.
            try {
                loader_->return_to_first_rate();
            } catch (const std::exception& e) {
                done.left_at = QString::fromStdString(e.what());
            }
        }
        done.carried_out = done.left_at.isEmpty();
    }
    close();
    return done;
}

void BoardSession::close() {
    // The loader itself is kept, so a later finish() finds the port closed and sends nothing.
    if (loader_)
        loader_->ser().close();
}
