#include "convert/tmp_files.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/step_log.h"
#include "platform/file.h"

namespace encship {
namespace {

// What a configured path leads to: the file, where one exists, else only
// the path as written.
struct Target {
  const std::string* path = nullptr;
  std::optional<platform::FileIdentity> file;

  bool same(const Target& other) const {
    if (file && other.file) return file->same_file(*other.file);
    return *path == *other.path;
  }
};

// A path that cannot be looked up (missing, or holding a zero byte) counts
// by its text; the conversion reports what is wrong with it.
Target target_of(const std::string& path) {
  Target target{&path, std::nullopt};
  if (path.find('\0') != std::string::npos) return target;
  if (auto identity = platform::file_identity(path)) target.file = *identity;
  return target;
}

RunError not_regular(std::size_t entry, const std::string& tmp) {
  return RunError::message(
      fmt::format("[[file]] entry {} has the tmp `{}`, which is not a regular file", entry, tmp));
}

RunError shared_tmp(std::size_t first, std::size_t second, const File& a, const File& b) {
  const std::string tmp =
      a.tmp == b.tmp ? fmt::format("`{}`", a.tmp) : fmt::format("(`{}`, `{}`)", a.tmp, b.tmp);
  return RunError::message(
      fmt::format("[[file]] entries {} and {} convert different sources (`{}`, `{}`) into the "
                  "same tmp {}",
                  first, second, a.source, b.source, tmp));
}

Result<void> check(const std::vector<File>& files) {
  std::vector<Target> sources;
  std::vector<Target> tmps;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Target tmp = target_of(files[i].tmp);
    if (tmp.file && !tmp.file->regular) return std::unexpected(not_regular(i + 1, files[i].tmp));
    Target source = target_of(files[i].source);
    for (std::size_t j = 0; j < i; ++j) {
      if (tmps[j].same(tmp) && !sources[j].same(source))
        return std::unexpected(shared_tmp(j + 1, i + 1, files[j], files[i]));
    }
    sources.push_back(std::move(source));
    tmps.push_back(std::move(tmp));
  }
  return {};
}

}  // namespace

Result<void> check_tmp_files(const std::vector<File>& files) {
  Result<void> result = check(files);
  log_step_outcome("check_tmp_files", result);
  return result;
}

}  // namespace encship
