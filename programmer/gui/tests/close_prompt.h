#pragma once
// Answers the question the window asks before it closes under a running job, as a user would:
// by clicking one of the box's buttons once it is up.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <memory>

// What the window asked, once it asked. `answered` may be read on any thread; the rest belongs to
// the GUI thread.
struct AskedQuestion {
    std::atomic<bool> answered{false};
    QString text;
    QTimer poll;
};

// Clicks `answer` in the next question box, looking every millisecond until one is up (it opens
// inside close()), for at most about 30 s. The returned record says what was asked; the looking
// stops once it has answered or when the record goes.
inline std::shared_ptr<AskedQuestion> answer_next_question(QMessageBox::StandardButton answer) {
    auto asked = std::make_shared<AskedQuestion>();
    AskedQuestion* record = asked.get();
    auto tries = std::make_shared<int>(30000);
    QObject::connect(&record->poll, &QTimer::timeout, [record, answer, tries] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            if (--*tries == 0)
                record->poll.stop();
            return;
        }
        record->poll.stop();
        record->text = box->text();
        box->button(answer)->click();
        record->answered = true;
    });
    record->poll.start(1);
    return asked;
}
