#include "main/run.h"

#include "config/config_text.h"
#include "config/read_config.h"
#include "encoding/convert.h"
#include "encoding/encoding.h"
#include "log/logger.h"
#include "platform/process.h"
#include "remote/session.h"

namespace encship {
namespace {

// Both encodings are looked up once, before any file is touched; then every
// file is converted in the order of the configuration.
Result<void> convert_files(const Config& config) {
  Result<TextEncoding> from = get_encoding(config.encodings.from);
  if (!from) return std::unexpected(std::move(from.error()));
  Result<TextEncoding> to = get_encoding(config.encodings.to);
  if (!to) return std::unexpected(std::move(to.error()));
  log::info("Converting from {} to {}", from->name(), to->name());
  for (const File& file : config.file) {
    if (auto converted = convert_file(file, *from, *to); !converted) return converted;
    log::info("Converted file {} to {}", file.source, file.tmp);
  }
  log::info("Converted all files. Connecting to the server");
  return {};
}

}  // namespace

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

  if (auto converted = convert_files(*config); !converted) return converted;

  return {};
}

int final_report(const Result<void>& outcome) {
  if (outcome) return 0;
  platform::write_to_stderr("Error: " + outcome.error().detailed() + "\n");
  return 1;
}

}  // namespace encship
