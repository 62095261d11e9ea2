#include "remote/upload.h"

#include "core/step_log.h"
#include "log/logger.h"
#include "remote/local_file.h"

namespace encship {

namespace {

// SCP unless the configuration or the server asks for SFTP; a server that
// refuses SCP for the account gets the rest of the run's files by SFTP.
// `tmp` is opened once, whichever way the file goes.
Result<void> send_file(Uploads& uploads, const File& file) {
  auto local = open_local_file(file.tmp);
  if (!local) return std::unexpected(std::move(local.error()));
  if (uploads.protocol == Protocol::Scp) {
    auto refusal = send_by_scp(uploads.session, uploads.sink, *local, file.uploadpath);
    if (!refusal) return std::unexpected(std::move(refusal.error()));
    if (!*refusal) return {};
    log::warn(
        "The server refuses SCP: `{}`. Uploading by SFTP instead (protocol = \"sftp\" "
        "goes there directly)",
        log_safe(**refusal));
    uploads.protocol = Protocol::Sftp;
  }
  return send_by_sftp(uploads.session, uploads.sftp, *local, file.uploadpath);
}

}  // namespace

Result<void> upload_file(Uploads& uploads, const File& file) {
  auto result = send_file(uploads, file);
  if (result) {
    log_step_success("upload_file", "()");
  } else {
    // A failed transfer leaves the sink in the middle of a file.
    uploads.sink.reset();
    log::error("Failed to upload {} to {}", log_safe(file.tmp), log_safe(file.uploadpath));
    log_step_failure("upload_file", result.error());
  }
  return result;
}

Result<void> finish_uploads(Uploads& uploads) {
  // The SFTP channel's files were each confirmed already.
  auto result = close_sink(uploads.sink);
  uploads.sink.reset();
  uploads.sftp.reset();
  if (!result) log_step_failure("upload_file", result.error());
  return result;
}

}  // namespace encship
