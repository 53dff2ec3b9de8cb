#pragma once
// How the port picker's list shows a port: its device name with what the system says it is
// beside it ("/dev/ttyUSB0  USB to UART bridge"). Only the list shows the description; the
// item's text, which the picker shows once chosen and the window opens, stays the device name.

#include <QStyledItemDelegate>

class PortItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The item data role that holds a port's description ("" when the system knows none).
    static constexpr int DESCRIPTION_ROLE = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    // What the list shows for the item at `index`.
    static QString shown_text(const QModelIndex& index);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
