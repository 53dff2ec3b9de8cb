#include "UartComboBox.h"

#include "serial/PortFactory.h"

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
}

void UartComboBox::set_port_listing(PortListing listing) {
    port_listing() = std::move(listing);
}

QStringList UartComboBox::get_port_list() {
    QStringList names;
    const auto emit_name = [&names](const QString& name) { names.append(name); };
    try {
        if (port_listing())
            port_listing()(emit_name);
        else
            for (const QString& name : list_ports())
                emit_name(name);
    } catch (const std::exception& e) {
        qCritical().noquote() << QString::fromUtf8(e.what());
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Listing the serial ports failed");
    }
    return names;
}

void UartComboBox::showPopup() {
    // Looking at the list must not change the port: the one in use stays current when it is
    // still listed, and a typed path (or a port that has gone) stays as it stands. Only with
    // nothing chosen yet does the first listed port become current.
    const QString before = currentText();
    const QStringList names = get_port_list();
    {
        const QSignalBlocker quiet(this);
        clear();
        for (int i = 0; i < names.size(); ++i)
            insertItem(i, names.at(i));
        if (!before.isEmpty()) {
            const int listed = findText(before);
            setCurrentIndex(listed);
            if (listed < 0)
                setEditText(before);
        }
    }
    if (currentText() != before)
        emit currentTextChanged(currentText());
    QComboBox::showPopup();
}
