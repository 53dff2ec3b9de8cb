#include "UartComboBox.h"

#include "port_item_delegate.h"
#include "serial/PortFactory.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QtDebug>
#include <exception>
#include <utility>

namespace {
UartComboBox::PortListing& port_listing() {
    static UartComboBox::PortListing listing;
    return listing;
}
} // namespace

UartComboBox::UartComboBox(QWidget* parent) : QComboBox(parent) {
    // A port the facility does not list (a pseudo-terminal of kelvo-chipsim, a device behind a
    // symlink) can be typed. A typed name is used as it stands and never joins the list.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setItemDelegate(new PortItemDelegate(this));
}

void UartComboBox::set_port_listing(PortListing listing) {
    port_listing() = std::move(listing);
}

QStringList UartComboBox::get_port_list() {
    QStringList names;
    for (const PortIdentity& p : get_port_details())
        names << p.name;
    return names;
}

QVector<PortIdentity> UartComboBox::get_port_details() {
    QVector<PortIdentity> ports;
    try {
        if (port_listing())
            port_listing()([&ports](const QString& name) {
                PortIdentity p;
                p.name = name;
                ports.append(p);
            });
        else
            ports = list_port_identities();
    } catch (const std::exception& e) {
        qCritical().noquote() << QString::fromUtf8(e.what());
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Listing the serial ports failed");
    }
    return ports;
}

void UartComboBox::showPopup() {
    // Looking at the list must not change the port: the one in use stays current when it is
    // still listed, and a typed path (or a port that has gone) stays as it stands. Only with
    // nothing chosen yet does the first listed port become current.
    const QString before = currentText();
    const QVector<PortIdentity> ports = get_port_details();
    {
        const QSignalBlocker quiet(this);
        clear();
        for (int i = 0; i < ports.size(); ++i) {
            insertItem(i, ports.at(i).name);
            const QString& description = ports.at(i).description;
            setItemData(i, description, PortItemDelegate::DESCRIPTION_ROLE);
            if (!description.isEmpty())
                setItemData(i, description, Qt::ToolTipRole);
        }
        if (!before.isEmpty()) {
            const int listed = findText(before);
            setCurrentIndex(listed);
            if (listed < 0)
                setEditText(before);
        }
    }
    if (currentText() != before)
        emit currentTextChanged(currentText());
    // The picker is narrow; its list is as wide as a name and its description need.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) +
                            view()->verticalScrollBar()->sizeHint().width());
    QComboBox::showPopup();
}
