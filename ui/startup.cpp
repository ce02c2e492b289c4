#include "ui/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#ifndef Q_OS_WIN
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

#include "ui/errorreport.h"
#include "ui/mainform.h"

namespace quillet {

QByteArray ProgramFolder() {
#ifdef Q_OS_LINUX
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof exe) {
    const QByteArray path(exe, length);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash >= 0 && !path.endsWith(" (deleted)")) return path.left(slash);
  }
#endif
  return QFile::encodeName(QCoreApplication::applicationDirPath());
}

QByteArray VersionHistoryFile(const QByteArray& programFolder) {
  const QByteArray beside = programFolder + "/versions.txt";
  if (QFileInfo::exists(QFile::decodeName(beside))) return beside;
  // The folder has no links in it (it comes from the kernel), so its parent
  // can be taken by name.
  const qsizetype slash = programFolder.lastIndexOf('/');
  if (slash >= 0) {
    const QByteArray installed = programFolder.left(slash) + "/share/doc/quillet/versions.txt";
    if (QFileInfo::exists(QFile::decodeName(installed))) return installed;
  }
  return beside;
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "scheme://..." or "file:...": an address, not a file name.
bool IsAddress(const QByteArray& argument) {
  if (argument.toLower().startsWith("file:")) return true;
  const qsizetype colon = argument.indexOf("://");
  if (colon < 1 || !IsAsciiLetter(argument[0])) return false;
  for (qsizetype i = 1; i < colon; ++i) {
    const char c = argument[i];
    if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

DroppedName FullPath(const QByteArray& name, const QByteArray& workingFolder) {
  if (name.isEmpty()) return std::nullopt;
#ifdef Q_OS_WIN
  if (workingFolder.isEmpty() && QDir::isRelativePath(QString::fromLocal8Bit(name)))
    return std::nullopt;
  const QString full = QDir(QString::fromLocal8Bit(workingFolder))
                           .absoluteFilePath(QString::fromLocal8Bit(name));
  return QFile::encodeName(QDir::toNativeSeparators(full));
#else
  if (name.startsWith('/')) return name;
  if (workingFolder.isEmpty()) return std::nullopt;
  QByteArray rest = name;
  while (rest.startsWith("./")) rest.remove(0, 2);
  return workingFolder.endsWith('/') ? workingFolder + rest : workingFolder + '/' + rest;
#endif
}

QByteArray WorkingFolder() {
#ifdef Q_OS_WIN
  return QFile::encodeName(QDir::currentPath());
#else
  // The bytes the kernel has, not a decoded form of them.
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return QByteArray(buffer.data());
#endif
}

QList<QByteArray> Arguments(int argc, char** argv) {
  QList<QByteArray> arguments;
#ifdef Q_OS_WIN
  // Qt reads the wide command line there; argv would lose characters.
  Q_UNUSED(argc);
  Q_UNUSED(argv);
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) arguments.append(all[i].toLocal8Bit());
#else
  for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
#endif
  return arguments;
}

}  // namespace

QList<DroppedName> StartupNames(const QList<QByteArray>& arguments,
                                const QByteArray& workingFolder) {
  QList<DroppedName> names;
  for (const QByteArray& argument : arguments) {
    if (IsAddress(argument)) {
      // An address is taken exactly as a dropped one would be.
      QMimeData data;
      data.setUrls({QUrl::fromEncoded(argument)});
      const QList<DroppedName> dropped = TMain::DroppedNames(data);
      names.append(dropped.isEmpty() ? std::nullopt : dropped.front());
    } else {
      names.append(FullPath(argument, workingFolder));
    }
  }
  return names;
}

void AddStartupFiles(TMain& window, Prompts& prompts, int argc, char** argv) {
  const QList<QByteArray> arguments = Arguments(argc, argv);
  if (arguments.isEmpty()) return;
  const QList<DroppedName> names = StartupNames(arguments, WorkingFolder());
  // After the first showing, like any drop, so the placeholder is there to
  // be replaced and an "Error" box has its window.
  QTimer::singleShot(0, &window, [&window, &prompts, names] {
    Guard(prompts, [&] { window.WMDropFiles(names); });
  });
}

}  // namespace quillet
