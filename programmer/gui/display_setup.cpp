/*
 * Sets Qt's scaling attributes before the application object exists, and the application-wide font
 * once it does.
 */
#include "display_setup.h"

#include <QApplication>
#include <QFont>

void prepare_display_scaling() {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void apply_layout_font() {
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));
}
