/*
 * Shows notes about files in two modal dialogs. TReport gives a summary text, and its details
 * button opens TDetails on the same notes, one line each, from where they can be saved to a text
 * file. The list on screen and the saved file both get their lines from NoteLine, so they read
 * alike. The buttons that do more than close a window run their handlers through Guard.
 */
#include "ui/detailsform.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/linelist.h"
#include "filelist/filedialogs.h"
#include "ui/errorreport.h"
#include "ui/platform.h"
#include "ui/qtplatform.h"

namespace quillet {

TDetails::TDetails(Platform& platform, const QString& title, const FileNotes& notes, QWidget* parent)
    : QDialog(parent), platform_(platform), notes_(notes) {
  setObjectName(QStringLiteral("Details"));
  setWindowTitle(title);
  setModal(true);
  auto* column = new QVBoxLayout(this);
  auto* heading = new QLabel(notes.size() == 1 ? QStringLiteral("1 file:") : QStringLiteral("%1 files:").arg(notes.size()), this);
  column->addWidget(heading);

  // One plain text for every line: 90,000 of them are laid out as they are
  // scrolled to, where a widget per line would not be.
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  // Set after setReadOnly, which resets these flags. Keyboard selection is added so that the text
  // can be selected and copied without a mouse.
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Keeps each note on one row; long paths are reached by scrolling sideways.
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setAccessibleName(title);
  QStringList lines;
  lines.reserve(notes.size());
  for (const FileNote& note : notes) lines.append(NoteLine(note));
  Memo1->setPlainText(lines.join(QLatin1Char('\n')));
  heading->setBuddy(Memo1);
  // The stretch of 1 gives the list all the extra height when the window grows.
  column->addWidget(Memo1, 1);

  auto* buttons = new QDialogButtonBox(this);
  // An ActionRole button doesn't close the dialog, so the list stays open after saving. Close has
  // the reject role and ends it through rejected.
  SaveButton = buttons->addButton(QStringLiteral("&Save..."), QDialogButtonBox::ActionRole);
  SaveButton->setObjectName(QStringLiteral("SaveButton"));
  CloseButton = buttons->addButton(QDialogButtonBox::Close);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  column->addWidget(buttons);
  connect(SaveButton, &QPushButton::clicked, this, [this] { Guard(platform_, [this] { SaveButtonClick(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(640, 400);
  Memo1->setFocus();
}

void TDetails::SaveButtonClick() {
  FileDialog dialog;
  dialog.name = QStringLiteral("SaveDetails");
  dialog.kind = FileDialogKind::Save;
  dialog.filter = QString::fromLatin1(kDetailsFilter);
  dialog.options.overwritePrompt = true;
  dialog.defaultExt = "txt";
  // A cancelled dialog writes nothing, and files.first() below is reached only after a choice was
  // made.
  if (!RunDialog(platform_, dialog)) return;
  LineList lines;
  for (const FileNote& note : notes_) {
    const QByteArray line = NoteLine(note).toUtf8();
    lines.Add(BytesView(line.constData(), static_cast<std::size_t>(line.size())));
  }
  const QByteArray& path = dialog.files.first();
  lines.SaveToFile(Bytes(path.constData(), static_cast<std::size_t>(path.size())));
}

TReport::TReport(Platform& platform, const QString& text, const QString& caption, const FileNotes& notes,
                 QWidget* parent)
    : QDialog(parent), platform_(platform), notes_(notes) {
  setObjectName(QStringLiteral("Report"));
  setWindowTitle(caption);
  setModal(true);
  auto* column = new QVBoxLayout(this);
  Text = new QLabel(DisplayText(text), this);
  Text->setObjectName(QStringLiteral("Text"));
  // Plain text keeps a name containing < or & from being taken for markup.
  Text->setTextFormat(Qt::PlainText);
  Text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(Text);
  auto* buttons = new QDialogButtonBox(this);
  DetailsButton = buttons->addButton(QStringLiteral("Show &Details..."), QDialogButtonBox::ActionRole);
  DetailsButton->setObjectName(QStringLiteral("DetailsButton"));
  // An auto-default button becomes the default while it has focus; turning that off leaves OK as
  // the default button.
  DetailsButton->setAutoDefault(false);
  OkButton = buttons->addButton(QDialogButtonBox::Ok);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  OkButton->setDefault(true);
  column->addWidget(buttons);
  // The window takes the size its text needs and can't be resized by hand.
  column->setSizeConstraint(QLayout::SetFixedSize);
  connect(DetailsButton, &QPushButton::clicked, this, [this] { Guard(platform_, [this] { DetailsButtonClick(); }); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  OkButton->setFocus();
}

void TReport::DetailsButtonClick() {
  // Can live on the stack because exec() returns only once the window is closed, and it is gone
  // before its parent.
  TDetails details(platform_, QString::fromLatin1(kDetailsTitle), notes_, this);
  details.exec();
}

}  // namespace quillet
