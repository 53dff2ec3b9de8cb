/*
 * Builds a row's text from two item roles when the view asks for its style, storing nothing.
 */
#include "port_item_delegate.h"

QString PortItemDelegate::shown_text(const QModelIndex& index) {
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString description = index.data(DESCRIPTION_ROLE).toString();
    return description.isEmpty() ? name : name + QStringLiteral("  ") + description;
}

void PortItemDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    // The base call fills the text from the display role, so ours must come after it.
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = shown_text(index);
}
