#include "remote/ssh_error.h"

#include <fmt/format.h>

#include "main/notation.h"

namespace encship {

std::string detailed_form(const SshError& error) {
  return fmt::format("SshError {{ code: {}, message: {} }}", error.code, quoted(error.message));
}

}  // namespace encship
