/*
 * Keeps the whole text in QLabel and in the tooltip, and elides only while painting, so each
 * repaint fits the text to the label's current width.
 */
#include "ElidingLabel.h"

#include <QPainter>
#include <QStyle>

void ElidingLabel::setText(const QString& text) {
    QLabel::setText(text);
    setToolTip(text);
}

QString ElidingLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidingLabel::minimumSizeHint() const {
    // Room for three average characters; the height is QLabel's own.
    return {fontMetrics().averageCharWidth() * 3, QLabel::minimumSizeHint().height()};
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), shown_text(), foregroundRole());
}
