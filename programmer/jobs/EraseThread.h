#pragma once
// The erase job: connect, switch rate, read the chip configuration register for the flash size and
// erase the whole flash from its base in one command.
//
// Signals (emitted on the job's thread; connect before start()):
//   erase_progress_signal(100) once the erase succeeded and the port is closed;
//   erase_error_signal: the text of the failure that ended the job.
// The port is closed on every path, before the job's one signal.

#include "kelvo_loader.h"
#include "session/stop_signal.h"

#include <QString>
#include <QThread>
#include <memory>

class EraseThread : public QThread {
    Q_OBJECT
public:
    EraseThread(QString com, int baud, QObject* parent = nullptr, ConnectSettings connect = {});

    // Gives the job up at once (a window closing); as DownloadThread::abandon().
    void abandon() { stop_->cut_short(); }

    const QString port;
    const int baudrate;
    const ConnectSettings connect_settings; // the reset and bounds of the connect

signals:
    void erase_progress_signal(int progress);
    void erase_error_signal(const QString& text);

protected:
    void run() override;

private:
    void erase_all(); // the work; throws on any failure

    const std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};
