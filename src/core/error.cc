/*
 * Builds errors from one of four causes and turns them into text. The factories all pass through
 * the one private constructor, which also captures the stack when the environment asks for it, so
 * a listing belongs to the moment the error was made. Rendering waits until detailed() visits the
 * stored cause.
 */
#include "core/error.h"

#include <fmt/format.h>

#include "core/notation.h"
#include "platform/process.h"

namespace encship {

bool stack_capture_wanted(const std::optional<std::string>& first,
                          const std::optional<std::string>& second) {
  // A switch that is set decides alone, and only exactly "0" means off: an empty value or "00"
  // turns capture on, and a first switch of "0" beats a second of "1".
  if (first) return *first != "0";
  if (second) return *second != "0";
  return false;
}

bool stack_capture_enabled() {
  // Initialising a local static is thread-safe, so errors made on several threads at once share
  // one reading of the environment.
  static const bool enabled =
      stack_capture_wanted(platform::get_environment("ENCSHIP_ERROR_BACKTRACE"),
                           platform::get_environment("ENCSHIP_BACKTRACE"));
  return enabled;
}

RunError::RunError(Cause cause) : cause_(std::move(cause)) {
  if (stack_capture_enabled()) stack_ = platform::capture_stack();
}

RunError RunError::message(std::string text) { return RunError(MessageCause{std::move(text)}); }

RunError RunError::system(int code) {
  return RunError(
      SystemCause{code, platform::error_kind_of(code), platform::error_description(code)});
}

RunError RunError::wrapped(ErrorKind kind, std::string text) {
  return RunError(WrappedCause{kind, std::move(text)});
}

RunError RunError::wrapped(ErrorKind kind, RecordCause error) {
  return RunError(WrappedCause{kind, std::move(error)});
}

RunError RunError::record(RecordCause error) { return RunError(std::move(error)); }

RunError stopped_by(std::string_view request, std::string_view waiting_for) {
  std::string text = fmt::format("stopped by {}", request);
  if (!waiting_for.empty()) text += fmt::format(" while waiting for {}", waiting_for);
  return RunError::wrapped(ErrorKind::Interrupted, std::move(text));
}

namespace {

struct CauseForm {
  std::string operator()(const MessageCause& c) const {
    return fmt::format("Message {{ text: {} }}", quoted(c.text));
  }
  std::string operator()(const SystemCause& c) const {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", c.code,
                       platform::error_kind_name(c.kind), quoted(c.description));
  }
  std::string operator()(const WrappedCause& c) const {
    // Plain text is quoted here, but a record's form goes in as it is: it is already in notation,
    // and quoting it again would escape its own quotes.
    std::string inner = std::holds_alternative<std::string>(c.error)
                            ? fmt::format("Text({})", quoted(std::get<std::string>(c.error)))
                            : std::get<RecordCause>(c.error).form;
    return fmt::format("Custom {{ kind: {}, error: {} }}", platform::error_kind_name(c.kind),
                       inner);
  }
  std::string operator()(const RecordCause& c) const { return c.form; }
};

}  // namespace

std::string RunError::detailed() const {
  std::string text = std::visit(CauseForm{}, cause_);
  if (stack_) {
    text += "\n\nstack backtrace:\n";
    text += platform::describe_stack(*stack_);
  }
  return text;
}

}  // namespace encship
