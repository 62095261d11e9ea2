/*
 * Renders a failed libssh2 call as one line of text, code and quoted message, and makes it a run's
 * error, bare or under an error kind.
 */
#include "remote/ssh_error.h"

#include <fmt/format.h>

#include "core/notation.h"

namespace encship {

std::string detailed_form(const SshError& error) {
  return fmt::format("SshError {{ code: {}, message: {} }}", error.code, quoted(error.message));
}

RunError run_error(SshError error) { return RunError::record({detailed_form(error)}); }

RunError run_error(ErrorKind kind, SshError error) {
  return RunError::wrapped(kind, RecordCause{detailed_form(error)});
}

}  // namespace encship
