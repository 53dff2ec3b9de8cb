#include "jobs/DownloadThread.h"

#include "jobs/download_plan.h"
#include "jobs/image_report.h"
#include "jobs/link_end.h"
#include "kelvo_loader.h"
#include "plan/plan_runner.h"
#include "trace/TraceWriter.h"

#include <algorithm>
#include <exception>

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
          reported_(plan.size(), false) {
        for (const PlannedImage& image : plan)
            total_ += image.data.size();
    }

    void image_started(int index) override {
        current_ = index;
        reported_[index] = false;
    }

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
        if (total_ > 0)
            emit job_.download_progress_signal(progress_percent(done_total_, total_));
    }

    void image_outcome(int index, WriteOutcome outcome) override {
        reported_[index] = true;
        report(index, image_done_line(plan_[index], outcome, tally_[index].written));
    }

    // The image a stop or a failure interrupted, if one was under way.
    void unfinished(ImageEnd end) {
        if (current_ >= 0 && !reported_[current_])
            report(current_, image_unfinished_line(plan_[current_], end, tally_[current_].written));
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
    QVector<bool> reported_;
    qint64 total_ = 0;
    qint64 done_total_ = 0;
    int current_ = -1;
};

} // namespace

DownloadThread::DownloadThread(FlashImageList files, QString com, int baud, WriteSettings settings,
                               QObject* parent)
    : QThread(parent), download_flies(std::move(files)), port(std::move(com)), baudrate(baud),
      write_settings(settings) {}

void DownloadThread::stop() {
    _is_running.store(false);
    stopped_->cancel();
}

void DownloadThread::run() {
    try {
        download();
    } catch (const SerialError& e) {
        // A wait that Stop cut short while connecting: a stop, not a failure.
        if (!_is_running.load() && !abandoned_->is_cancelled())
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
// exception; the loader closes the port as it is destroyed, before run() emits the error.
void DownloadThread::download() {
    // Every file is read, parsed and checked before the port is opened: a file that can't be read
    // or parsed, images that overlap or pass 2^32 never cost the chip a frame. The images are
    // written as read here, so a file that changes during the download changes nothing.
    const FlashPlan plan = read_download_plan(download_flies);

    KelvoLoader loader(port);
    // Connecting can wait out a silent chip's timeouts; Stop ends it at once. From the first erase
    // on, Stop is taken between chunks, and only a closing window cuts a wait short.
    loader.ser().watch(stopped_);
    loader.connect();
    loader.set_baudrate(baudrate);
    // Every image must lie inside this chip's flash before anything is erased: a second image
    // past the end would otherwise fail only after the first was rewritten.
    if (!plan.isEmpty())
        check_fits(plan, bootloader::FLASH_BASE, read_flash_size(loader));
    loader.ser().watch(abandoned_);
    if (!_is_running.load()) {
        loader.ser().close(); // a stop sends nothing more; the next connect resets the chip
        emit download_progress_signal(-1);
        return;
    }

    DownloadReport report(*this, plan);
    PlanOutcome outcome;
    try {
        outcome = run_plan(loader, plan, report, _is_running, PlanMode::write, write_settings);
    } catch (...) {
        report.unfinished(ImageEnd::failed);
        throw;
    }
    if (outcome == PlanOutcome::stopped)
        report.unfinished(ImageEnd::stopped);
    if (outcome == PlanOutcome::completed)
        close_at_first_rate(loader);
    else
        loader.ser().close();
    emit download_progress_signal(outcome == PlanOutcome::completed ? 100 : -1);
}
