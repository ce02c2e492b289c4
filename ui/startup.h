#pragma once
// What the program takes from where it starts: the files named on its
// command line, and where its version history lies.
#include <QByteArray>
#include <QList>

#include "filelist/filelistcommands.h"

namespace quillet {

class Prompts;
class TMain;

// The program's folder as the file system names it.
QByteArray ProgramFolder();

// versions.txt beside the program (a build tree, Windows), else in
// ../share/doc/quillet/ from there (an installed program). The one beside
// the program when neither is there: the editor is started all the same.
QByteArray VersionHistoryFile(const QByteArray& programFolder);

// The arguments Qt left, as the list takes dropped items: a path made full
// against workingFolder (bytes kept), a file: address as its local path, and
// nullopt for anything that is not a local file (another address, an empty
// name, a relative name with no working folder).
QList<DroppedName> StartupNames(const QList<QByteArray>& arguments,
                                const QByteArray& workingFolder);

// Adds the files named on the command line to the window's list as a drop
// of them would, once the event loop runs. argc and argv as Qt left them.
void AddStartupFiles(TMain& window, Prompts& prompts, int argc, char** argv);

}  // namespace quillet
