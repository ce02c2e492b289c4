// Quillet's desktop program. Qt takes its own options from the command line;
// every argument left is a file to add to the list, as if dropped.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "ui/application.h"
#include "ui/mainform.h"
#include "ui/qtplatform.h"
#include "ui/startup.h"

namespace {

#if defined(__linux__)
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Whether a local X server answers on its socket (abstract or in
// /tmp/.X11-unix). A remote one, or a display of any other form, is left to Qt.
bool LocalXServerAnswers(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return true;
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string path = "/tmp/.X11-unix/X" + number;
  for (const bool abstract : {true, false}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    if (answered) return true;
  }
  return false;
}

// Without a display Qt prints several lines and aborts; one clear line and
// status 1 say it better. A platform chosen by name (offscreen, for one) is
// Qt's to judge.
bool NoDisplay() {
  if (Set("QT_QPA_PLATFORM") || Set("WAYLAND_DISPLAY")) return false;
  return !Set("DISPLAY") || !LocalXServerAnswers(std::getenv("DISPLAY"));
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__linux__)
  if (NoDisplay()) {
    std::fputs("quillet: no display to show the window on; the command-line tool is quillet-cli "
               "(try: quillet-cli --help)\n",
               stderr);
    return 1;
  }
#endif
  quillet::QuilletApplication app(argc, argv);
  quillet::QtPlatform platform;
  app.SetReporter(&platform);
  quillet::TMain Main(platform);
  Main.show();
  quillet::AddStartupFiles(Main, platform, argc, argv);
  return app.exec();
}
