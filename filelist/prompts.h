#pragma once
// What the file list commands ask of the user: message boxes and file
// dialogs. The window answers with real ones, tests with scripted ones.
#include <QString>

namespace quillet {

struct FileDialog;

enum class MessageButtons {
  Ok,     // an OK button only
  YesNo,  // Yes and No, Yes being the default button
};

enum class MessageIcon { None, Question, Error };

// The button pressed; Closed when the box went away otherwise.
enum class MessageAnswer { Ok, Yes, No, Closed };

class Prompts {
 public:
  virtual ~Prompts() = default;

  // A modal message box owned by the active window.
  virtual MessageAnswer MessageBox(const QString& text, const QString& caption,
                                   MessageButtons buttons, MessageIcon icon) = 0;

  // Shows the dialog as the data describes it: filters (FileDialog::Filters),
  // options, dialog.fileName as the initial name, dialog.filterIndex as the
  // filter chosen at first. When the user confirms, sets dialog.files to the
  // chosen full paths (bytes, as the file system names them) in the order
  // the dialog reports them, dialog.filterIndex to the filter chosen, and
  // returns true. Returns false when cancelled. Default extension and
  // remembering the name are done by RunDialog, not here.
  virtual bool Execute(FileDialog& dialog) = 0;
};

}  // namespace quillet
