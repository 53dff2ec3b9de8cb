#include "kelvo_flash.h"

#include "cli/board_job.h"
#include "cli/counted.h"
#include "cli/defaults_options.h"
#include "cli/exit_codes.h"
#include "cli/interrupt_guard.h"
#include "cli/port_checks.h"
#include "cli/products_command.h"
#include "cli/records_command.h"
#include "cli/run_exit_code.h"
#include "cli/serials_command.h"
#include "cli/station.h"
#include "cli/trace_route.h"
#include "file_error.h"
#include "firmware/firmware_file.h"
#include "firmware/output_file.h"
#include "production/database_connection.h"
#include "production/production_session.h"
#include "serial/PortFactory.h"

#include <QEventLoop>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Every file read and checked before any port is opened: a bad file never costs a frame.
// Images beyond the largest flash of the family are refused here too; the connected chip's own
// size is checked again on each board before its first erase.
FlashPlan read_plan(const CommandLine& cl, QVector<ImageSource>& sources) {
    FlashPlan plan;
    for (const FirmwareArgument& f : firmware_files(cl.arguments)) {
        // Read once: the digest is of the very bytes the images came from.
        ImageSource source;
        const FlashPlan images =
            read_firmware_seen(f.path, f.address, f.raw, [&source, &f](const QByteArray& content) {
                const FirmwareFormat format =
                    f.raw ? FirmwareFormat::raw : detect_firmware_format(content);
                source = image_source(f.path, content, firmware_format_name(format));
            });
        for (int i = 0; i < images.size(); ++i)
            sources << source;
        plan += images;
    }
    check_plan(plan);
    check_fits(plan, bootloader::FLASH_BASE, bootloader::FLASH_SIZE_LARGE);
    return plan;
}

// What the live rows and the end report follow: the plan's images, or for read the one range
// read, named by the file it goes to.
SpanList spans_for(const CommandLine& cl, const FlashPlan& plan) {
    if (const auto* read = std::get_if<ReadArgs>(&cl.arguments))
        return {{read->output == standard_output_name() ? QStringLiteral("standard output")
                                                        : read->output,
                 read->address, read->size}};
    return spans_of(plan);
}

// The serial number's word joins the plan as its last image, checked as the images are: inside
// the flash and clear of every image, before any port is opened.
void add_stamp(const CommandLine& cl, FlashPlan& plan) {
    if (!cl.production.stamp_address)
        return;
    plan.append(stamp_image(*cl.production.stamp_address));
    try {
        check_plan(plan);
        check_fits(SpanList{spans_of(plan).constLast()}, bootloader::FLASH_BASE,
                   bootloader::FLASH_SIZE_LARGE);
    } catch (const PlanError& e) {
        throw UsageError(QStringLiteral("--stamp: %1").arg(QString::fromStdString(e.what())));
    }
}

// Before any board: the database is there, its schema and the product are in place, and what the
// spool held is stored. Nothing without it.
std::shared_ptr<ProductionSession> open_production(const CommandLine& cl, Console& console,
                                                   const StopSignal& stop) {
    if (!cl.production.uses_database())
        return nullptr;
    ProductionSettings settings;
    settings.database = parse_database_url(cl.production.database);
    settings.waits = database_waits(cl.production);
    settings.station = cl.production.station;
    settings.product = cl.production.product;
    settings.stamp_address = cl.production.stamp_address;
    settings.serial_start = cl.production.serial_start;
    settings.new_serial = cl.production.new_serial;
    settings.operator_name = cl.production.operator_name;
    settings.work_order = cl.production.work_order;
    auto session = std::make_shared<ProductionSession>(settings);
    const ProductionPreparation prepared = session->prepare(&stop.keep_going());
    const SpoolSync& sync = prepared.spool;
    if (!cl.json && !cl.quiet && prepared.settled > 0) {
        console.err << QStringLiteral("kelvo-flash: %1 left allocated by stations that are gone "
                                      "%2 now void\n")
                           .arg(counted(prepared.settled, "serial number", "serial numbers"),
                                prepared.settled == 1 ? QStringLiteral("is")
                                                      : QStringLiteral("are"));
        console.err.flush();
    }
    if (!cl.json && sync.set_aside > 0) {
        const QString lines =
            sync.set_aside == 1 ? QStringLiteral("1 line of the spool that is not a record was")
                                : QStringLiteral("%1 lines of the spool that are not records were")
                                      .arg(sync.set_aside);
        console.err
            << QStringLiteral("kelvo-flash: %1 set aside into %2\n").arg(lines, sync.side_file);
        console.err.flush();
    }
    if ((sync.stored > 0 || sync.remaining > 0) && !cl.json && (!cl.quiet || sync.remaining > 0)) {
        console.err << QStringLiteral("kelvo-flash: %1 from the spool stored, %2 left%3\n")
                           .arg(counted(sync.stored, "record", "records"))
                           .arg(sync.remaining)
                           .arg(sync.remaining > 0 ? QStringLiteral(" (%1)").arg(sync.first_error)
                                                   : QString());
        console.err.flush();
    }
    return session;
}

int run_boards(const CommandLine& cl, const FlashPlan& plan, const QVector<ImageSource>& sources,
               Reporter& reporter, const std::shared_ptr<ProductionSession>& production,
               const std::shared_ptr<const StopSignal>& stop) {
    reporter.begin(cl.command, spans_for(cl, plan), cl.ports.size());
    QEventLoop loop;
    std::vector<std::unique_ptr<BoardJob>> jobs;
    QVector<BoardEvent> ends(cl.ports.size());
    int running = cl.ports.size();
    for (int i = 0; i < cl.ports.size(); ++i) {
        jobs.push_back(std::make_unique<BoardJob>(cl, plan, cl.ports[i], stop));
        jobs.back()->set_production(production);
        jobs.back()->set_image_sources(sources);
        jobs.back()->set_presence_probe(cl.ports.size() > 1); // a gang's socket may be empty
        QObject::connect(jobs.back().get(), &BoardJob::event, &loop, [&, i](const BoardEvent& e) {
            std::lock_guard<std::mutex> order(BoardJob::event_order());
            reporter.board_event(e);
            if (is_board_end(e)) {
                ends[i] = e;
                if (--running == 0)
                    loop.quit();
            }
        });
    }
    for (auto& job : jobs)
        job->start();
    if (running > 0)
        loop.exec();
    for (auto& job : jobs)
        job->wait();
    const int worst = run_exit_code(ends);
    reporter.summary(ends, worst);
    return worst;
}

} // namespace

int run_kelvo_flash(const QStringList& arguments, Console& console) {
    qRegisterMetaType<BoardEvent>();
    CommandLine cl;
    std::unique_ptr<Reporter> reporter;
    const QStringList files = defaults_files();
    Defaults defaults;
    try {
        try {
            defaults = read_kelvo_flash_defaults(files);
        } catch (const DefaultsError&) {
            // A broken settings file leaves the help readable.
            bool help = false;
            try {
                help = parse_command_line(arguments).command == Command::help;
            } catch (const std::exception&) {
            }
            if (!help)
                throw;
        }
        cl = parse_command_line(with_defaults(arguments, defaults));
    } catch (const std::exception& e) {
        // The stream the caller asked for, if the arguments got as far as saying.
        const bool json = arguments.contains(QStringLiteral("--json"));
        reporter = json ? make_json_reporter(console) : make_text_reporter(console, false);
        // A file named on the command line (otp write FILE) that can't be read is a file error.
        const int code =
            dynamic_cast<const FileError*>(&e) ? exit_code::FILE_ERROR : exit_code::USAGE;
        reporter->run_failed(QString::fromStdString(e.what()), code);
        return code;
    }
    // With -o - standard output carries the bytes read, so the report goes to standard error.
    Console report_console{console.err, console.err, false, console.columns};
    const QString output = output_file(cl.arguments);
    Console& report_to = output == standard_output_name() ? report_console : console;
    reporter = cl.json ? make_json_reporter(report_to)
                       : make_text_reporter(report_to, cl.quiet, cl.verbose);
    if (cl.command == Command::help) {
        console.out << cl.help_text;
        console.out.flush();
        return exit_code::OK;
    }
    if (cl.command == Command::config) {
        print_config(arguments, defaults, files, cl.json, console.out);
        return exit_code::OK;
    }
    if (cl.command == Command::list_ports) {
        reporter->ports(list_port_identities());
        return exit_code::OK;
    }
    if (cl.command == Command::records)
        return run_records_command(cl, console, *reporter);
    if (cl.command == Command::serials)
        return run_serials_command(cl, console, *reporter);
    if (cl.command == Command::products || cl.command == Command::products_add)
        return run_products_command(cl, console, *reporter);

    FlashPlan plan;
    QVector<ImageSource> sources;
    try {
        if (cl.command == Command::write || cl.command == Command::verify)
            plan = read_plan(cl, sources);
        if (!output.isEmpty()) // before any word is read for it
            check_output_target(output);
    } catch (const std::exception& e) {
        reporter->run_failed(QString::fromStdString(e.what()), exit_code::FILE_ERROR);
        return exit_code::FILE_ERROR;
    }
    try {
        refuse_ports_naming_one_device(cl.ports);
        add_stamp(cl, plan);
    } catch (const UsageError& e) {
        reporter->run_failed(QString::fromStdString(e.what()), exit_code::USAGE);
        return exit_code::USAGE;
    }
    // Ctrl-C ends a wait for the database as it ends every other wait.
    InterruptGuard interrupts;
    std::shared_ptr<ProductionSession> production;
    try {
        production = open_production(cl, console, *interrupts.stop());
    } catch (const DatabaseInterrupted&) {
        reporter->run_failed(QStringLiteral("Interrupted while waiting for the database; no "
                                            "board was touched"),
                             exit_code::INTERRUPTED);
        return exit_code::INTERRUPTED;
    } catch (const std::exception& e) {
        reporter->run_failed(QString::fromStdString(e.what()), exit_code::DATABASE);
        return exit_code::DATABASE;
    }

    TraceRoute trace(cl.trace);
    if (cl.wait)
        return run_station(cl, plan, sources, console, production, interrupts.stop());
    return run_boards(cl, plan, sources, *reporter, production, interrupts.stop());
}
