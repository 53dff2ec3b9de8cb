#include "jobs/DownloadThread.h"

#include "jobs/download_plan.h"
#include "jobs/link_end.h"
#include "kelvo_loader.h"
#include "plan/plan_runner.h"

#include <exception>

namespace {

// Percent of the bytes sent, kept below 100 until the last verify: values above 1 are lowered by
// one, so the last chunk gives 99.
int progress_percent(qint64 sent, qint64 total) {
    const int p = static_cast<int>(sent * 100 / total);
    return p > 1 ? p - 1 : p;
}

// Turns the plan's progress into the job's percent signal.
class ProgressSignal : public PlanObserver {
public:
    ProgressSignal(DownloadThread& job, qint64 total) : job_(job), total_(total) {}
    void image_started(int) override { image_start_ = sent_; }
    void chunk_written(int, qint64 written) override {
        sent_ = image_start_ + written;
        emit job_.download_progress_signal(progress_percent(sent_, total_));
    }

private:
    DownloadThread& job_;
    const qint64 total_;
    qint64 image_start_ = 0;
    qint64 sent_ = 0;
};

} // namespace

DownloadThread::DownloadThread(FlashImageList files, QString com, int baud, QObject* parent)
    : QThread(parent), download_flies(std::move(files)), port(std::move(com)), baudrate(baud) {}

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
    qint64 total = 0;
    for (const PlannedImage& image : plan)
        total += image.data.size();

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

    ProgressSignal progress(*this, total);
    const PlanOutcome outcome = run_plan(loader, plan, progress, _is_running);
    if (outcome == PlanOutcome::completed)
        close_at_first_rate(loader);
    else
        loader.ser().close();
    emit download_progress_signal(outcome == PlanOutcome::completed ? 100 : -1);
}
