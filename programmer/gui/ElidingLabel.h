#pragma once
// A one-line label for texts of any length in a fixed space (the status bar's log): a text that
// does not fit is shown with its middle elided, so both the start of a path and the reason at its
// end stay readable, and the whole text is the label's tooltip. text() is always the whole text.

#include <QLabel>
#include <QString>

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Sets the whole text and the tooltip. (Hides QLabel::setText, which is not virtual: callers
    // hold this type.)
    void setText(const QString& text);
    // What the label shows at its current width.
    QString shown_text() const;
    // Narrow: a long text elides instead of widening the status bar past the fixed window.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
