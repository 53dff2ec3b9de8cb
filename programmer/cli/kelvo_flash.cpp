#include "kelvo_flash.h"

#include "cli/board_job.h"
#include "cli/exit_codes.h"
#include "cli/interrupt_guard.h"
#include "cli/trace_route.h"
#include "firmware/firmware_file.h"
#include "jobs/FileError.h"
#include "serial/PortFactory.h"

#include <QEventLoop>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Every file read and checked before any port is opened: a bad file never costs a frame.
// Images beyond the largest flash of the family are refused here too; the connected chip's own
// size is checked again on each board before its first erase.
FlashPlan read_plan(const CommandLine& cl) {
    FlashPlan plan;
    for (const FirmwareArgument& f : cl.files)
        plan += read_firmware(f.path, f.address);
    check_plan(plan);
    check_fits(plan, bootloader::FLASH_BASE, bootloader::FLASH_SIZE_LARGE);
    return plan;
}

// What the live lines and the end report follow: the plan's images, or for read the one range
// read, named by the file it goes to.
SpanList spans_for(const CommandLine& cl, const FlashPlan& plan) {
    if (cl.command == Command::read)
        return {{cl.output, cl.address, cl.size}};
    return spans_of(plan);
}

int run_boards(const CommandLine& cl, const FlashPlan& plan, Reporter& reporter) {
    reporter.begin(cl.command, spans_for(cl, plan), cl.ports.size());
    QEventLoop loop;
    std::vector<std::unique_ptr<BoardJob>> jobs;
    QVector<BoardEvent> ends(cl.ports.size());
    int running = cl.ports.size();
    for (int i = 0; i < cl.ports.size(); ++i) {
        jobs.push_back(std::make_unique<BoardJob>(cl, plan, cl.ports[i], keep_going()));
        QObject::connect(jobs.back().get(), &BoardJob::event, &loop, [&, i](const BoardEvent& e) {
            std::lock_guard<std::mutex> order(BoardJob::event_order());
            reporter.board_event(e);
            if (e.kind == BoardEvent::Kind::finished || e.kind == BoardEvent::Kind::failed) {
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
    int worst = exit_code::OK;
    for (const BoardEvent& e : ends)
        worst = std::max(worst, e.exit_code);
    reporter.summary(ends, worst);
    return worst;
}

} // namespace

int run_kelvo_flash(const QStringList& arguments, Console& console) {
    qRegisterMetaType<BoardEvent>();
    CommandLine cl;
    std::unique_ptr<Reporter> reporter;
    try {
        cl = parse_command_line(arguments);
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
    reporter = cl.json ? make_json_reporter(console) : make_text_reporter(console, cl.quiet);
    if (cl.command == Command::help) {
        console.out << cl.help_text;
        console.out.flush();
        return exit_code::OK;
    }
    if (cl.command == Command::list_ports) {
        reporter->ports(list_ports());
        return exit_code::OK;
    }

    FlashPlan plan;
    try {
        if (cl.command == Command::write || cl.command == Command::verify)
            plan = read_plan(cl);
    } catch (const std::exception& e) {
        reporter->run_failed(QString::fromStdString(e.what()), exit_code::FILE_ERROR);
        return exit_code::FILE_ERROR;
    }

    InterruptGuard interrupts;
    TraceRoute trace(cl.trace);
    return run_boards(cl, plan, *reporter);
}
