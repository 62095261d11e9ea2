#include "main/run.h"

#include "config/config_text.h"
#include "config/read_config.h"
#include "log/logger.h"
#include "platform/process.h"
#include "remote/session.h"

namespace encship {

Result<void> run() {
  if (auto opened = log::open("log.txt", log::Level::Debug); !opened) {
    return std::unexpected(RunError::system(opened.error()));
  }

  // Released when the run ends, whichever way: socket first, then handle.
  std::optional<SshSession> session = create_session();
  if (!session) {
    log::error("Internal error: failed to create SSH session");
    return std::unexpected(RunError::message("Session::new failed"));
  }

  Result<Config> config = read_config();
  if (!config) return std::unexpected(std::move(config.error()));
  // Debug detail stays only when asked for; opening again empties the log.
  if (!config->upload.debug.value_or(false)) {
    if (auto reopened = log::open("log.txt", log::Level::Info); !reopened) {
      return std::unexpected(RunError::system(reopened.error()));
    }
  }
  log::info("Configuration loaded");
  log::debug("{}", ExpandedConfig{*config});

  return {};
}

int final_report(const Result<void>& outcome) {
  if (outcome) return 0;
  platform::write_to_stderr("Error: " + outcome.error().detailed() + "\n");
  return 1;
}

}  // namespace encship
