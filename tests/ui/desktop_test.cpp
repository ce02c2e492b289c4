// The pieces under the windows: the error report's text, the text editor
// and how it is started, the glyphs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextDocumentFragment>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "filelist/filedialogs.h"

#include "fakeplatform.h"
#include "ui/art.h"
#include "ui/detailsform.h"
#include "ui/errorreport.h"
#include "ui/mainform.h"
#include "ui/qtplatform.h"
#include "ui/runreport.h"
#include "engine/batch.h"

namespace quillet::test {
namespace {

// The last byte decides: a period is added when it is greater than '.' (0x2E). So '/' (0x2F) and
// '7' (0x37) get one, while '!' (0x21), '-' (0x2D) and '.' itself do not. The byte has to be
// compared as unsigned, because 0xE9 is negative where char is signed. An empty message stays
// empty.
TEST(ErrorReportTest, PeriodAddedOnlyAfterCharactersSortingAfterIt) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Stream write error", "Stream write error."},
      {"Cannot open file \"/x\". No such file or directory",
       "Cannot open file \"/x\". No such file or directory."},
      {"Ends with a period.", "Ends with a period."},
      {"Ends with a bang!", "Ends with a bang!"},     // '!' sorts before '.'
      {"Ends with a minus -", "Ends with a minus -"}, // '-' too
      {"Ends with a slash /", "Ends with a slash /."},
      {"Ends with a digit 7", "Ends with a digit 7."},
      {"Ends high \xE9", "Ends high \xE9."},          // a byte above 127 sorts after
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorReportText(c.message), c.shown) << c.message;
}

TEST(DisplayTextTest, CarriageReturnsBecomeLineBreaks) {
  // CR LF counts as one break: replacing each character on its own would put an empty line between
  // b and c.
  EXPECT_EQ(DisplayText("a\rb\r\nc\nd"), "a\nb\nc\nd");
}

// The real boxes and dialogs, answered by a timer while they run modal.
TEST(QtPlatformTest, QuestionBoxHasYesAsDefaultAndShowsLines) {
  // The starting values differ from what is expected, so the checks fail if the timer finds no
  // box.
  QString text;
  QString defaultButton;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Set before the call, because MessageBox does not return until it is answered; the timer then
  // fires in the box's own event loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text();
    icon = box->icon();
    if (box->defaultButton()) defaultButton = box->defaultButton()->text();
    // No is clicked because it is not the default, so the answer must come from the button and not
    // from a fixed or default value.
    box->button(QMessageBox::No)->click();
  });
  QtPlatform platform;
  EXPECT_EQ(platform.MessageBox("first\rsecond <b>&amp;</b>", "Confirmation",
                                MessageButtons::YesNo, MessageIcon::Question),
            MessageAnswer::No);
  EXPECT_EQ(text, "first\nsecond <b>&amp;</b>");
  EXPECT_EQ(icon, QMessageBox::Question);
  // The ampersand marking the accelerator is removed, as a style or desktop may or may not put one
  // into the button's text.
  EXPECT_EQ(defaultButton.remove('&'), "Yes");
}

TEST(QtPlatformTest, ReportBoxIsWideEnoughForItsTitleAndNoTallerThanTheScreen) {
  SkippedFiles skipped;
  for (int i = 0; i < 10'000; ++i)
    skipped.Add("/srv/www/" + QByteArray(120, 'x') + QByteArray::number(i) + ".html", Outcome::Missing);
  // The two texts press on opposite limits. "x" alone would make a box narrower than its title,
  // and the report on 10,000 long paths would outgrow the screen if it were not cut down.
  const struct {
    QString text;
  } cases[] = {{"x"}, {RunReportText(ReportText(900, 600), StoppedLine(3, 10'000), skipped)}};
  for (const auto& c : cases) {
    QSize size;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Left unset, a QSize is -1 by -1, so the width check below also catches a box that did not
      // appear.
      size = box->size();
      box->accept();
    });
    QtPlatform().MessageBox(c.text, "Compression Report", MessageButtons::Ok, MessageIcon::None);
    QFont title = QApplication::font();
    title.setBold(true);
    // The window manager draws the title, so its room can only be estimated: the width of the text
    // in bold plus an allowance for what else the title bar holds.
    EXPECT_GE(size.width(), QFontMetrics(title).horizontalAdvance("Compression Report") + kTitleBarExtras);
    const QSize screen = QApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(size.height(), screen.height());
    EXPECT_LE(size.width(), screen.width());
  }
}

// The report box reaches every file: 90,000 of them in one selectable,
// copyable text, saved as UTF-8 lines; a name keeps to its line.
TEST(QtPlatformTest, ReportDetailsListEveryFileWholeAndSaveThemAsUtf8) {
  constexpr int kMany = 90'000;
  QTemporaryDir dir;
  FakePlatform fake;
  FileNotes notes;
  for (int i = 0; i < kMany; ++i) notes.append({"/srv/www/p" + QByteArray::number(i) + ".html", "missing"});
  // One name with several difficulties: a folder part of 300 characters that must not be
  // shortened, a two-byte UTF-8 letter, and a line feed that must not split the entry.
  const QByteArray odd = "/srv/" + QByteArray(300, 'd') + "/caf\xC3\xA9\nx.html";
  notes.append({odd, "holds a NUL byte"});
  // The line feed is shown as U+FFFD, which keeps one file to one line both on screen and in the
  // saved text.
  const QString oddLine = "/srv/" + QString(300, 'd') + "/caf\u00e9\ufffdx.html \u2014 holds a NUL byte";
  const QString text = "Totals\r\r90001 files were not compressed:";

  // The desktop's report box with details is this dialog.
  QString shownText;
  QTimer::singleShot(0, [&] {
    auto* report = qobject_cast<TReport*>(QApplication::activeModalWidget());
    if (!report) return;
    shownText = report->Text->text();
    report->OkButton->click();
  });
  QtPlatform().ReportBox(text, "Compression Report", notes);
  EXPECT_EQ(shownText, "Totals\n\n90001 files were not compressed:");

  // Driven with the fake's dialogs.
  bool detailsShown = false, reportStayed = false;
  int lines = 0;
  QString last, copied;
  const QByteArray saved = QFile::encodeName(dir.path()) + "/skipped";
  TReport report(fake, text, "Compression Report", notes);
  // The outer timer fires inside report.exec(). It sets the inner one before clicking
  // DetailsButton, because that click blocks until the details are closed, so the inner one runs
  // in their loop. When they close, control returns here, the report is checked to be still open,
  // and OK ends exec().
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      auto* details = qobject_cast<TDetails*>(QApplication::activeModalWidget());
      if (!details) return;
      detailsShown = true;
      lines = details->Memo1->blockCount();
      last = details->Memo1->document()->lastBlock().text();
      // What Ctrl+C copies (the clipboard itself is the desktop's).
      details->Memo1->selectAll();
      copied = details->Memo1->textCursor().selection().toPlainText();
      // The answer has to be waiting before SaveButton is clicked, since the fake's dialog takes
      // it during the click.
      fake.dialogAnswers.push_back(QList<QByteArray>{saved});
      details->SaveButton->click();
      details->CloseButton->click();
    });
    report.DetailsButton->click();
    reportStayed = report.isVisible();
    report.OkButton->click();
  });
  report.exec();
  EXPECT_TRUE(detailsShown);
  EXPECT_TRUE(reportStayed);
  // One block for each file, 90,001 in all. The line feed inside the odd name would make it 90,002
  // if it were let through.
  EXPECT_EQ(lines, kMany + 1);
  EXPECT_EQ(last, oddLine);
  EXPECT_TRUE(copied.startsWith("/srv/www/p0.html \u2014 missing\n/srv/www/p1.html \u2014 missing\n"));
  EXPECT_TRUE(fake.boxes.empty());
  // The dialog's answer was "skipped" without an extension, so the saving has to add ".txt".
  QFile file(QFile::decodeName(saved) + ".txt");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  // The bytes E2 80 94 are the dash U+2014 in UTF-8. On disk the lines end in CR LF, whereas the
  // copied text has bare line feeds.
  EXPECT_TRUE(content.startsWith("/srv/www/p0.html \xE2\x80\x94 missing\r\n/srv/www/p1.html"));
  EXPECT_TRUE(content.endsWith(oddLine.toUtf8() + "\r\n"));
  EXPECT_EQ(content.count("\r\n"), kMany + 1);
}

TEST(QtPlatformTest, SaveDialogShowsTheFiltersAndReturnsTheChosenPath) {
  QTemporaryDir dir;
  FileDialog save = MakeSaveDialog1();
  // Filter numbers count from 1: 2 is the second filter, "All Files", and at(0), picked in the
  // timer, comes back as 1.
  save.filterIndex = 2;
  QStringList filters;
  QString chosenFilter;
  bool detailsHidden = false;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    filters = dialog->nameFilters();
    detailsHidden = dialog->testOption(QFileDialog::HideNameFilterDetails);
    chosenFilter = dialog->selectedNameFilter();
    mode = dialog->acceptMode();
    dialog->selectNameFilter(save.QtNameFilters().at(0));
    dialog->setDirectory(dir.path());
    // The file does not exist in the fresh folder, so no question about overwriting comes between
    // this and the accept.
    dialog->selectFile(dir.filePath("names.list"));
    // accept() is protected in QFileDialog, but it is a slot and so can be called by name.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  ASSERT_TRUE(QtPlatform().Execute(save));
  // Shown as "Filename Lists (*.list)" and "All Files (*.*)", each once.
  EXPECT_EQ(filters, save.QtNameFilters());
  EXPECT_TRUE(detailsHidden);
  EXPECT_EQ(chosenFilter, "All Files (*.*)");  // the one confirmed last time
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
  EXPECT_EQ(save.files, QList<QByteArray>{QFile::encodeName(dir.filePath("names.list"))});
  EXPECT_EQ(save.filterIndex, 1);  // the one confirmed now
}

// "Add File(s)..." through the real dialog: typed names, quoted lists and a
// selection made in the dialog's file list all arrive as full paths, in order.
TEST(QtPlatformTest, AddDialogTakesTypedAndChosenNamesAsTheyAre) {
  QTemporaryDir dir;
  for (const char* name : {"a.html", "b.html"}) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QByteArray folder = QFile::encodeName(dir.path()) + '/';
  // Each case opens a fresh window, so its list holds only what the dialog brought. Files that do
  // not exist are taken too. Names without a leading slash are completed with the dialog's folder,
  // and "/nowhere/x.html" stays as it is.
  const struct {
    const char* typed;     // into the name box; nullptr: click a.html, Ctrl+click b.html
    std::vector<QByteArray> added;
  } cases[] = {
      {"\"b.html\" \"missing.html\"", {folder + "b.html", folder + "missing.html"}},
      {"gone dir/new page.php", {folder + "gone dir/new page.php"}},
      {"/nowhere/x.html", {"/nowhere/x.html"}},
      {nullptr, {folder + "a.html", folder + "b.html"}},
  };
  for (const auto& c : cases) {
    QtPlatform platform;
    TMain window(platform);
    window.show();
    QString nameBox;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      // Set first, since typed names are completed against this folder and the list view shows its
      // files.
      dialog->setDirectory(dir.path());
      // These are the object names inside Qt's own dialog, and a native one has no such children.
      // The dialog is then rejected, so the case fails on its entries instead of hanging in the
      // modal loop.
      auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
      auto* view = dialog->findChild<QListView*>("listView");
      if (!edit || !view) return dialog->reject();
      if (c.typed) {
        // As a user types: into the focused name box.
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog)) return dialog->reject();
        edit->setFocus();
        QTest::keyClicks(edit, c.typed);
      } else {
        auto* files = qobject_cast<QFileSystemModel*>(view->model());
        const auto rect = [&](const char* name) {
          return view->visualRect(files->index(dir.filePath(name)));
        };
        // QFileSystemModel reads the folder in the background, so the two rows have no place to
        // click until it has delivered them.
        if (!WaitUntil([&] { return rect("a.html").isValid() && rect("b.html").isValid(); }))
          return dialog->reject();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect("a.html").center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rect("b.html").center());
      }
      nameBox = edit->text();
      QTest::keyClick(edit, Qt::Key_Return);
    });
    // Blocks until the timer's function has accepted or rejected the dialog, so the list can be
    // read straight away.
    window.Files1->trigger();
    const QList<QByteArray> entries = window.Model().Entries();
    EXPECT_EQ(std::vector<QByteArray>(entries.begin(), entries.end()), c.added)
        << (c.typed ? c.typed : "selection") << " / name box: " << nameBox.toStdString();
  }
}

// The editor search of Linux. On Windows the editor is the Windows
// folder's NOTEPAD.EXE, opened for real by tests/windows/desktop-run.
#ifndef Q_OS_WIN
// A PATH holding only the given programs, each a script writing its
// arguments, one a line, to <name>.args.
class EditorTest : public ::testing::Test {
 protected:
  // PATH is replaced, not extended, so editors installed on the machine cannot be found. It
  // belongs to the whole process, which is why TearDown puts it back.
  void SetUp() override {
    ASSERT_TRUE(bin.isValid());
    oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
  }
  void TearDown() override { qputenv("PATH", oldPath); }

  void Install(const QString& name) {
    const QString script = bin.filePath(name);
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script writes to a .tmp file and then renames it, so the .args file is complete as soon
    // as it exists and a waiting test cannot read half of it. mv is named by its full path because
    // PATH does not lead to it here; the rest is built into the shell.
    file.write("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
               QFile::encodeName(script) + ".tmp\" && /bin/mv \"" + QFile::encodeName(script) +
               ".tmp\" \"" + QFile::encodeName(script) + ".args\"\n");
    file.close();
    // The search takes executable files only, so without this the script would not count as
    // installed.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QTemporaryDir bin;
  QByteArray oldPath;
};

TEST_F(EditorTest, FirstInstalledEditorWinsThenXdgOpen) {
  EXPECT_EQ(FindTextEditor(), QString());
  Install("xdg-open");
  EXPECT_EQ(FindTextEditor(), bin.filePath("xdg-open"));
  Install("geany");
  Install("kate");
  // geany was installed before kate and kate still wins: the program's own order of preference
  // decides, not the order of installing. gedit, installed last, then goes ahead of both.
  EXPECT_EQ(FindTextEditor(), bin.filePath("kate"));
  Install("gedit");
  EXPECT_EQ(FindTextEditor(), bin.filePath("gedit"));
}

// The path holds a space, quotes, a semicolon and two forms of command substitution. If a shell
// ever read it, the touch would create the trap file. The byte E9 alone is not valid UTF-8 and has
// to reach the editor unchanged.
TEST_F(EditorTest, PathIsOneArgumentAndNeverACommandLine) {
  Install("gedit");
  QTemporaryDir files;
  const QByteArray trap = QFile::encodeName(files.path()) + "/pwned";
  const QByteArray path =
      QFile::encodeName(files.path()) + "/caf\xE9 \"c\";$(touch " + trap + ") `touch " + trap + "`.html";
  QtPlatform().StartEditor(path);
  QFile args(bin.filePath("gedit.args"));
  // The editor runs as a separate process and StartEditor does not wait for it, hence the wait
  // with a longer limit.
  ASSERT_TRUE(WaitUntil([&] { return args.exists(); }, 10000));
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  // The script's first line is its argument count, so "1" shows that the spaces did not split the
  // path.
  EXPECT_EQ(args.readAll(), "1\n" + path + "\n");
  EXPECT_FALSE(QFile::exists(QFile::decodeName(trap)));
}

// The text and caption of the next box, which is then closed.
void TakeNextBox(QString& text, QString& caption) {
  // Returns at once and must be called before the box opens. The function keeps references to both
  // strings, so the caller has to keep them alive until the timer has fired.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text();
    caption = box->windowTitle();
    box->accept();
  });
}

// No case installs anything, so PATH leads to an empty folder and every search fails. Each box
// must list exactly what was tried: the editors in their order of preference, or xdg-open alone
// for addresses.
TEST_F(EditorTest, NothingToOpenWithSaysWhatWasLookedFor) {
  const struct {
    std::function<void(QtPlatform&)> open;
    const char* text;
  } cases[] = {
      {[](QtPlatform& p) { p.StartEditor("/tmp/x.html"); },
       "No text editor was found. Looked for: gnome-text-editor, gedit, kate, kwrite, mousepad, "
       "pluma, xed, featherpad, geany, xdg-open."},
      {[](QtPlatform& p) { EXPECT_FALSE(p.OpenUrl(QUrl("http://www.brackwater.example/"))); },
       "No web browser was found. Looked for: xdg-open."},
      {[](QtPlatform& p) { EXPECT_FALSE(p.OpenUrl(QUrl("mailto:quillet@brackwater.example"))); },
       "No mail program was found. Looked for: xdg-open."},
  };
  for (const auto& c : cases) {
    QString text, caption;
    TakeNextBox(text, caption);
    QtPlatform platform;
    c.open(platform);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(caption, "Quillet");
  }
}
#endif

TEST(GlyphTest, PlusAndMinusAsDrawn) {
  const QImage plus = PlusGlyph().toImage();
  const QImage minus = MinusGlyph().toImage();
  ASSERT_EQ(plus.size(), QSize(14, 14));
  ASSERT_EQ(minus.size(), QSize(14, 14));
  const QRgb blue = qRgb(0, 0, 255);
  const QRgb black = qRgb(0, 0, 0);
  // A fully transparent pixel may carry any colour, so it counts as 0. In the others the alpha is
  // forced to opaque and only the colour is compared.
  auto colour = [](const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return qAlpha(p) == 0 ? QRgb(0) : (p | 0xff000000u);
  };
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 14; ++x) {
      // The bar is 7 pixels long, x from 3 to 9, centred on column 6, and the plus adds the same
      // upright. The outline reaches one pixel further on every side, 2 to 10.
      const bool bar = y == 6 && x >= 3 && x <= 9;
      const bool cross = bar || (x == 6 && y >= 3 && y <= 9);
      // Two bands three pixels wide, less the blue cross, leave the black edge. For example (5, 5)
      // lies in the bands but not in the cross and is black, while (4, 4) is in neither band and
      // stays transparent.
      const bool plusOutline = !cross && ((y >= 5 && y <= 7 && x >= 2 && x <= 10) ||
                                          (x >= 5 && x <= 7 && y >= 2 && y <= 10));
      const bool minusOutline = !bar && y >= 5 && y <= 7 && x >= 2 && x <= 10;
      EXPECT_EQ(colour(plus, x, y), cross ? blue : plusOutline ? black : QRgb(0)) << x << "," << y;
      EXPECT_EQ(colour(minus, x, y), bar ? blue : minusOutline ? black : QRgb(0)) << x << "," << y;
    }
  EXPECT_EQ(AppPixmap().size(), QSize(32, 32));
}

}  // namespace
}  // namespace quillet::test
