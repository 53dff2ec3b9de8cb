#include "board_job.h"

#include "cli/exit_codes.h"
#include "cli/failure_codes.h"
#include "firmware/image_output.h"
#include "option_field_names.h"
#include "option_words.h"
#include "plan/flash_diff.h"
#include "plan/memory_reader.h"
#include "plan/plan_runner.h"
#include "plan/progress_step.h"
#include "production/database_connection.h"
#include "production/production_session.h"
#include "session/board_session.h"
#include "trace/TraceWriter.h"

#include <QElapsedTimer>
#include <memory>
#include <optional>

using namespace bootloader;
using namespace board_events;

namespace {

QString hex32(quint32 value) {
    return format_address(value);
}

QString mismatch_text(const char* word, const OptionBytes& wrote, const OptionBytes& read) {
    return QStringLiteral("%1 reads back %2 %3 after writing %4 %5")
        .arg(QLatin1String(word), hex32(read.low), hex32(read.high), hex32(wrote.low),
             hex32(wrote.high));
}

// "app.hex: the chip's CRC of 0x08000000..0x08031FFF differs": which image, and where.
QString crc_mismatch_text(const PlannedImage& image) {
    const quint64 size = static_cast<quint64>(image.data.size());
    return QStringLiteral("%1: the chip's CRC of %2..%3 differs")
        .arg(image.name, hex32(image.address),
             format_address(image.address + (size > 0 ? size - 1 : 0)));
}

// --full and --page-size of write; the defaults for every other command.
WriteSettings write_settings(const CommandLine& cl) {
    const auto* write = std::get_if<WriteArgs>(&cl.arguments);
    return write ? write->settings : WriteSettings{};
}

// verify --diff.
bool wants_differences(const CommandLine& cl) {
    const auto* verify = std::get_if<VerifyArgs>(&cl.arguments);
    return verify && verify->diff;
}

} // namespace

// One run of the command on one board; lives on the job's thread.
class BoardJob::Work : public PlanObserver {
public:
    explicit Work(BoardJob& job) : job_(job) { clock_.start(); }

    void run() {
        send(Started{});
        if (job_.production_)
            production_ = job_.production_->board(job_.port_, &job_.stop_->keep_going());
        const int attempts = 1 + job_.command_.production.retries;
        for (attempt_ = 1;; ++attempt_) {
            BoardEvent end = attempt();
            if (end.is<Empty>() || (probing_ && !answered_)) {
                send(end); // no board was seen: nothing to record
                return;
            }
            const bool retry = end.is<Failed>() && attempt_ < attempts &&
                               is_link_failure(board_end(end)->exit_code) &&
                               !job_.stop_->stop_requested();
            record(end, !retry);
            if (!retry) {
                send(end);
                return;
            }
            const BoardEnd& failed = *board_end(end);
            send(Retrying{failed.error, failed.exit_code, attempt_ + 1});
        }
    }

    // One try from the reset: the board's last event, finished or failed, with the port closed.
    BoardEvent attempt() {
        // A read follows its one range as an image of its own.
        images_ =
            QVector<ImageProgress>(job_.command_.command == Command::read ? 1 : job_.plan_.size());
        steps_ = QVector<ProgressStep>(images_.size());
        bytes_written_ = 0;
        serial_.clear();
        bootloader_version_.clear();
        recorded_at_ = record_time_now();
        attempt_clock_.start();
        connecting_ = true;
        step_ = QStringLiteral("connect");
        plan_ = job_.plan_;
        try {
            stage_ = BoardStage::opening;
            check_stop();
            session_ = std::make_unique<BoardSession>(job_.port_, job_.stop_, erase_unit());
            stage_ = BoardStage::connecting;
            Step connect_step;
            connect_step.baud = DEFAULT_BAUD;
            connect_step.reset = job_.command_.connect.reset.description();
            send(connect_step);
            probing_ = job_.presence_probe_ && attempt_ == 1;
            if (probing_) {
                if (!session_->probe(job_.command_.connect)) {
                    session_.reset(); // the port is closed before the board's last word
                    Empty empty = ended<Empty>();
                    empty.exit_code = exit_code::EMPTY_SOCKET;
                    empty.error = QStringLiteral("empty: no chip answered the presence probe");
                    return event(std::move(empty));
                }
                answered_ = true;
                send(Answered{});
            }
            connect();
            stage_ = BoardStage::working;
            check_stop();
            do_command();
            if (job_.command_.after.kind != AfterRun::stay)
                step_ = QStringLiteral("reboot");
            const bool left_as_asked = finish(job_.command_.after);
            Finished finished = ended<Finished>();
            finished.application_started =
                left_as_asked && job_.command_.after.kind == AfterRun::reboot;
            return event(std::move(finished));
        } catch (...) {
            settle_image_states();
            Failed failed = ended<Failed>();
            if (interrupted_now()) {
                failed.exit_code = exit_code::INTERRUPTED;
                failed.error = connecting_ ? QStringLiteral("Interrupted while connecting")
                                           : QString::fromLatin1(Interrupted().what());
            } else {
                failed.exit_code = exit_code_for_current_exception(stage_);
                failed.error = current_text();
                failed.error = explained(failed.error);
            }
            // A refusal, a mismatch or a check of ours leaves the link as good as it was; after
            // a link failure the chip may not hear, and each try would wait out a timeout.
            if (session_ && !is_link_failure(failed.exit_code) &&
                failed.exit_code != exit_code::INTERRUPTED &&
                failed.exit_code != exit_code::PORT_ERROR)
                finish(AfterRun());
            session_.reset(); // the port is closed before the board's last word
            return event(std::move(failed));
        }
    }

    // Every attempt leaves a record, in the database or the spool. One that can go to neither
    // fails the board: a board without its record must not pass for a good one.
    void record(BoardEvent& last_event, bool last) {
        if (!production_)
            return;
        const bool ok = last_event.is<Finished>();
        BoardEnd end = *board_end(last_event);
        bool failed = !ok;
        BoardRecord r;
        r.record_id = new_record_id();
        r.recorded_at = recorded_at_;
        r.station = job_.production_->settings().station;
        r.port = job_.port_;
        r.command = command_word();
        r.chip_serial = serial_;
        r.bootloader_version = bootloader_version_;
        r.product = job_.production_->settings().product;
        r.stamped_serial = production_->serial();
        if (job_.production_->stamps())
            r.stamp_address = job_.production_->settings().stamp_address;
        r.images = digests();
        r.ok = ok;
        r.exit_code = end.exit_code;
        r.error = ok ? QString() : end.error;
        r.bytes_written = bytes_written_;
        r.seconds = static_cast<double>(attempt_clock_.nsecsElapsed()) / 1e9;
        r.attempt = attempt_;
        r.last_attempt = last;
        r.failed_step = ok ? QString() : step_;
        r.operator_name = job_.production_->settings().operator_name;
        r.work_order = job_.production_->settings().work_order;
        try {
            const RecordPlace place = production_->record(r);
            end.record_place = place == RecordPlace::database ? QStringLiteral("database")
                                                              : QStringLiteral("spool");
            if (place == RecordPlace::spool)
                end.spool_reason = production_->spool_reason();
        } catch (const DatabaseInterrupted&) {
            // Ctrl-C while the record was on its way: it waits in the spool, the run ends as
            // interrupted.
            end.record_place = QStringLiteral("spool");
            end.spool_reason = production_->spool_reason();
            if (end.exit_code != exit_code::INTERRUPTED) {
                failed = true;
                end.exit_code = exit_code::INTERRUPTED;
                end.error = QStringLiteral("Interrupted while storing the record (%1); it waits "
                                           "in the spool")
                                .arg(ok ? QStringLiteral("the board's work was done")
                                        : QStringLiteral("the board failed: ") + end.error);
            }
        } catch (const std::exception& e) {
            failed = true;
            end.exit_code = std::max(end.exit_code, exit_code::DATABASE);
            end.error = QStringLiteral("Record not kept: %1 (database: %2)")
                            .arg(QString::fromStdString(e.what()), production_->spool_reason());
        }
        if (failed)
            last_event.body = Failed{std::move(end)};
        else
            last_event.body = Finished{std::move(end)};
    }

    // PlanObserver, on this thread.
    void image_started(int index) override {
        steps_[index].reset();
        send(ImageStarted{index});
    }
    void image_erased(int index) override {
        images_[index].state = ImageState::erased;
        send(ImageErased{index});
    }
    void chunk_written(int index, qint64 done) override {
        ImageProgress& image = images_[index];
        image.state = done == plan_[index].data.size() ? ImageState::written : ImageState::partial;
        if (!steps_[index].moved(image.written + image.skipped, plan_[index].data.size()))
            return;
        send(Progress{index, image.written, image.skipped, image.compared});
    }
    void tally_changed(int index, const WriteTally& tally) override {
        ImageProgress& image = images_[index];
        bytes_written_ += tally.written - image.written;
        bytes_sent_ += tally.written - image.written;
        image.written = tally.written;
        image.compared = tally.compared;
        image.skipped = tally.skipped;
    }
    void image_outcome(int index, WriteOutcome outcome) override {
        images_[index].has_outcome = true;
        images_[index].outcome = outcome;
    }
    void image_verified(int index) override {
        images_[index].state = ImageState::verified;
        send(ImageVerified{index, images_[index]});
    }

private:
    void send(const BoardEvent& e) {
        std::lock_guard<std::mutex> lock(BoardJob::event_order());
        emit job_.event(e);
    }
    template <class Body> void send(Body body) { send(event(std::move(body))); }
    template <class Body> BoardEvent event(Body body) const {
        return BoardEvent{job_.port_, std::move(body)};
    }
    // A last event of this board (finished, failed or empty), with how far its work got.
    template <class End> End ended() const {
        End e;
        e.attempt = attempt_;
        e.stamped_serial =
            production_ && production_->serial() ? qint64{*production_->serial()} : -1;
        e.serial = serial_;
        e.bytes_written = bytes_written_;
        e.bytes_sent = bytes_sent_;
        e.seconds = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
        e.images = images_;
        return e;
    }
    static QString current_text() {
        try {
            throw;
        } catch (const std::exception& e) {
            return QString::fromStdString(e.what());
        } catch (...) {
            return QStringLiteral("Unknown error");
        }
    }
    // Call from inside a catch block: whether the exception in flight is the stop itself or a
    // wait the interrupt cut short (the port's "Cancelled").
    bool interrupted_now() const {
        try {
            throw;
        } catch (const Interrupted&) {
            return true;
        } catch (const DatabaseInterrupted&) {
            return true;
        } catch (const SerialError& e) {
            return e.is_cancelled();
        } catch (...) {
            return false;
        }
    }
    void check_stop() const {
        if (job_.stop_->stop_requested())
            throw Interrupted();
    }
    const std::atomic<bool>& keep_going() const { return job_.stop_->keep_going(); }

    // What an erase may reach is known only when the user stated the erase unit.
    std::optional<quint32> erase_unit() const {
        const WriteSettings w = write_settings(job_.command_);
        return w.page_size_stated ? std::optional<quint32>(w.page_size) : std::nullopt;
    }

    // Once the work is over, every image of a write or verify says what the chip was shown to
    // hold in its range (the session's ledger), whatever the steps on the way reported. A part
    // written image stays partial: that says no more than that it is not whole.
    void settle_image_states() {
        const Command c = job_.command_.command;
        if (!session_ || (c != Command::write && c != Command::verify))
            return;
        for (int i = 0; i < images_.size() && i < plan_.size(); ++i) {
            ImageProgress& image = images_[i];
            switch (session_->state_of(plan_[i])) {
            case HeldState::verified:
                image.state = ImageState::verified;
                break;
            case HeldState::mismatch:
                // A write that stopped part way says so: its range differs, as the chip's CRC
                // showed before the write began, but "mismatch" would read as written whole.
                image.state =
                    image.state == ImageState::partial ? ImageState::partial : ImageState::mismatch;
                break;
            case HeldState::erased:
                image.state = ImageState::erased;
                break;
            case HeldState::untouched:
                image.state = ImageState::untouched;
                break;
            case HeldState::unknown:
                image.state =
                    image.state == ImageState::partial ? ImageState::partial : ImageState::unknown;
                break;
            }
        }
    }

    // Back at the first rate (or rebooted), port closed. A failure to switch back is reported
    // and costs no success already won. True when the chip was left as `after` asks.
    bool finish(const AfterRun& after) {
        const int rate = session_->link_rate();
        settle_image_states();
        Step step;
        step.kind = Step::Kind::finish;
        step.baud = DEFAULT_BAUD;
        step.after = after.kind;
        step.reset = after.sequence.description();
        send(step);
        const BoardSession::Finish done = session_->finish(after);
        if (!done.left_at.isEmpty())
            send(RateNotRestored{rate, done.left_at});
        session_.reset();
        return done.carried_out;
    }
    // Call from inside a catch block: the failure's text, with what it means where the port's
    // own words ("Inappropriate ioctl for device") leave a user guessing.
    static QString explained(const QString& text) {
        try {
            throw;
        } catch (const ModemLinesRefused&) {
            return QStringLiteral("the port refuses the modem lines (%1), so it can't reset the "
                                  "chip into its bootloader; a board whose boot pin is strapped "
                                  "is reached with --before no-reset")
                .arg(text);
        } catch (const NotATerminal&) {
            return QStringLiteral("not a serial port (%1)").arg(text);
        } catch (...) {
            return text;
        }
    }

    // A chip that nobody resets may still listen at the rate an earlier run left it at; the
    // loader then finds it at another offered rate, which is worth saying.
    void connect() {
        if (!probing_)
            session_->connect(job_.command_.connect);
        if (session_->link_rate() != DEFAULT_BAUD)
            send(FoundAtRate{session_->link_rate(), DEFAULT_BAUD});
    }

    void switch_rate(int baud) {
        if (baud != session_->link_rate()) {
            Step step = this->step(Step::Kind::rate);
            step.baud = baud;
            send(step);
        }
        session_->switch_rate(baud);
    }
    static Step step(Step::Kind kind) {
        Step s;
        s.kind = kind;
        return s;
    }

    // Serial number and flash size, for the end table and the fit check. A chip whose bootloader
    // refuses the serial-number command still gets flashed.
    void identify() {
        send(step(Step::Kind::identify));
        const ChipIdentity chip = session_->identify(production_ != nullptr);
        serial_ = serial_text(chip.serial);
        if (chip.bootloader_version)
            bootloader_version_ = hex32(*chip.bootloader_version);
        flash_size_ = chip.flash_size;
        send(Connected{serial_, flash_size_});
        check_stop();
    }

    void do_command() {
        const CommandLine& cl = job_.command_;
        step_ = command_word();
        const bool one_shot = cl.command != Command::write && cl.command != Command::verify &&
                              cl.command != Command::read && cl.command != Command::erase &&
                              cl.command != Command::info && cl.command != Command::options_read &&
                              cl.command != Command::options_write;
        if (one_shot)
            send(step(Step::Kind::command));
        switch (cl.command) {
        case Command::write:
        case Command::verify: {
            switch_rate(cl.baud);
            identify();
            step_ = QStringLiteral("serial number");
            plan_ = stamped(job_.plan_);
            step_ = command_word();
            const FlashPlan& plan = plan_;
            session_->check_fits(plan);
            connecting_ = false;
            try {
                if (session_->run_plan(plan, *this,
                                       cl.command == Command::write ? PlanMode::write
                                                                    : PlanMode::verify_only,
                                       write_settings(cl)) == PlanOutcome::stopped)
                    throw Interrupted();
            } catch (const VerifyMismatch& mismatch) {
                images_[mismatch.index].state = ImageState::mismatch;
                if (wants_differences(cl))
                    report_differences(plan[mismatch.index], mismatch.index);
                throw ReadBackMismatch(crc_mismatch_text(plan[mismatch.index]));
            }
            return;
        }
        case Command::read:
            switch_rate(cl.baud);
            identify();
            connecting_ = false;
            read_to_file();
            return;
        case Command::otp_read:
            connecting_ = false;
            otp_read();
            return;
        case Command::otp_write:
            connecting_ = false;
            otp_write();
            return;
        case Command::sn: {
            connecting_ = false;
            const QByteArray sn = session_->loader().read_sn();
            serial_ = serial_text(sn);
            send(SerialRead{serial_, sn});
            return;
        }
        case Command::version:
            connecting_ = false;
            send(VersionRead{session_->loader().read_version()});
            return;
        case Command::reboot: {
            connecting_ = false;
            const RebootArgs& reboot = std::get<RebootArgs>(cl.arguments);
            session_->loader().reboot(static_cast<int>(reboot.mode));
            send(Rebooted{static_cast<int>(reboot.mode)});
            return;
        }
        case Command::jump: {
            connecting_ = false;
            const quint32 address = std::get<JumpArgs>(cl.arguments).address;
            session_->loader().jump(address);
            send(Jumped{address});
            return;
        }
        case Command::reg_read: {
            connecting_ = false;
            const quint32 address = std::get<RegisterReadArgs>(cl.arguments).address;
            send(RegisterRead{address, session_->loader().read_reg(address)});
            return;
        }
        case Command::reg_write: {
            connecting_ = false;
            const RegisterWriteArgs& reg = std::get<RegisterWriteArgs>(cl.arguments);
            session_->loader().write_reg(reg.address, reg.value);
            send(RegisterWritten{reg.address, reg.value});
            return;
        }
        case Command::erase:
            switch_rate(cl.baud);
            identify();
            connecting_ = false;
            erase();
            return;
        case Command::info:
            connecting_ = false;
            info();
            return;
        case Command::options_read:
            identify();
            connecting_ = false;
            report_options(session_->read_option(0), session_->read_option(1));
            return;
        case Command::options_write:
            identify();
            connecting_ = false;
            write_options();
            return;
        case Command::help:
        case Command::config:
        case Command::list_ports:
        case Command::records:
        case Command::serials:
        case Command::products:
        case Command::products_add:
            return;
        }
    }

    // The range word by word into memory, then into the file in one go: a read that fails or is
    // interrupted leaves no file behind.
    void read_to_file() {
        const ReadArgs& cl = std::get<ReadArgs>(job_.command_.arguments);
        image_started(0);
        QByteArray data;
        const ReadOutcome outcome =
            session_->read_memory(cl.address, cl.size, data, [this, &cl](qint64 done) {
                images_[0].written = done;
                images_[0].state = ImageState::partial;
                if (!steps_[0].moved(done, cl.size))
                    return;
                send(Progress{0, done, 0, 0});
            });
        if (outcome == ReadOutcome::stopped)
            throw Interrupted();
        save_memory(cl.output, cl.address, data, cl.output_format);
        images_[0].state = ImageState::read;
        send(ReadDone{cl.address, cl.size, cl.output,
                      output_format_name(cl.output_format.value_or(output_format_for(cl.output)))});
    }

    // The first bytes that differ in the image the chip refused, before its failure is reported.
    void report_differences(const PlannedImage& image, int index) {
        constexpr int MAX_DIFFERENCES = 16;
        const QVector<ByteDifference> found =
            find_differences(session_->loader(), image, MAX_DIFFERENCES, keep_going());
        send(Differences{index, found});
    }

    // The one-time area, in requests of at most one answer's payload.
    QByteArray read_otp_range(quint32 address, quint32 size) {
        QByteArray out;
        for (quint32 done = 0; done < size;) {
            check_stop();
            const quint32 part = std::min<quint32>(size - done, MAX_RESPONSE_PAYLOAD);
            const QByteArray got = session_->loader().read_otp(address + done, part);
            if (got.size() != static_cast<int>(part))
                throw CmdException(
                    FailureKind::spoilt_answer,
                    QStringLiteral("Read_otp response has %1 data bytes, expected %2")
                        .arg(got.size())
                        .arg(part)
                        .toStdString());
            out += got;
            done += part;
        }
        return out;
    }

    void otp_read() {
        const OtpReadArgs& cl = std::get<OtpReadArgs>(job_.command_.arguments);
        const QByteArray data = read_otp_range(cl.address, cl.size);
        if (cl.output.isEmpty()) {
            send(OtpRead{cl.address, cl.size, QString(), data});
            return;
        }
        save_memory(cl.output, cl.address, data, cl.output_format);
        send(OtpRead{cl.address, cl.size, cl.output, QByteArray()});
    }

    // Programmed in pieces of a flash chunk, then read back: a bit that did not take is reported
    // as a mismatch, as an option word that reads back different is.
    void otp_write() {
        const OtpWriteArgs& cl = std::get<OtpWriteArgs>(job_.command_.arguments);
        const QByteArray& data = cl.data;
        for (int done = 0; done < data.size(); done += FLASH_CHUNK_SIZE) {
            check_stop();
            session_->loader().write_otp(cl.address + static_cast<quint32>(done),
                                         data.mid(done, FLASH_CHUNK_SIZE));
        }
        const QByteArray read = read_otp_range(cl.address, static_cast<quint32>(data.size()));
        if (read != data) {
            int at = 0;
            while (read[at] == data[at])
                ++at;
            throw ReadBackMismatch(
                QStringLiteral("OTP byte %1 reads back 0x%2 after writing 0x%3")
                    .arg(hex32(cl.address + static_cast<quint32>(at)))
                    .arg(static_cast<quint8>(read[at]), 2, 16, QLatin1Char('0'))
                    .arg(static_cast<quint8>(data[at]), 2, 16, QLatin1Char('0')));
        }
        send(OtpWritten{cl.address, data.size()});
    }

    // The board's plan: with a stamp, the last image becomes its serial number, allocated now
    // that the chip has answered (a board that never does costs no number).
    FlashPlan stamped(FlashPlan plan) {
        if (!production_ || !job_.production_->stamps() || plan.isEmpty())
            return plan;
        const quint32 serial = production_->stamp_serial(serial_, held_stamp());
        plan.back() = stamp_image(*job_.production_->settings().stamp_address, serial);
        send(Stamped{serial});
        check_stop();
        return plan;
    }

    // The word at the stamp address as the chip holds it: a chip a crashed run stamped holds its
    // number there. Read only for a chip known by its serial, and only once per board.
    std::optional<quint32> held_stamp() {
        if (serial_.isEmpty() || production_->serial())
            return std::nullopt;
        try {
            return session_->loader().read_reg(*job_.production_->settings().stamp_address);
        } catch (const CmdException& e) {
            if (e.kind() == FailureKind::refused || e.kind() == FailureKind::bad_request)
                return std::nullopt; // a bootloader that won't read flash words
            throw;
        }
    }

    // The firmware images as records keep them; the serial number is a field of its own.
    QVector<ImageDigest> digests() const {
        QVector<ImageDigest> list;
        const int images = job_.plan_.size() - (job_.production_->stamps() ? 1 : 0);
        for (int i = 0; i < images; ++i) {
            const PlannedImage& p = job_.plan_[i];
            ImageDigest d;
            d.name = p.name;
            d.address = p.address;
            d.size = p.data.size();
            d.sha256 = sha256_hex(p.data);
            if (i < job_.sources_.size()) {
                const ImageSource& s = job_.sources_[i];
                d.file = s.file;
                d.absolute_file = s.absolute_file;
                d.file_sha256 = s.file_sha256;
                d.format = s.format;
            }
            if (i < images_.size() && job_.command_.command == Command::write)
                d.written = images_[i].written;
            list.append(d);
        }
        return list;
    }

    QString command_word() const {
        const CommandSpec* entry = find_command_spec(job_.command_.command);
        return entry && entry->works_on_boards ? entry->name : QString();
    }

    void erase() {
        const EraseArgs& cl = std::get<EraseArgs>(job_.command_.arguments);
        if (cl.all) {
            send(step(Step::Kind::erase_all));
            session_->erase_all();
            return;
        }
        const quint64 end = quint64{cl.address} + cl.size;
        if (cl.address < FLASH_BASE || end > quint64{FLASH_BASE} + flash_size_)
            throw UsageError(
                QStringLiteral("erase range %1 to %2 lies outside the flash (%3 to %4)")
                    .arg(format_address(cl.address), format_address(end - 1),
                         format_address(FLASH_BASE),
                         format_address(quint64{FLASH_BASE} + flash_size_ - 1)));
        Step erasing = step(Step::Kind::erase);
        erasing.address = cl.address;
        erasing.size = cl.size;
        send(erasing);
        session_->erase(cl.address, cl.size);
    }

    void info() {
        send(step(Step::Kind::identify));
        const ChipIdentity chip = session_->identify(true);
        serial_ = serial_text(chip.serial);
        Info info{serial_, chip.bootloader_version, chip.config_register, chip.flash_size, {}, {}};
        info.option0 = session_->read_option(0);
        info.option1 = session_->read_option(1);
        send(std::move(info));
    }

    void report_options(const OptionBytes& option0, const OptionBytes& option1) {
        send(Options{option0, option1});
    }

    // Read-modify-write of each word a field belongs to, as the option editor writes: reserved
    // bits as 0, write-protect area 2 from the flash size, test_lock as the chip has it. Then the
    // words are read back (after the editor's reset, when the modem lines may be used) and must
    // hold what was written.
    void write_options() {
        const OptionsWriteArgs& cl = std::get<OptionsWriteArgs>(job_.command_.arguments);
        bool touches[2] = {false, false};
        for (const OptionAssignment& a : cl.assignments)
            touches[find_option_field(a.field)->word] = true;

        const auto assign = [&cl](int word, auto& values) {
            for (const OptionAssignment& a : cl.assignments) {
                const NamedOptionField* f = find_option_field(a.field);
                if (f->word == word)
                    values[f->index] = a.value;
            }
        };
        OptionBytes wrote0;
        OptionBytes wrote1;
        if (touches[0])
            wrote0 = session_->rewrite_option(
                0,
                [&](quint32 chip_cfg, const OptionBytes& read) {
                    Option0Values v = unpack_option0(read);
                    assign(0, v);
                    const AreaBounds wp2 = write_protect_area2(chip_cfg);
                    at(v, Option0Field::wp2_start) = wp2.start;
                    at(v, Option0Field::wp2_end) = wp2.end;
                    return pack_option0(v);
                },
                1, false);
        if (touches[1])
            wrote1 = session_->rewrite_option(
                1,
                [&](quint32, const OptionBytes& read) {
                    Option1Values v = unpack_option1(read);
                    assign(1, v);
                    return pack_option1(v);
                },
                1, false);
        // One restart for both words: they take effect together.
        session_->restart_bootloader();
        const OptionBytes read0 = session_->read_option(0);
        const OptionBytes read1 = session_->read_option(1);
        report_options(read0, read1);
        if (touches[0] && !(read0 == wrote0))
            throw ReadBackMismatch(mismatch_text("option0", wrote0, read0));
        if (touches[1] && !(read1 == wrote1))
            throw ReadBackMismatch(mismatch_text("option1", wrote1, read1));
    }

    BoardJob& job_;
    std::unique_ptr<BoardSession> session_;
    FlashPlan plan_; // the board's plan: the job's, with its serial number when it stamps
    BoardStage stage_ = BoardStage::opening;
    // Until the chip is asked for more than the link and who it is (sync, rate, identity).
    bool connecting_ = true;
    QString step_; // the step under way, for the record of a failed attempt
    QElapsedTimer clock_;
    QElapsedTimer attempt_clock_;
    std::unique_ptr<ProductionBoard> production_;
    int attempt_ = 1;
    bool probing_ = false;  // this attempt began with the presence probe
    bool answered_ = false; // the chip answered it
    QString recorded_at_;
    QString bootloader_version_;
    QString serial_;
    quint32 flash_size_ = 0;
    qint64 bytes_written_ = 0; // this attempt's
    qint64 bytes_sent_ = 0;    // every attempt's
    QVector<ImageProgress> images_;
    QVector<ProgressStep> steps_; // per image: the last progress step sent
};

BoardJob::BoardJob(CommandLine command, FlashPlan plan, QString port,
                   std::shared_ptr<const StopSignal> stop, QObject* parent)
    : QThread(parent), command_(std::move(command)), plan_(std::move(plan)), port_(std::move(port)),
      stop_(std::move(stop)) {}

std::mutex& BoardJob::event_order() {
    static std::mutex mutex;
    return mutex;
}

void BoardJob::run() {
    // Boards flashed side by side interleave their frames; each line says whose it is.
    std::optional<trace::ThreadLabel> label;
    if (command_.ports.size() > 1)
        label.emplace(port_.toLocal8Bit());
    Work work(*this);
    work.run();
}
