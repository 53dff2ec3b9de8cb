#include "cli/products_command.h"

#include "cli/counted.h"
#include "cli/exit_codes.h"
#include "cli/production_options.h"
#include "cli/text_columns.h"
#include "production/database_connection.h"
#include "production/production_database.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject product_json(const ProductEntry& p) {
    return {{QStringLiteral("event"), QStringLiteral("product")},
            {QStringLiteral("product"), p.name},
            {QStringLiteral("first_serial"), static_cast<qint64>(p.first_serial)},
            {QStringLiteral("next_serial"), p.next_serial},
            {QStringLiteral("created"), p.created}};
}

void print_json(QTextStream& out, const QJsonObject& o) {
    out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
}

void print_table(QTextStream& out, const QVector<ProductEntry>& list) {
    QVector<QStringList> rows = {{QStringLiteral("product"), QStringLiteral("first"),
                                  QStringLiteral("next"), QStringLiteral("created")}};
    for (const ProductEntry& p : list)
        rows.append(
            {p.name, QString::number(p.first_serial), QString::number(p.next_serial), p.created});
    print_columns(out, rows);
}

} // namespace

CommandArguments parse_product_add_arguments(const CommandWords& given) {
    if (given.words.size() != 1)
        throw UsageError(QStringLiteral("products add needs one NAME"));
    return ProductAddArgs{checked_production_name(given.words[0], QStringLiteral("product"))};
}

int run_products_command(const CommandLine& cl, Console& console, Reporter& reporter) {
    const auto* add = std::get_if<ProductAddArgs>(&cl.arguments);
    try {
        DatabaseConnection connection(parse_database_url(cl.production.database),
                                      database_waits(cl.production));
        QVector<ProductEntry> list;
        connection.run([&](ProductionDatabase& db) {
            if (add)
                db.add_product(add->name, *cl.production.serial_start);
            list = db.products();
        });
        if (add) {
            for (const ProductEntry& p : list)
                if (p.name == add->name) {
                    if (cl.json)
                        print_json(console.out, product_json(p));
                    else if (!cl.quiet)
                        console.out << QStringLiteral("product %1 created; its first serial "
                                                      "number is %2\n")
                                           .arg(p.name)
                                           .arg(p.first_serial);
                }
        } else if (cl.json) {
            for (const ProductEntry& p : list)
                print_json(console.out, product_json(p));
            print_json(console.out, {{QStringLiteral("event"), QStringLiteral("products")},
                                     {QStringLiteral("count"), list.size()}});
        } else if (!cl.quiet) {
            print_table(console.out, list);
            console.out << QStringLiteral("%1\n").arg(counted(list.size(), "product", "products"));
        }
        console.out.flush();
        return exit_code::OK;
    } catch (const std::exception& e) {
        reporter.run_failed(QString::fromStdString(e.what()), exit_code::DATABASE);
        return exit_code::DATABASE;
    }
}
