#include "jobs/DownloadThread.h"

#include "jobs/download_plan.h"
#include "jobs/image_report.h"
#include "jobs/link_end.h"
#include "jobs/link_open.h"
#include "trace/TraceWriter.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace {

// Percent of the bytes done, kept below 100 until the last verify: values above 1 are lowered by
// one, so the last chunk gives 99.
int progress_percent(qint64 done, qint64 total) {
    const int p = static_cast<int>(done * 100 / total);
    return p > 1 ? p - 1 : p;
}

// Turns the plan's progress into the job's percent signal and its per-image report.
class DownloadReport : public PlanObserver {
public:
    DownloadReport(DownloadThread& job, const FlashPlan& plan)
        : job_(job), plan_(plan), tally_(plan.size()), done_(plan.size(), 0),
          outcome_(plan.size()) {
        for (const PlannedImage& image : plan)
            total_ += image.data.size();
    }

    void image_started(int index) override { current_ = index; }

    void tally_changed(int index, const WriteTally& tally) override {
        const WriteTally before = tally_[index];
        tally_[index] = tally;
        if (tally.skipped == before.skipped && tally.written == before.written)
            return; // a comparison: nothing settled yet
        const qint64 done =
            std::min<qint64>(plan_[index].data.size(), tally.skipped + tally.written);
        if (done > done_[index]) {
            done_total_ += done - done_[index];
            done_[index] = done;
        }
        // A signal only when the bar moves: one per chunk would wake the window's thread for
        // every exchange.
        if (total_ > 0 && progress_percent(done_total_, total_) != percent_sent_) {
            percent_sent_ = progress_percent(done_total_, total_);
            emit job_.download_progress_signal(percent_sent_);
        }
    }

    void image_outcome(int index, WriteOutcome outcome) override { outcome_[index] = outcome; }

    // One line per image, once the work is over: what the chip was shown to hold. The image a
    // stop or a failure interrupted (`end`) says so.
    void report_all(const BoardSession& session, std::optional<ImageEnd> end) {
        for (int index = 0; index < plan_.size(); ++index) {
            const PlannedImage& image = plan_[index];
            const HeldState held = session.state_of(image);
            const qint64 written = tally_[index].written;
            if (held == HeldState::verified && outcome_[index])
                report(index, image_done_line(image, *outcome_[index], written));
            else if (end && index == current_ && held != HeldState::verified)
                report(index, image_unfinished_line(image, *end, written));
            else
                report(index, image_state_line(image, held, written));
        }
    }

private:
    void report(int index, const QString& line) {
        trace::line(line.toUtf8());
        emit job_.image_report_signal(index, line);
    }

    DownloadThread& job_;
    const FlashPlan& plan_;
    QVector<WriteTally> tally_;
    QVector<qint64> done_; // per image: skipped and written, each byte once
    QVector<std::optional<WriteOutcome>> outcome_;
    qint64 total_ = 0;
    qint64 done_total_ = 0;
    int percent_sent_ = -1;
    int current_ = -1;
};

} // namespace

DownloadThread::DownloadThread(FlashImageList files, QString com, int baud, WriteSettings settings,
                               QObject* parent, ConnectSettings connect)
    : QThread(parent), download_flies(std::move(files)), port(std::move(com)), baudrate(baud),
      write_settings(settings), connect_settings(std::move(connect)) {}

void DownloadThread::stop() {
    _is_running.store(false);
    stop_->cut_short();
}

void DownloadThread::run() {
    try {
        download();
    } catch (const SerialError& e) {
        // A wait that Stop cut short: a stop, not a failure.
        if (e.is_cancelled() && !abandoned_.load())
            emit download_progress_signal(-1);
        else
            emit error_signal(e.text());
    } catch (const std::exception& e) {
        emit error_signal(QString::fromStdString(e.what()));
    } catch (...) {
        emit error_signal(QStringLiteral("Unknown error"));
    }
}

// Returns normally on success and on a stop, after closing the port. A failure leaves by an
// exception, after the port is closed and every image is reported.
void DownloadThread::download() {
    // Every file is read, parsed and checked before the port is opened: a file that can't be read
    // or parsed, images that overlap or pass 2^32 never cost the chip a frame. The images are
    // written as read here, so a file that changes during the download changes nothing.
    const FlashPlan plan = read_download_plan(download_flies);

    const std::unique_ptr<BoardSession> opened = open_board_session(port, stop_);
    BoardSession& session = *opened;
    DownloadReport report(*this, plan);
    PlanOutcome outcome = PlanOutcome::stopped;
    try {
        session.connect(connect_settings);
        session.switch_rate(baudrate);
        // Every image must lie inside this chip's flash before anything is erased: a second
        // image past the end would otherwise fail only after the first was rewritten.
        session.check_fits(plan);
        outcome = session.run_plan(plan, report, PlanMode::write, write_settings);
    } catch (const std::exception& e) {
        session.close();
        const auto* serial = dynamic_cast<const SerialError*>(&e);
        report.report_all(session,
                          serial && serial->is_cancelled() ? ImageEnd::stopped : ImageEnd::failed);
        throw;
    }
    if (outcome == PlanOutcome::completed) {
        close_at_first_rate(session);
        report.report_all(session, std::nullopt);
    } else {
        session.close(); // a stop sends nothing more; the next connect resets the chip
        report.report_all(session, ImageEnd::stopped);
    }
    emit download_progress_signal(outcome == PlanOutcome::completed ? 100 : -1);
}
