#pragma once
// Every user-visible text of the window goes through the translation function with the context
// the program uses, "MainWindow".

#include <QCoreApplication>
#include <QString>

inline QString tr_main(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}
