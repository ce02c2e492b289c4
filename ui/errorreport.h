#pragma once
// The error report: an exception that escapes a window's handler ends that
// handler and is shown in a modal box (caption "Quillet", error icon, OK);
// the program goes on. Qt does not carry exceptions through its event loop,
// so every handler runs inside Guard.
#include <exception>
#include <string>
#include <utility>

namespace quillet {

class Prompts;

// The message with a period added when its last byte sorts after '.'.
std::string ErrorReportText(std::string message);

// Shows the report box; never throws.
void ReportError(Prompts& prompts, const std::string& message) noexcept;

template <class F>
void Guard(Prompts& prompts, F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (const std::exception& error) {
    ReportError(prompts, error.what());
  } catch (...) {
    ReportError(prompts, "Unknown error");
  }
}

}  // namespace quillet
