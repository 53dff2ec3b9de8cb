/*
 * Maps the exception in flight to the process's exit code. Most exception types have one fixed
 * code; a loader error is sorted further by its kind, and a serial error by cancellation and then
 * by the board's stage. is_link_failure() reads the resulting code, so changing a mapping here
 * also changes which failures count as worth another try.
 */
#include "failure_codes.h"

#include "cli/argument_checks.h"
#include "cli/exit_codes.h"
#include "file_error.h"
#include "kelvo_loader.h"
#include "plan/flash_plan.h"
#include "production/database_url.h"
#include "production/record_spool.h"

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a case; the return after
// it covers such a value at run time.
int code_for_kind(FailureKind kind) {
    switch (kind) {
    case FailureKind::connect_failed:
        return exit_code::NO_ANSWER;
    case FailureKind::no_answer:
    case FailureKind::spoilt_answer:
    case FailureKind::port_gone:
        return exit_code::LINK_ERROR;
    case FailureKind::host_rate_refused:
    case FailureKind::port_refused:
        return exit_code::PORT_ERROR;
    case FailureKind::verify_mismatch:
        return exit_code::VERIFY_FAILED;
    case FailureKind::cancelled:
        return exit_code::INTERRUPTED;
    case FailureKind::refused:
    case FailureKind::bad_request:
        return exit_code::REFUSED;
    }
    return exit_code::INTERNAL;
}

} // namespace

bool is_link_failure(int exit_code) {
    return exit_code == exit_code::NO_ANSWER || exit_code == exit_code::LINK_ERROR;
}

int exit_code_for_current_exception(BoardStage stage) {
    try {
        // Rethrows the exception being handled; with none in flight this ends the process through
        // std::terminate.
        throw;
    } catch (const Interrupted&) {
        return exit_code::INTERRUPTED;
    } catch (const ReadBackMismatch&) {
        return exit_code::VERIFY_FAILED;
    } catch (const UsageError&) {
        return exit_code::USAGE;
    } catch (const FileError&) {
        return exit_code::FILE_ERROR;
    } catch (const PlanError&) {
        return exit_code::FILE_ERROR;
    } catch (const DatabaseError&) {
        return exit_code::DATABASE;
    } catch (const SpoolError&) {
        return exit_code::DATABASE;
    } catch (const CmdException& e) {
        return code_for_kind(e.kind());
    } catch (const SerialError& e) {
        // Cancellation is tested before the stage, so a stopped run reports INTERRUPTED however
        // far the board had got.
        if (e.is_cancelled())
            return exit_code::INTERRUPTED;
        // A port that fails once the chip has answered takes the link with it.
        return stage == BoardStage::working ? exit_code::LINK_ERROR : exit_code::PORT_ERROR;
    } catch (...) {
        return exit_code::INTERNAL;
    }
}
