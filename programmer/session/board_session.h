#pragma once
// One board from the opening of its port to its closing: the one place where a front end's work
// meets a chip. The window's download and erase jobs, its option editor and kelvo-flash's board
// jobs all run their work through a session and only turn its results into their own signals and
// reports.
//
// A session opens the port, resets the chip into its bootloader (or not, for a strapped boot
// pin), connects, switches the rate, tells who the chip is, checks that a plan fits, carries out
// one operation (a plan written or verified, an erase, a read, the OTP area, an option word with
// its restart) and finishes: back at the first rate unless the chip was rebooted, port closed.
//
// Stop: the session's port watches the stop signal's token from the start, so cutting it short
// ends any wait (connecting, a response, a reset pulse) within SerialPort::CANCEL_SLICE with a
// SerialError of kind cancelled; between frames the work reads keep_going().
//
// What the chip holds: every erase, write and CRC check goes through the session's loader, which
// tells the session's ledger (plan/flash_ledger.h); every per-image state a front end reports is
// read from state_of().
//
// Failures leave by exception, each carrying its kind (CmdException, SerialError) or being a
// plan or file error of its own type. The port is closed when the session goes.

#include "kelvo_loader.h"
#include "options/option_words.h"
#include "plan/flash_ledger.h"
#include "plan/memory_reader.h"
#include "plan/plan_runner.h"
#include "session/after_run.h"
#include "session/stop_signal.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Who the connected chip is. The serial number and the bootloader version are empty when the chip
// refuses the command (or it was not asked).
struct ChipIdentity {
    QByteArray serial;
    std::optional<quint32> bootloader_version;
    quint32 config_register = 0;
    quint32 flash_size = 0;
};

// Serial numbers are printable text on the chips seen so far; anything else is shown in hex.
QString serial_text(const QByteArray& bytes);

class BoardSession {
public:
    using ResetBefore = KelvoLoader::ResetBefore;

    // Opens `port` at the first rate; a port that can't be opened throws its SerialError.
    // `erase_unit`: the chip's erase unit when the user stated it, for what an erase may reach.
    BoardSession(const QString& port, std::shared_ptr<const StopSignal> stop,
                 std::optional<quint32> erase_unit = std::nullopt);
    ~BoardSession();
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    // Reset (unless `before` is none) and sync, up to the loader's tries.
    void connect(ResetBefore before = ResetBefore::modem_lines);
    // Reset as `settings.reset` says and sync, within its attempts and answer timeout. The same
    // reset brings the chip back into its boot loader in restart_bootloader().
    void connect(const ConnectSettings& settings);
    // The short look for a chip of a socket that may be empty (KelvoLoader::probe) with the
    // reset of `settings`: true once it answered, and the session is then connected as after
    // connect(); false when nothing did.
    bool probe(const ConnectSettings& settings);
    // Chip and port to `baud` for the work.
    void switch_rate(int baud);
    int link_rate() const { return loader_->link_rate(); }

    // Serial number (a refusal leaves it empty), the bootloader version when `with_version` (the
    // same), and the flash size from the configuration register.
    ChipIdentity identify(bool with_version);
    // The flash size, read from the chip the first time it is asked for.
    quint32 flash_size();
    // Throws PlanError for the first image outside this chip's flash.
    void check_fits(const FlashPlan& plan);

    // Writes or verifies `plan` (plan/plan_runner.h), then holds the result to the ledger: a
    // completed run must leave every image verified by the chip's CRC after the last erase that
    // could reach it, or it throws VerifyMismatch for the first that is not.
    PlanOutcome run_plan(const FlashPlan& plan, PlanObserver& observer, PlanMode mode,
                         const WriteSettings& settings);
    HeldState state_of(const PlannedImage& image) const { return ledger_.state_of(image); }

    void erase(quint32 address, quint32 size) { loader_->erase(address, size); }
    void erase_all() { erase(bootloader::FLASH_BASE, flash_size()); }
    ReadOutcome read_memory(quint32 address, quint32 size, QByteArray& out,
                            const ReadProgress& progress = {});

    // Read-modify-write of option word `word` (0 or 1): reads it (and for option0 the chip's
    // configuration register), lets `edit` make the word to write from the chip's configuration
    // and the word as read, writes it `writes` times, each followed by restart_bootloader()
    // unless `restart` is false (the caller restarts once after several words), and returns what
    // was written. The chip's option words take effect at its next reset.
    using OptionEdit = std::function<OptionBytes(quint32 chip_cfg, const OptionBytes& read)>;
    OptionBytes rewrite_option(int word, const OptionEdit& edit, int writes = 1,
                               bool restart = true);
    // Writes `value` to option word `word` without reading it first, as rewrite_option writes.
    void write_option(int word, const OptionBytes& value, int writes = 1, bool restart = true);
    OptionBytes read_option(int word);
    // Resets the chip back into its bootloader, which answers the next command without a sync,
    // with the connect's reset; a strapped board (a reset that plays nothing) is left alone.
    void restart_bootloader();

    // What finish() did with the chip.
    struct Finish {
        bool carried_out = false; // false when nothing was sent: the stop was cut, the port gone
        QString left_at;          // why the chip stays at the session's rate; "" when it doesn't
    };
    // Ends the session's work with the chip: reboots it into its application (mode 0) when
    // `reboot`, else back to the first rate (a failure to switch back costs nothing else); then
    // closes the port. Nothing is sent once the stop was cut short.
    Finish finish(bool reboot = false);
    // As finish(bool), or with `after.kind` reset: plays `after.sequence` (the chip restarts at
    // the first rate or in its application) and closes the port.
    Finish finish(const AfterRun& after);
    // Closes the port without a word to the chip.
    void close();

    // The stop signal, for work between frames: throws SerialError of kind cancelled once asked.
    void check_stop() const;
    const StopSignal& stop() const { return *stop_; }

    // For the one-shot commands (register, OTP, serial number, reboot, jump).
    KelvoLoader& loader() { return *loader_; }

private:
    const std::shared_ptr<const StopSignal> stop_;
    FlashLedger ledger_;
    std::unique_ptr<KelvoLoader> loader_;
    ResetSequence reset_;
    std::optional<quint32> flash_size_;
};
