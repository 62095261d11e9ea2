#include "app/run.h"

#include "config/config_text.h"
#include "config/read_config.h"
#include "convert/convert.h"
#include "convert/tmp_files.h"
#include "core/notation.h"
#include "encoding/encoding.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/stop.h"
#include "remote/auth.h"
#include "remote/command.h"
#include "remote/connect.h"
#include "remote/session.h"
#include "remote/upload.h"

namespace encship {
namespace {

// A request to stop the run that came while no wait was under way (during
// a conversion, say) ends it here, between steps, as a failed step would.
Result<void> unless_stopped() {
  auto request = platform::take_stop_request();
  if (!request) return {};
  log::error("Stopped by {}", *request);
  return std::unexpected(stopped_by(*request));
}

// Both encodings are looked up once, and the `tmp` paths checked, before any
// file is touched; then every file is converted in the order of the
// configuration.
Result<void> convert_files(const Config& config) {
  Result<TextEncoding> from = get_encoding(config.encodings.from);
  if (!from) return std::unexpected(std::move(from.error()));
  Result<TextEncoding> to = get_encoding(config.encodings.to);
  if (!to) return std::unexpected(std::move(to.error()));
  log::info("Converting from {} to {}", from->name(), to->name());
  if (auto checked = check_tmp_files(config.file); !checked) return checked;
  for (const File& file : config.file) {
    // A file is converted whole or not at all: a stop waits for its end.
    if (auto going = unless_stopped(); !going) return going;
    if (auto converted = convert_file(file, *from, *to); !converted) return converted;
    log::info("Converted file {} to {}", log_safe(file.source), log_safe(file.tmp));
  }
  if (auto going = unless_stopped(); !going) return going;
  log::info("Converted all files. Connecting to the server");
  return {};
}

// Backslashes are a Windows habit: the server takes them as part of the
// name, so '\srv\in\a.txt' would arrive as one file of that name in the
// account's home folder, and the run would still succeed.
void warn_of_backslashes(const Config& config) {
  for (const File& file : config.file) {
    if (file.uploadpath.find('\\') == std::string::npos) continue;
    log::warn(
        "uploadpath {} contains backslashes: the server will take them as part of the file "
        "name, not as folder separators (write / between folders)",
        log_safe(file.uploadpath));
  }
}

// One run per folder at a time: a run that overlaps another (a scheduled
// start while the last one still works) would convert in-place files twice
// and mix both logs. The lock is on log.txt, taken before the log is
// emptied, and kept until the process ends; others may still read, write
// and remove the file.
constexpr const char* kFolderBusy =
    "Another run is in progress in this folder (log.txt is locked); nothing was changed";

Result<void> claim_folder() {
  static platform::FileHandle held;
  auto lock = platform::lock_file("log.txt");
  if (lock) {
    held = std::move(*lock);
    return {};
  }
  if (platform::held_by_another(lock.error()))
    return std::unexpected(RunError::message(kFolderBusy));
  // A named pipe would hold every line, a device keep none.
  if (platform::not_regular_file(lock.error()))
    return std::unexpected(RunError::message("log.txt is not a regular file"));
  if (platform::interrupted_by_stop(lock.error())) {
    if (auto request = platform::take_stop_request())
      return std::unexpected(stopped_by(*request, "log.txt"));
  }
  // Where the file system keeps no locks the run goes on unguarded, as
  // runs did before there was a lock.
  if (platform::locks_unsupported(lock.error())) return {};
  return std::unexpected(RunError::system(lock.error()));
}

}  // namespace

Result<void> deliver_files(SshSession& session, const Config& config) {
  if (const auto& timeout = config.upload.timeout) {
    session.options.silence_limit = std::chrono::seconds(*timeout);
  }
  auto socket = connect_to_server(config.upload);
  if (!socket) return std::unexpected(std::move(socket.error()));
  session.socket = std::move(*socket);

  log::info("Connected to server, logging in");
  if (auto logged_in = ssh_auth(session, config.upload); !logged_in) return logged_in;

  log::info("Logged in. Uploading files.");
  // Consecutive files for one remote directory share one SCP sink; all of
  // them one SFTP channel.
  Uploads uploads(session, config.upload.protocol.value_or(Protocol::Scp));
  for (const File& file : config.file) {
    if (auto uploaded = upload_file(uploads, file); !uploaded) return uploaded;
    log::info("Uploaded file {} to {}", log_safe(file.tmp), log_safe(file.uploadpath));
  }
  if (auto finished = finish_uploads(uploads); !finished) return finished;

  if (const auto& command = config.upload.runafterupload) {
    if (auto going = unless_stopped(); !going) return going;
    log::info("Finished uploading. Running command `{}`", log_safe(*command));
    if (auto ran = run_command(session, *command); !ran) return ran;
    log::info("Finished");
  } else {
    log::info("Finished uploading. No command is set to run on server.");
  }

  // Only a run that got this far says goodbye; the session's owner closes
  // the socket and frees the handle whichever way the run ends. A failed
  // goodbye has no line of its own, but a stop request is never silent.
  auto said = disconnect(session);
  if (!said && platform::stop_taken()) log::error("disconnect() => {}", said.error());
  return said;
}

Result<void> run() {
  if (auto claimed = claim_folder(); !claimed) return claimed;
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
  warn_of_backslashes(*config);

  if (auto converted = convert_files(*config); !converted) return converted;

  return deliver_files(*session, *config);
}

int final_report(const Result<void>& outcome) {
  if (outcome) return 0;
  platform::write_to_stderr("Error: " + outcome.error().detailed() + "\n");
  return 1;
}

}  // namespace encship
