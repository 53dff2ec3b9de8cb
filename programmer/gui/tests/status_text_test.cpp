// The status bar's log text at any length: elided in the middle, whole as the tooltip, never
// wider than the fixed window.

#include "ElidingLabel.h"
#include "window_fixture.h"

#include <QLayout>
#include <QStatusBar>

namespace {

// Lays out a real window at a fixed size, so that elision is measured against actual widget
// widths.
class StatusText : public WindowFixture {
protected:
    // The fixture keeps ownership of the window, and opening another would destroy this one and
    // leave the reference dangling.
    KelvoProgrammer& shown_window() {
        KelvoProgrammer& w = open_window();
        w.setFixedSize(500, 600);
        w.show();
        QCoreApplication::processEvents();
        return w;
    }
    // Call after show_status() and before reading widths or the shown text: activating the layout
    // applies pending geometry, then the queued events are delivered.
    static void settle(KelvoProgrammer& w) {
        w.statusBar()->layout()->activate();
        QCoreApplication::processEvents();
    }
};

TEST_F(StatusText, ALongTextIsElidedInTheMiddleAndWholeInTheTooltip) {
    KelvoProgrammer& w = shown_window();
    QString long_path = QStringLiteral("/home/engineer/projects");
    // Eight 19-character segments bring the whole text to 210 characters, far more than a
    // 500-pixel window can show.
    for (int i = 0; i < 8; ++i)
        long_path += QStringLiteral("/firmware_release_") + QString::number(i);
    const QString text = long_path + QStringLiteral("/app.bin: No such file or directory");
    w.show_status(QStringLiteral("Error"), text);
    settle(w);

    ElidingLabel* log = w.log_label();
    EXPECT_EQ(log->text(), text);
    EXPECT_EQ(log->toolTip(), text);
    const QString shown = log->shown_text();
    // 0x2026 is the ellipsis character. Together with the next two checks it proves the cut falls
    // in the middle, keeping the path's start and the error's end.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/engineer/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("file or directory"))) << shown.toStdString();
    // Measured with the label's own font, so the check holds whatever font the platform supplies.
    EXPECT_LE(log->fontMetrics().horizontalAdvance(shown), log->contentsRect().width());
    // The label stays inside the fixed window, beside the status word.
    const QRect in_window(log->mapTo(&w, QPoint(0, 0)), log->size());
    EXPECT_TRUE(w.rect().contains(in_window)) << in_window.x() << "," << in_window.y() << " "
                                              << in_window.width() << "x" << in_window.height();
    EXPECT_GT(log->width(), w.status_label()->width()); // six sevenths against one
}

TEST_F(StatusText, AShortTextIsShownWholeAndClearingClearsTheTooltip) {
    KelvoProgrammer& w = shown_window();
    w.show_status(QStringLiteral("OK"), QStringLiteral("Download files successfully"));
    settle(w);
    EXPECT_EQ(w.log_label()->shown_text(), QStringLiteral("Download files successfully"));
    // Leaving out the second argument must empty the log text, and the old tooltip must not
    // outlive it.
    w.show_status(QStringLiteral("IDLE"));
    EXPECT_EQ(w.log_label()->text(), QString());
    EXPECT_EQ(w.log_label()->toolTip(), QString());
}

} // namespace
