#pragma once
// Rows of text as aligned columns for a terminal: every column but the last padded to its widest
// cell and two spaces, the last left as it is (an error text may be long).

#include <QStringList>
#include <QTextStream>
#include <QVector>

void print_columns(QTextStream& out, const QVector<QStringList>& rows);
