/*
 * Sorts a failure into an exit code by the exception's type, and for a CmdException by its message
 * as well. exit_code_for_current_exception rethrows what is in flight to reach that type and hands
 * a command's message to code_for_command_text, which compares it with the loader_text constants.
 * One test, for " response has ", relies on a literal, so rewording that message means changing it
 * here too.
 */
#include "failure_codes.h"

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "jobs/FileError.h"
#include "kelvo_loader.h"
#include "line/database_url.h"
#include "line/record_spool.h"
#include "plan/flash_plan.h"

#include <cstring>
#include <string>

namespace {

// Texts of a frame that went missing or came back spoiled: the link failed, the chip did not
// refuse anything.
bool is_link_text(const std::string& text) {
    for (const char* link :
         {loader_text::HEADER_TIMEOUT, loader_text::WRONG_PACKET, loader_text::WRONG_LENGTH,
          loader_text::DATA_TIMEOUT, loader_text::CRC_ERROR, loader_text::HEADER_INCOMPLETE,
          loader_text::DATA_INCOMPLETE})
        if (text == link)
            return true;
    // A fixed-size answer of the wrong length: "Read_reg response has 2 data bytes, expected 4".
    return text.find(" response has ") != std::string::npos;
}

bool starts_with(const std::string& text, const char* prefix) {
    // compare clips the range to the text's length, so a text shorter than the prefix just does
    // not match.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

int code_for_command_text(const std::string& text) {
    // The constant is a format, and only the part before "%s" is compared: "Connect failed: %s"
    // would leave "Connect failed: ". It has to contain "%s", or erase throws std::out_of_range.
    std::string connect_prefix = loader_text::CONNECT_FAILED;
    connect_prefix.erase(connect_prefix.find("%s"));
    if (starts_with(text, connect_prefix.c_str()))
        return exit_code::NO_ANSWER;
    if (text == loader_text::HOST_RATE_REFUSED)
        return exit_code::PORT_ERROR;
    if (is_link_text(text))
        return exit_code::LINK_ERROR;
    if (text == loader_text::VERIFY_REFUSED)
        return exit_code::VERIFY_FAILED;
    // Any text not recognised above counts as a refusal, so a new link message must be added to
    // is_link_text to be retried.
    return exit_code::REFUSED;
}

} // namespace

bool is_link_failure(int exit_code) {
    // The parameter shares the namespace's name, but a name before :: is looked up only among
    // namespaces, types and templates, so the constants are still found.
    return exit_code == exit_code::NO_ANSWER || exit_code == exit_code::LINK_ERROR;
}

int exit_code_for_current_exception(BoardStage stage) {
    try {
        // With no exception in flight, a bare throw ends the process through std::terminate.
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
        return code_for_command_text(e.what());
    } catch (const SerialError&) {
        // While opening or connecting, this gives 4; once working, it gives 6, which
        // is_link_failure accepts as worth another try.
        return stage == BoardStage::working ? exit_code::LINK_ERROR : exit_code::PORT_ERROR;
    } catch (...) {
        return exit_code::INTERNAL;
    }
}
