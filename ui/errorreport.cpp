#include "ui/errorreport.h"

#include <QString>
#include <QtGlobal>

#include "filelist/prompts.h"
#include "ui/maker.h"

namespace quillet {

std::string ErrorReportText(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

void ReportError(Prompts& prompts, const std::string& message) noexcept {
  try {
    // Paths inside the message are bytes: decoded only to be shown.
    prompts.MessageBox(QString::fromLocal8Bit(ErrorReportText(message)),
                       QString::fromLatin1(kAppTitle), MessageButtons::Ok, MessageIcon::Error);
  } catch (...) {
    qWarning("Quillet: %s", ErrorReportText(message).c_str());
  }
}

}  // namespace quillet
