// The main window driven as a user would: clicks, keys, drops, menu items.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/batch.h"
#include "engine/os.h"
#include "fakeplatform.h"
#include "filelist/filelistcommands.h"
#include "ui/filelistview.h"
#include "ui/mainform.h"

namespace quillet::test {
namespace {

// A file that cannot be opened reads as "<missing>", while an empty one reads as no bytes. A
// comparison with expected content therefore fails with a readable word and does not mix up the
// two cases.
QByteArray ReadAll(const QByteArray& path) {
  QFile file(QFile::decodeName(path));
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

// Builds a fresh window, platform and folder for each test. Tests act on the window's public
// widgets and actions, then read the result from the model, from the files in dir or from what
// FakePlatform recorded. Nothing blocks on a person, because questions and dialogs are answered
// from the fake's queues.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // This has to come before the window is built: a new TMain takes its remembered menu choices
    // from the settings, so a choice left by an earlier test would otherwise show up here.
    QSettings().clear();  // the tests' own settings (see main.cpp), as on a first start
    window = std::make_unique<TMain>(fake);
    window->show();
    // Showing a window only queues some of its events. Handling them now means that geometry and
    // focus are settled before a test reads them.
    QCoreApplication::processEvents();
  }

  QByteArray Path(const char* name) const { return QFile::encodeName(dir.path()) + '/' + name; }

  // Creates the file or cuts an old one to nothing, and writes the bytes as given, with no change
  // of line ends. The QFile closes on return, so the content is on disk before the caller uses the
  // path. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  QByteArray Write(const char* name, const QByteArray& content) const {
    const QByteArray path = Path(name);
    QFile file(QFile::decodeName(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }

  // The answer must be queued before the action is triggered: the dialog runs inside trigger(),
  // and FakePlatform::Execute takes the front answer there. With an empty queue it would count as
  // cancelled.
  void AddByDialog(const QList<QByteArray>& names) {
    fake.dialogAnswers.push_back(names);
    window->Files1->trigger();
  }

  // An empty list is not an empty result: the placeholder comes back as one entry, "No files
  // added".
  QList<QByteArray> Entries() const { return window->Model().Entries(); }
  QWidget* Viewport() const { return window->ListBox1->viewport(); }
  // visualRect gives viewport coordinates, so events made with this point go to Viewport(), not to
  // ListBox1 or the window.
  QPoint RowCentre(int row) const {
    return window->ListBox1->visualRect(window->Model().index(row)).center();
  }

  QTemporaryDir dir;
  FakePlatform fake;
  // Declared last so that it is destroyed first: the window calls into fake, which has to outlive
  // it.
  std::unique_ptr<TMain> window;
};

TEST_F(MainWindowTest, StartsWithThePlaceholderAndTheButtonsOff) {
  EXPECT_EQ(Entries(), QList<QByteArray>{"No files added"});
  EXPECT_TRUE(window->SpeedButton1->isEnabled());
  EXPECT_FALSE(window->SpeedButton2->isEnabled());
  EXPECT_FALSE(window->SpeedButton3->isEnabled());
  EXPECT_EQ(window->Panel2->text(), "Ready");
  EXPECT_EQ(window->ProgressBar1->value(), 0);
  EXPECT_EQ(window->windowTitle(), "Quillet");
  // The list has the focus from the start, so its keys work without a click. The buttons take no
  // focus either, as the layout test checks, so using them does not move it away.
  EXPECT_EQ(window->focusWidget(), window->ListBox1);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(QApplication::applicationName(), "Quillet");
  EXPECT_EQ(QApplication::keyboardInputInterval(), 500);
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
  // Nothing happened on the way: no box, no dialog.
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(MainWindowTest, LayoutFollowsTheDesign) {
  EXPECT_EQ(window->centralWidget()->size(), QSize(kClientWidth, kClientHeight));
  EXPECT_EQ(window->centralWidget()->minimumSize(), QSize(kClientWidth, kClientHeight));
  EXPECT_EQ(window->Panel3->height(), 26);
  EXPECT_EQ(window->Panel1->height(), 19);
  EXPECT_EQ(window->Panel2->width(), 70);
  // The strip is shared by two widgets: Panel2 keeps its 70 pixels on the right and the bar gets
  // what is left of the client width.
  EXPECT_EQ(window->ProgressBar1->geometry(), QRect(0, 0, kClientWidth - 70, 19));
  EXPECT_EQ(window->SpeedButton1->geometry(), QRect(0, 2, 25, 22));
  EXPECT_EQ(window->SpeedButton2->geometry(), QRect(30, 2, 25, 22));
  EXPECT_EQ(window->SpeedButton3->geometry(), QRect(60, 2, 80, 22));
  EXPECT_EQ(window->SpeedButton3->text(), "Compress All");
  for (QToolButton* button : {window->SpeedButton1, window->SpeedButton2, window->SpeedButton3})
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(window->ListBox1->visualRect(window->Model().index(0)).height(), 15);
  EXPECT_EQ(window->ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(window->ListBox1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  // Wider: the list, strip and bar take it all, Panel2 and the buttons stay.
  window->resize(window->width() + 100, window->height() + 50);
  // The new size reaches the child widgets through events, so they are handled before the sizes
  // are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(window->Panel2->width(), 70);
  EXPECT_EQ(window->ProgressBar1->width(), kClientWidth + 100 - 70);
  // The button strip (26) and the status strip (19) keep their heights, so the 50 added pixels all
  // go to the list.
  EXPECT_EQ(window->ListBox1->height(), kClientHeight + 50 - 26 - 19);
  EXPECT_EQ(window->SpeedButton3->geometry(), QRect(60, 2, 80, 22));

  // Menus and captions.
  EXPECT_EQ(window->Help1->title(), "&Help");  // Alt+H
  EXPECT_EQ(window->VersionHistory1->text(), "Version History");
  EXPECT_EQ(window->About1->text(), "About...");
  EXPECT_EQ(window->Files1->text(), "Add File(s)...");
  EXPECT_EQ(window->Deleteall1->text(), "Delete All...");
  EXPECT_EQ(window->Loadfilelist1->text(), "Load filename list...");
  EXPECT_EQ(window->Savefilelistas1->text(), "Save filename list as...");
  // "Del" is shown, never bound.
  EXPECT_EQ(window->Deleteselected1->text(), "Delete Selected...\tDel");
  // A real shortcut would fire for the window as a whole. The key is handled by the list alone,
  // and DeleteKeyAsksOnceAndOnlyWithFiles relies on it doing nothing when sent elsewhere. The text
  // after the tab is only drawn in the menu's shortcut column.
  EXPECT_TRUE(window->Deleteselected1->shortcut().isEmpty());
}

// The long title needs an outer width above 400: 401 shows the address and 400 does not. The cases
// go up and down in turn, so the title has to change in both directions and not just on the first
// resize.
TEST_F(MainWindowTest, TitleFollowsTheOuterWidth) {
  // resize() sets the inner size while the rule is about the outer one. The frame's share is
  // measured first and taken off each wanted width, so the limit is met exactly with or without
  // window borders.
  const int frame = window->frameGeometry().width() - window->width();
  const struct {
    int outer;
    const char* title;
  } cases[] = {{401, "Quillet - www.brackwater.example"}, {400, "Quillet"},
               {600, "Quillet - www.brackwater.example"}, {300, "Quillet"}};
  for (const auto& c : cases) {
    window->resize(c.outer - frame, window->height());
    // The frame's size may follow the resize only after some events. Reading the title sooner
    // could test the width of the previous case.
    ASSERT_TRUE(WaitUntil([&] { return window->frameGeometry().width() == c.outer; }));
    EXPECT_EQ(window->windowTitle(), c.title) << c.outer;
  }
}

TEST_F(MainWindowTest, AddFilesThroughTheButtonMenuAndDialog) {
  // The disabled delete button opens nothing.
  QTest::mouseClick(window->SpeedButton2, Qt::LeftButton);
  // A popup would have been recorded by FakePlatform::PopupMenu, so an empty list proves that the
  // click on the disabled button had no effect.
  EXPECT_TRUE(fake.popups.empty());

  QTest::mouseClick(window->SpeedButton1, Qt::LeftButton);
  ASSERT_EQ(fake.popups.size(), 1u);
  EXPECT_EQ(fake.popups[0].menu, window->PopupMenu1);
  // The menu opens at the mouse pointer and not at the button's corner. QCursor::pos() is read
  // after the click and still matches because nothing moves the pointer in between.
  EXPECT_EQ(fake.popups[0].pos, QCursor::pos());

  fake.dialogAnswers.push_back(std::nullopt);  // cancelled: nothing changes
  window->Files1->trigger();
  EXPECT_EQ(Entries(), QList<QByteArray>{"No files added"});

  // The first name is listed twice on purpose: the list keeps duplicates and the order of choice.
  // A run deals with repeated files itself, see AFileListedTwiceIsWorkedAndCountedOnce.
  const QList<QByteArray> chosen{"/srv/www/a.html", "/srv/www/b c.php", "/srv/www/a.html"};
  AddByDialog(chosen);
  EXPECT_EQ(Entries(), chosen);
  // Both openings are recorded, the cancelled one too, because Execute notes the dialog's name
  // before it looks at the answer.
  EXPECT_EQ(fake.dialogs, (QStringList{"OpenDialog1", "OpenDialog1"}));
  EXPECT_TRUE(window->SpeedButton2->isEnabled());
  EXPECT_TRUE(window->SpeedButton3->isEnabled());
  // After adding, row 0 is the current item but no row is selected. The two are separate states in
  // this list: deleting goes by the selection, opening in the editor and the tooltip go by the
  // current item.
  EXPECT_EQ(window->Model().ItemIndex(), 0);
  EXPECT_TRUE(window->Model().SelectedRows().isEmpty());

  QTest::mouseClick(window->SpeedButton2, Qt::LeftButton);
  ASSERT_EQ(fake.popups.size(), 2u);
  EXPECT_EQ(fake.popups[1].menu, window->PopupMenu2);
}

TEST_F(MainWindowTest, DroppedFilesArriveAsBytesInOrder) {
  // Nothing on the window takes drops itself: they all reach the window.
  EXPECT_TRUE(window->acceptDrops());
  // The events below are sent straight to the window, so they would not show a child that catches
  // drops first. This loop covers that case.
  for (QWidget* child : window->findChildren<QWidget*>())
    EXPECT_FALSE(child->acceptDrops()) << child->objectName().toStdString();

  QMimeData data;
#ifdef Q_OS_WIN
  // As the shell's names reach Qt: characters (UTF-8 in the address, as
  // UTF-8 in the list), a web address, a folder, a network share.
  data.setData("text/uri-list",
               "file:///C:/tmp/a%20b.html\r\nfile:///C:/tmp/caf%C3%A9.html\r\n"
               "http://www.brackwater.example/x.html\r\nfile:///C:/tmp/folder\r\n"
               "file://server/share/x.html\r\n");
  // The names come out as UTF-8 bytes with the system's separators, and the share as a double
  // backslash path. The web address is the one item of the five that is left out.
  const QList<QByteArray> expected{"C:\\tmp\\a b.html", "C:\\tmp\\caf\xC3\xA9.html", "C:\\tmp\\folder",
                                   "\\\\server\\share\\x.html"};
#else
  // As a file manager sends them: a blank, a name that is not UTF-8, a web
  // address, a folder.
  data.setData("text/uri-list",
               "file:///tmp/a%20b.html\r\nfile:///tmp/caf%E9.html\r\n"
               "http://www.brackwater.example/x.html\r\nfile:///tmp/folder\r\n");
  // The escape %E9 must arrive as the single byte E9. Going through text would replace it, since
  // it is not valid UTF-8, and the name would no longer match the file on disk.
  const QList<QByteArray> expected{"/tmp/a b.html", "/tmp/caf\xE9.html", "/tmp/folder"};
#endif
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  // Shift asks for a move.
  QDragEnterEvent enter(QPoint(5, 5), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(5, 5), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  // A precondition, not a result: it proves that the Shift key really proposes a move. Without it
  // the copy seen below could be Qt's own default and not the window's choice.
  ASSERT_EQ(drop.proposedAction(), Qt::MoveAction);
  QApplication::sendEvent(window.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);  // a copy: the source keeps its files
  // The wait makes the test independent of whether the window adds the names inside the drop
  // handler or shortly after it.
  ASSERT_TRUE(WaitUntil([&] { return Entries().size() == expected.size(); }));
  EXPECT_EQ(Entries(), expected);
  // One refused item gives one message and does not stop the items after it: the folder listed
  // behind the web address was still added.
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, "Cannot add \"http://www.brackwater.example/x.html\": not a local file.");
  EXPECT_EQ(fake.boxes[0].caption, "Error");
  EXPECT_EQ(fake.boxes[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(fake.boxes[0].icon, MessageIcon::None);
  EXPECT_TRUE(window->SpeedButton3->isEnabled());
}

TEST_F(MainWindowTest, DeleteKeyAsksOnceAndOnlyWithFiles) {
  window->ListBox1->setFocus();
  QTest::keyClick(window->ListBox1, Qt::Key_Delete);  // placeholder: ignored
  // On a list with only the placeholder the key must not even ask, unlike the menu command in
  // DeleteCommandsFromTheMenu, which asks with nothing selected.
  EXPECT_TRUE(fake.boxes.empty());

  AddByDialog({"/a.html", "/b.html", "/c.html"});
  // No answer is queued, and FakePlatform then says Yes. So one key press gives one question and
  // row 1, "/b.html", is gone.
  window->Model().SetSelected(1, true);
  QTest::keyClick(window->ListBox1, Qt::Key_Delete);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, QString::fromLatin1(kDeleteSelectedQuestion));
  EXPECT_EQ(fake.boxes[0].caption, "Confirmation");
  EXPECT_EQ(Entries(), (QList<QByteArray>{"/a.html", "/c.html"}));

  // With the focus elsewhere the key does nothing.
  window->Model().SetSelected(0, true);
  // Row 0 is selected beforehand, so the lack of a second question can only come from where the
  // key was sent.
  QTest::keyClick(window->SpeedButton1, Qt::Key_Delete);
  EXPECT_EQ(fake.boxes.size(), 1u);
}

TEST_F(MainWindowTest, TypingSelectsTheFirstEntryStartingWithTheTypedText) {
  AddByDialog({"/alpha.html", "/Beta.html", "/bravo.html", "/b.html"});
  // Row 3, "/b.html", starts out selected to show that typing searches from the top and replaces
  // the selection: "/b" finds "/Beta.html" in row 1, although row 3 matches in case as well.
  window->Model().SetSelected(3, true);
  window->ListBox1->setFocus();
  QTest::keyClicks(window->ListBox1, "/b");
  EXPECT_EQ(window->Model().ItemIndex(), 1);  // case is ignored
  QTest::keyClicks(window->ListBox1, "r");    // "/br", typed on
  EXPECT_EQ(window->Model().ItemIndex(), 2);
  EXPECT_EQ(window->Model().SelectedRows(), QList<int>{2});
  // Waits 50 ms longer than the interval that joins keys into one search. Without the pause the
  // search text would be "/br/a", which starts no entry, and row 0 would not be found.
  QTest::qWait(QApplication::keyboardInputInterval() + 50);
  QTest::keyClicks(window->ListBox1, "/a");  // after a pause: afresh
  EXPECT_EQ(window->Model().ItemIndex(), 0);
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(MainWindowTest, DeleteCommandsFromTheMenu) {
  AddByDialog({"/a.html", "/b.html", "/c.html", "/d.html"});
  FileListModel& list = window->Model();

  // The question is asked before the selection is looked at. The default answer is Yes, so the
  // four entries stay because nothing is selected and not because of a No.
  window->Deleteselected1->trigger();  // nothing selected: asks, removes nothing
  EXPECT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(list.Count(), 4);

  list.SetSelected(0, true);
  list.SetSelected(2, true);
  // Queues one No only. The first trigger uses it up and the second falls back to the default Yes,
  // so the same selection is first kept and then deleted.
  fake.answers.push_back(MessageAnswer::No);
  window->Deleteselected1->trigger();
  EXPECT_EQ(list.Count(), 4);
  window->Deleteselected1->trigger();
  EXPECT_EQ(Entries(), (QList<QByteArray>{"/b.html", "/d.html"}));
  // Rows 0 and 2 are gone, and the current item is row 0 of the shorter list, now "/b.html".
  EXPECT_EQ(list.ItemIndex(), 0);

  fake.answers.push_back(MessageAnswer::No);
  window->Deleteall1->trigger();
  EXPECT_EQ(list.Count(), 2);
  window->Deleteall1->trigger();
  EXPECT_EQ(fake.boxes.back().text, QString::fromLatin1(kDeleteAllQuestion));
  EXPECT_EQ(Entries(), QList<QByteArray>{"No files added"});
  // Deleting the last entries brings back the start state: the placeholder is an entry of the
  // model, but it does not count as a file for the buttons.
  EXPECT_FALSE(window->SpeedButton2->isEnabled());
  EXPECT_FALSE(window->SpeedButton3->isEnabled());
}

TEST_F(MainWindowTest, SaveAndLoadTheListThroughTheContextMenu) {
  QContextMenuEvent menu(QContextMenuEvent::Mouse, RowCentre(0), Viewport()->mapToGlobal(RowCentre(0)));
  QApplication::sendEvent(Viewport(), &menu);
  ASSERT_EQ(fake.popups.size(), 1u);
  EXPECT_EQ(fake.popups[0].menu, window->PopupMenu3);
  EXPECT_EQ(fake.popups[0].pos, Viewport()->mapToGlobal(RowCentre(0)));

  // The empty name and the trailing blank are there because a loader that trims or skips lines
  // would lose them. Both must survive the round trip.
  const QList<QByteArray> names{"/srv/a.html", "", "/srv/b c.html "};
  AddByDialog(names);
  // The dialog answers "names" but the file appears as "names.list", so the window adds the
  // extension when the chosen name has none.
  fake.dialogAnswers.push_back(QList<QByteArray>{Path("names")});
  window->Savefilelistas1->trigger();
  // Each name is followed by CR LF, the last one too. The empty name becomes a line with nothing
  // on it.
  EXPECT_EQ(ReadAll(Path("names.list")), "/srv/a.html\r\n\r\n/srv/b c.html \r\n");

  // Answered Yes by default. The list has to be empty here, or the entries found after loading
  // could be the ones that were there before.
  window->Deleteall1->trigger();
  fake.dialogAnswers.push_back(QList<QByteArray>{Path("names.list")});
  window->Loadfilelist1->trigger();
  EXPECT_EQ(Entries(), names);
  EXPECT_TRUE(window->SpeedButton3->isEnabled());
  EXPECT_EQ(fake.dialogs, (QStringList{"OpenDialog1", "SaveDialog1", "OpenDialog2"}));
}

TEST_F(MainWindowTest, ErrorEscapingAHandlerIsReported) {
  AddByDialog({"/kept.html"});
  fake.dialogAnswers.push_back(QList<QByteArray>{Path("missing.list")});
  window->Loadfilelist1->trigger();
  // The load fails inside an action's handler, where no caller could catch the error. It has to
  // end as one message box, not as the end of the program.
  ASSERT_EQ(fake.boxes.size(), 1u);
  // The path with the system's separators, the system's words for a missing file.
  EXPECT_EQ(fake.boxes[0].text,
            QStringLiteral("Cannot open file \"%1\". %2.")
                .arg(QDir::toNativeSeparators(QFile::decodeName(Path("missing.list"))),
                     QString::fromStdString(os::Reason(os::ErrorOf(os::Cause::Missing)))));
  // The program's name and the error icon mark this general report. A refused drop uses the
  // caption "Error" and no icon, so the two paths can be told apart.
  EXPECT_EQ(fake.boxes[0].caption, "Quillet");
  EXPECT_EQ(fake.boxes[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(fake.boxes[0].icon, MessageIcon::Error);
  // A failed load must leave the old entries alone, so the list may not be cleared before the file
  // has been opened.
  EXPECT_EQ(Entries(), QList<QByteArray>{"/kept.html"});
  // The window goes on working.
  AddByDialog({"/more.html"});
  EXPECT_EQ(Entries().size(), 2);
}

TEST_F(MainWindowTest, TooltipShowsTheCurrentItemNotTheRowUnderThePointer) {
  // Sends the move straight to the viewport without touching the real pointer. The hint is set
  // while the move is handled, so it can be read right after the call.
  auto moveTo = [&](QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, pos, Viewport()->mapToGlobal(pos), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &move);
  };
  moveTo(RowCentre(0));  // placeholder: no hint
  EXPECT_TRUE(window->ListBox1->toolTip().isEmpty());

  // The file's name first, then its folder: a path wider than the screen
  // still shows the name.
  const QByteArray deep = "/srv/" + QByteArray(600, 'd') + "/page.html";
  AddByDialog({"/srv/a.html", "/srv/a&b/<b>long name.html", deep, "bare.html"});
  // The current item is row 1 while the pointer is moved over row 0. A hint made from the row
  // under the pointer would name a.html and fail the next check.
  window->Model().SetItemIndex(1);
  moveTo(RowCentre(0));
  EXPECT_EQ(window->ListBox1->toolTip(), "<b>long name.html\nin /srv/a&b/");
  window->Model().SetItemIndex(2);
  moveTo(RowCentre(1));
  EXPECT_EQ(window->ListBox1->toolTip(), "page.html\nin /srv/" + QString(600, 'd') + "/");
  window->Model().SetItemIndex(3);
  moveTo(RowCentre(1));
  // A name without a folder gives one line only, with no empty "in" line below it.
  EXPECT_EQ(window->ListBox1->toolTip(), "bare.html");

  window->Model().SetItemIndex(1);
  moveTo(RowCentre(0));
  // Asks for the tooltip directly, so the test does not have to wait out the delay before a hint
  // opens.
  QHelpEvent help(QEvent::ToolTip, RowCentre(0), Viewport()->mapToGlobal(RowCentre(0)));
  QApplication::sendEvent(Viewport(), &help);
  ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }));
  // The widget's own tooltip text stays plain, but what is shown is escaped. Otherwise Qt could
  // take the name for rich text and draw "long name.html" in bold with the tag missing.
  EXPECT_TRUE(QToolTip::text().contains("&lt;b&gt;long name.html")) << QToolTip::text().toStdString();
  // The tooltip belongs to the application, which all tests share, so it is hidden here and cannot
  // stay up into the next test.
  QToolTip::hideText();
}

TEST_F(MainWindowTest, DoubleClickOpensOnlyTheCurrentItem) {
  // Rows are 15 pixels high, so three of them end at 45 and a click at 200 hits none. A click on a
  // row would make it current and hide the difference between the row clicked and the current
  // item.
  const QPoint below(5, 200);  // under the last row: the current item stays
  QMouseEvent placeholderClick(QEvent::MouseButtonDblClick, below, Viewport()->mapToGlobal(below),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Viewport(), &placeholderClick);
  EXPECT_TRUE(fake.editorStarts.empty());

  // Blanks, both kinds of quotes and shell characters. The path must reach StartEditor as one
  // unchanged string, which a command line put together on the way would not give.
  const QByteArray tricky = "/srv/a b \"c\";$(touch x) 'd'.html";
  AddByDialog({"/srv/one.html", "/srv/two.html", tricky});
  // Rows 0 and 1 are selected and row 2 is current. One editor start, for row 2, shows that the
  // selection plays no part in opening.
  window->Model().SetSelected(0, true);
  window->Model().SetSelected(1, true);
  window->Model().SetItemIndex(2);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, below, Viewport()->mapToGlobal(below),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Viewport(), &dbl);
  EXPECT_EQ(fake.editorStarts, std::vector<QByteArray>{tricky});

  window->VersionHistory1->trigger();
  ASSERT_EQ(fake.editorStarts.size(), 2u);
  EXPECT_EQ(fake.editorStarts[1],
            QFile::encodeName(QCoreApplication::applicationDirPath() + "/versions.txt"));
}

TEST_F(MainWindowTest, KeysReachTheirCommandsAndAreShown) {
  AddByDialog({"/a.html", "/b.html"});
  window->ListBox1->setFocus();
  // What each key opens: a dialog, a question, a menu or the About window.
  QString opened;
  // The About window runs its own event loop, so the key press does not return until it is closed.
  // The timer is queued beforehand, fires inside that loop, notes the window's name and closes it.
  // When no modal window is open it does nothing.
  auto closeModal = [&] {
    QTimer::singleShot(0, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        opened = modal->objectName();
        modal->close();
      }
    });
  };
  const struct {
    QKeySequence key;
    const char* opens;
  } cases[] = {
      {QKeySequence("Ctrl+O"), "dialog OpenDialog1"},
      {QKeySequence("Ctrl+S"), "dialog SaveDialog1"},
      {QKeySequence("Ctrl+L"), "dialog OpenDialog2"},
      {QKeySequence(Qt::CTRL | Qt::Key_Return), "box Confirmation"},
      {QKeySequence(Qt::CTRL | Qt::Key_Enter), "box Confirmation"},
      {QKeySequence("F1"), "window About"},
      {QKeySequence("F10"), "menu Help1"},
      {QKeySequence("Alt+H"), "menu Help1"},
  };
  for (const auto& c : cases) {
    window->activateWindow();  // back from the last box or window
    // Qt delivers shortcuts to the active window only. The box or menu of the case before may have
    // taken that away, and a key sent too early would look like a missing binding.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    fake.dialogs.clear();
    fake.boxes.clear();
    opened.clear();
    // Keeps the two run keys from starting a real run. The cases that open no question leave the
    // No unused, so it is cleared at the end of each round and does not pile up.
    fake.answers.push_back(MessageAnswer::No);
    closeModal();
    QTest::keySequence(window->ListBox1, c.key);
    QString got;
    // The result of the wait is ignored on purpose. When nothing opens within the second, got
    // stays empty and the comparison below fails with the name of the key.
    WaitUntil([&] {
      if (!fake.dialogs.isEmpty()) got = "dialog " + fake.dialogs.join(',');
      if (!fake.boxes.empty()) got = "box " + fake.boxes.back().caption;
      if (!opened.isEmpty()) got = "window " + opened;
      if (window->Help1->isVisible()) got = "menu Help1";
      return !got.isEmpty();
    }, 1000);
    // An open menu would take the next case's key for itself. The menu bar's active action is
    // cleared as well, since the bar can otherwise stay in keyboard mode after the menu is closed.
    if (window->Help1->isVisible()) {
      window->Help1->close();
      window->MainMenu1->setActiveAction(nullptr);
    }
    EXPECT_EQ(got, c.opens) << c.key.toString().toStdString();
    fake.answers.clear();
  }
  EXPECT_EQ(Entries(), (QList<QByteArray>{"/a.html", "/b.html"}));  // every question answered No

  // Shown in the menus and the buttons' tooltips.
  EXPECT_EQ(window->Files1->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(window->Savefilelistas1->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(window->Loadfilelist1->shortcut(), QKeySequence("Ctrl+L"));
  EXPECT_EQ(window->About1->shortcut(), QKeySequence("F1"));
  EXPECT_TRUE(window->SpeedButton1->toolTip().contains("Ctrl+O"));
  EXPECT_TRUE(window->SpeedButton2->toolTip().contains("Del"));
  EXPECT_TRUE(window->SpeedButton3->toolTip().contains("Ctrl+Enter"));
}

TEST_F(MainWindowTest, KeyboardReachesTheListMenuAndTheEditor) {
  QTest::keyClick(window->ListBox1, Qt::Key_Return);  // the placeholder opens nothing
  AddByDialog({"/srv/a.html", "/srv/b.html"});
  window->Model().SetItemIndex(1);
  QTest::keyClick(window->ListBox1, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_EQ(fake.popups.size(), 1u);
  EXPECT_EQ(fake.popups[0].menu, window->PopupMenu3);
  const QRect row = window->ListBox1->visualRect(window->Model().index(1));
  // From the keyboard the menu opens at the lower left corner of the current row. The pointer may
  // be anywhere, so its position, used for the add button's menu, would be no help here.
  EXPECT_EQ(fake.popups[0].pos, Viewport()->mapToGlobal(row.bottomLeft()));
  QTest::keyClick(window->ListBox1, Qt::Key_Return);
  QTest::keyClick(window->ListBox1, Qt::Key_Enter, Qt::KeypadModifier);
  // Return and keypad Enter give one start each, both for the current row 1. The Return sent while
  // only the placeholder was there left no entry.
  EXPECT_EQ(fake.editorStarts, (std::vector<QByteArray>{"/srv/b.html", "/srv/b.html"}));
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(MainWindowTest, ControlsHaveAccessibleNames) {
  const struct {
    QWidget* widget;
    const char* name;
  } cases[] = {
      {window->ListBox1, "File list"},
      {window->SpeedButton1, "Add"},
      {window->SpeedButton2, "Delete"},
      {window->SpeedButton3, "Compress All"},
      {window->ProgressBar1, "Progress of the file in hand"},
      {window->Panel2, "Status: Ready"},
  };
  for (const auto& c : cases) {
    // Qt creates and keeps this interface for the widget, so it must not be deleted here.
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_NE(seen, nullptr) << c.name;
    EXPECT_EQ(seen->text(QAccessible::Name), c.name);
  }
}

TEST_F(MainWindowTest, CurrentRowThatIsNotSelectedDoesNotLookSelected) {
  AddByDialog({"/srv/a.html", "/srv/b.html"});
  // Loading a list leaves the state this test needs: row 0 current and nothing selected. The two
  // assertions further down make sure of it before any pixel is compared.
  fake.dialogAnswers.push_back(QList<QByteArray>{Write("names.list", "/srv/c.html\r\n/srv/d.html\r\n")});
  window->Loadfilelist1->trigger();
  window->activateWindow();
  // The colours below come from the palette's Active group, which is used only while the window is
  // active. An inactive window could paint other colours and fail for the wrong reason.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  window->ListBox1->setFocus();
  ASSERT_EQ(window->Model().ItemIndex(), 0);
  ASSERT_TRUE(window->Model().SelectedRows().isEmpty());
  const QImage shown = Viewport()->grab().toImage();
  const QRect row = window->ListBox1->visualRect(window->Model().index(0));
  const QColor base = window->ListBox1->palette().color(QPalette::Active, QPalette::Base);
  // Right of the text, inside the focus frame: the list's own background.
  for (const QPoint at : {QPoint(row.right() - 8, row.center().y()), QPoint(row.center().x() + 40, row.top() + 3)})
    EXPECT_EQ(shown.pixelColor(at), base) << at.x() << "," << at.y();
  // A selected row does look selected.
  window->Model().SetSelected(1, true);
  const QImage selected = Viewport()->grab().toImage();
  const QRect second = window->ListBox1->visualRect(window->Model().index(1));
  EXPECT_EQ(selected.pixelColor(second.right() - 8, second.center().y()),
            window->ListBox1->palette().color(QPalette::Active, QPalette::Highlight));
}

TEST_F(MainWindowTest, ProgressBarTakesCountsBeyondItsIntRange) {
  // The run reports through this interface in 64-bit counts, while QProgressBar holds int. Counts
  // too large for an int therefore have to be scaled.
  ProgressSink& bar = window->Progress();
  // 5,000,000,000 is above the largest int, 2,147,483,647. The position is half of it and must
  // land on half of the bar's maximum, which has to stay above a billion so that the scaled bar
  // still moves finely.
  bar.SetMax(5'000'000'000);
  bar.SetPosition(2'500'000'000);
  EXPECT_GT(window->ProgressBar1->maximum(), 1'000'000'000);
  EXPECT_EQ(window->ProgressBar1->value(), window->ProgressBar1->maximum() / 2);
  // Small counts go through as they are. The scale of the earlier large maximum must not stick, or
  // 10 of 40 would come out wrong.
  bar.SetMax(40);
  bar.SetPosition(10);
  EXPECT_EQ(window->ProgressBar1->maximum(), 40);
  EXPECT_EQ(window->ProgressBar1->value(), 10);
}

// Starts with three entries in the list: a.html, b.html and a path that was never written. The
// sizes of the first two are the numbers behind the expected reports in the tests that follow.
class CompressAllTest : public MainWindowTest {
 protected:
  // Two files that shrink and one that is missing.
  void SetUp() override {
    MainWindowTest::SetUp();
    // 14 bytes: 7 for the first line, 2 for the empty one and 5 for the last. A run trims the
    // blanks and drops the empty line, which leaves "<p>" and "x" with their line ends, 5 + 3 = 8
    // bytes.
    a = Write("a.html", "  <p>\r\n\r\n\t x\r\n");
    // Already compact: 5 bytes before and 5 after, so it counts in the totals but saves nothing.
    b = Write("b.html", "<p>\r\n");
    AddByDialog({a, b, Path("missing.html")});
  }
  QByteArray a, b;
};

TEST_F(CompressAllTest, NoLeavesEverythingAsItWas) {
  fake.answers.push_back(MessageAnswer::No);
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, QString::fromLatin1(kConfirmText));
  EXPECT_EQ(fake.boxes[0].caption, "Confirmation");
  EXPECT_EQ(fake.boxes[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(fake.boxes[0].icon, MessageIcon::Question);
  EXPECT_EQ(ReadAll(a), "  <p>\r\n\r\n\t x\r\n");
  // A run moves the current item along with its place in the list, so an index still at 0 shows
  // that none was started.
  EXPECT_EQ(window->Model().ItemIndex(), 0);
}

TEST_F(CompressAllTest, RunsEndToEndAndReports) {
  QStringList statuses;
  // Reads the status at the moment each box is asked for. FakePlatform records a box before it
  // calls onBox, and the window waits for the answer meanwhile.
  fake.onBox = [&](const FakePlatform::Box&) { statuses << window->Panel2->text(); };
  // Fires when the run first handles events, that is between the question and the report. The
  // click itself returns only when the run is over, so the checks below need no wait.
  QTimer::singleShot(0, window.get(), [&] { statuses << window->Panel2->text(); });
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);

  EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");
  EXPECT_EQ(ReadAll(b), "<p>\r\n");
  ASSERT_EQ(fake.boxes.size(), 2u);
  // Old size 14 + 5 = 19 and new size 8 + 5 = 13; the missing file adds nothing to either. The 6
  // bytes saved are 31.6 percent of 19, which the report shows as 31.
  EXPECT_TRUE(fake.boxes[1].text.startsWith(QString::fromStdString(ReportText(14 + 5, 8 + 5))));
  // The totals' three lines as they always were, then the file left alone.
  EXPECT_EQ(fake.boxes[1].text,
            "Total old size: 19 bytes\rTotal new size: 13 bytes\rCompression percentage: 31%\r\r"
            "1 file was not compressed:\r" + QFile::decodeName(Path("missing.html")) + " \u2014 missing");
  EXPECT_EQ(fake.boxes[1].caption, "Compression Report");
  EXPECT_EQ(fake.boxes[1].buttons, MessageButtons::Ok);
  EXPECT_EQ(fake.boxes[1].icon, MessageIcon::None);
  // Status before the run, during its first pass, at the report.
  EXPECT_EQ(statuses, (QStringList{"Ready", "1/3 \u00b7 0%", "Ready"}));
  EXPECT_EQ(window->ProgressBar1->value(), 0);
  // The run leaves the current item on the last entry it reached, row 2, even though that file is
  // missing.
  EXPECT_EQ(window->Model().ItemIndex(), 2);
}

TEST_F(CompressAllTest, ProgressBarHoldsEachFilesLastLineAtTheNextPass) {
  // Ten lines, the last three empty: maximum 10, last position 7.
  const QByteArray ten = Write("ten.html", " 1\n 2\n 3\n 4\n 5\n 6\n 7\n\n\n\n");
  // Replaces the three entries from SetUp, so the first pass works ten.html and the second b.html.
  window->Model().SetEntries({ten, b});
  // Neither value can come from the bar in this test, so a timer that did not fire shows up as a
  // failure.
  int maximum = -1, value = -1;
  // One timer inside another: the inner one is queued during the first pass and fires when the
  // second handles events. The bar still shows the first file then, 7 of 10.
  QTimer::singleShot(0, window.get(), [&] {  // the first pass
    QTimer::singleShot(0, window.get(), [&] {  // the second
      maximum = window->ProgressBar1->maximum();
      value = window->ProgressBar1->value();
    });
  });
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_EQ(maximum, 10);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(window->ProgressBar1->value(), 0);
}

TEST_F(CompressAllTest, EntryAddedDuringTheRunIsCompressedInIt) {
  // 9 bytes before, 6 after. The report below therefore expects 14 + 5 + 9 = 28 and 8 + 5 + 6 =
  // 19, followed by the lines on the missing file.
  const QByteArray late = Write("late.html", "   late\r\n");
  QStringList statuses;
  QTimer::singleShot(0, window.get(), [&] {
    statuses << window->Panel2->text();
    AddByDialog({late});
  });
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  // Taken before the entry is added, so it counts three. The run looks at the list again as it
  // goes and does not work from a copy made at the start.
  EXPECT_EQ(statuses, QStringList{"1/3 \u00b7 0%"});
  EXPECT_EQ(ReadAll(late), "late\r\n");
  EXPECT_TRUE(fake.boxes.back().text.startsWith(QString::fromStdString(ReportText(14 + 5 + 9, 8 + 5 + 6)) + "\r\r"));
  EXPECT_EQ(window->Model().ItemIndex(), 3);
}

TEST_F(CompressAllTest, ClosingDuringTheRunWaitsForTheReport) {
  // Starts as true so that false can only come from a close() that was really called and refused.
  bool closed = true;
  bool visibleAtReport = false;
  QTimer::singleShot(0, window.get(), [&] { closed = window->close(); });
  fake.onBox = [&](const FakePlatform::Box& box) {
    if (box.caption == "Compression Report") visibleAtReport = window->isVisible();
  };
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(visibleAtReport);
  EXPECT_EQ(ReadAll(b), "<p>\r\n");
  EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");  // the run went on past the close
  // The refused close is remembered and carried out after the report. It may take some events,
  // hence the wait.
  ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); }));  // and then closes
}

TEST_F(CompressAllTest, DuringARunTheButtonIsStopAndEndsTheRunAfterTheFileInHand) {
  // Clicked, or Escape pressed on the window: no second run, no second question.
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Escape" : "click");
    fake.boxes.clear();
    const QByteArray c = Write("c.html", "  c\r\n");
    // The first round has already compressed a.html, so its content is written anew. The file
    // c.html stands second to show where the run stops: it must keep its two leading blanks.
    window->Model().SetEntries({Write("a.html", "  <p>\r\n\r\n\t x\r\n"), c, Path("missing.html")});
    QString during, stopping, status, spoken;
    bool stopEnabled = true;
    // Runs while a.html is in hand. The same button that started the run is pressed again here, or
    // Escape is sent to the list, and the labels are read back right after, before the run goes
    // on.
    QTimer::singleShot(0, window.get(), [&] {  // the first pass
      during = window->SpeedButton3->text();
      spoken = QAccessible::queryAccessibleInterface(window->SpeedButton3)->text(QAccessible::Name);
      if (byKey)
        QTest::keyClick(window->ListBox1, Qt::Key_Escape);
      else
        QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
      // Acknowledged at once, until the file in hand is done.
      stopping = window->SpeedButton3->text();
      stopEnabled = window->SpeedButton3->isEnabled();
      status = window->Panel2->text();
    });
    QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(during, "Stop");
    EXPECT_EQ(spoken, "Stop");
    EXPECT_EQ(stopping, "Stopping\u2026");
    EXPECT_FALSE(stopEnabled);
    EXPECT_EQ(status, "Stopping\u2026");
    // The question that began the run and its report. A click taken as a new start would have
    // asked a third time.
    ASSERT_EQ(fake.boxes.size(), 2u);
    EXPECT_EQ(fake.boxes[1].caption, "Compression Report");
    // The run stops after a.html, so only its 14 and 8 bytes count. The missing file was not
    // reached and is therefore not listed as left alone.
    EXPECT_EQ(fake.boxes[1].text, "Stopped after 1 of 3 files.\r" + QString::fromStdString(ReportText(14, 8)));
    EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");
    EXPECT_EQ(ReadAll(c), "  c\r\n");  // never reached
    EXPECT_EQ(window->SpeedButton3->text(), "Compress All");
    EXPECT_FALSE(window->Running());
    EXPECT_EQ(window->Panel2->text(), "Ready");
  }
  // Escape outside a run does nothing.
  fake.boxes.clear();
  QTest::keyClick(window->ListBox1, Qt::Key_Escape);
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(CompressAllTest, StatusGivesTheShareOfTheBytesDoneBesideTheRunsPlace) {
  // Every status of the run: a timer of no interval runs once at each pass.
  QStringList statuses;
  int widest = 0;
  QTimer look;
  look.setInterval(0);
  // Declared after the variables it writes to, the timer is destroyed before them, so the handler
  // cannot run on values that are gone.
  QObject::connect(&look, &QTimer::timeout, [&] {
    // Only changes are kept. Several looks at the same status would otherwise give repeated
    // entries and make the expected list depend on timing.
    if (statuses.isEmpty() || statuses.back() != window->Panel2->text()) statuses << window->Panel2->text();
    widest = std::max(widest, window->Panel2->width());
  });
  const auto run = [&](const QList<QByteArray>& entries) {
    statuses.clear();
    window->Model().SetEntries(entries);
    look.start();
    QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
    look.stop();
  };

  // 10, 30 and 60 bytes; the first listed twice counts once, a missing
  // file not at all.
  const QByteArray ten = Write("ten.html", "  <p>x</p>"), thirty = Write("thirty.html", QByteArray(30, 'x')),
                   sixty = Write("sixty.html", QByteArray(60, 'y'));
  // The files total 100 bytes, so a share reads as bytes done: 0 before ten.html, 10 after it, 40
  // after thirty.html. The missing third file leaves it at 40, and sixty.html brings it to 100
  // before the repeated entry at place five.
  run({ten, thirty, Path("gone.html"), sixty, ten});
  EXPECT_EQ(statuses, (QStringList{"1/5 \u00b7 0%", "2/5 \u00b7 10%", "3/5 \u00b7 40%", "4/5 \u00b7 40%",
                                   "5/5 \u00b7 100%"}));
  EXPECT_EQ(window->Panel2->text(), "Ready");
  EXPECT_EQ(window->Panel2->width(), kStatusWidth);

  // A long list is measured a few hundred entries a pass: no share until
  // every entry is, and the status grows to show the whole text.
  QList<QByteArray> many;
  for (int i = 0; i < 300; ++i) many << Path("none.html");
  many << sixty;
  // 301 entries do not fit into one measuring step. The first pass shows only "1/301", and the
  // share appears once the sum is complete. All 60 bytes belong to the last file, so it stays at
  // 0% to the end.
  run(many);
  // Stops the test here if there are too few statuses, since the indexing below would read past
  // the end.
  ASSERT_GE(statuses.size(), 3);
  EXPECT_EQ(statuses[0], "1/301");
  EXPECT_EQ(statuses[1], "2/301 \u00b7 0%");
  EXPECT_EQ(statuses.back(), "301/301 \u00b7 0%");  // the last file is not done yet
  EXPECT_GT(widest, kStatusWidth);
  EXPECT_EQ(window->Panel2->width(), kStatusWidth);
}

TEST_F(CompressAllTest, StopStaysUsableWhenTheListEmptiesDuringTheRun) {
  bool stopEnabled = false;
  QTimer::singleShot(0, window.get(), [&] {
    // The list falls back to the placeholder, which normally switches this button off. During a
    // run the button is Stop, so that rule has to wait, or the run could not be ended.
    window->Deleteall1->trigger();  // answered Yes
    stopEnabled = window->SpeedButton3->isEnabled();
  });
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_TRUE(stopEnabled);
  EXPECT_EQ(fake.boxes.back().caption, "Compression Report");
  // The entries it counted on went away: said as for a Stop.
  EXPECT_TRUE(fake.boxes.back().text.startsWith("Stopped after 1 of 3 files.\r")) << fake.boxes.back().text.toStdString();
  // After the run the list's rule holds again: placeholder, button off.
  EXPECT_EQ(window->SpeedButton3->text(), "Compress All");
  EXPECT_FALSE(window->SpeedButton3->isEnabled());
}

TEST_F(CompressAllTest, ClosingIsShownAndStopShortensTheRun) {
  bool closed = true;
  QString shown;
  QTimer::singleShot(0, window.get(), [&] {
    closed = window->close();
    // The format counts only if the bar really shows text. An empty string stands for a bar
    // without any and fails the comparison.
    shown = window->ProgressBar1->isTextVisible() ? window->ProgressBar1->format() : QString();
    // Closing and stopping go together: after the refused close the button still takes a Stop,
    // which ends the run after the file in hand and so brings the close forward.
    window->SpeedButton3->click();
  });
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_FALSE(closed);
  EXPECT_EQ(shown, "Closing after this run\u2026");
  ASSERT_EQ(fake.boxes.size(), 2u);
  EXPECT_TRUE(fake.boxes[1].text.startsWith("Stopped after 1 of 3 files.\r"));
  EXPECT_EQ(ReadAll(b), "<p>\r\n");
  ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
}

TEST_F(CompressAllTest, ReportNamesTheFilesNotCompressedAndWhy) {
  // Write is used here to get the path. The file is then removed and a folder made under the same
  // name, so the run meets something that exists but is no regular file.
  QList<QByteArray> entries{Write("folder.html", "")};
  ASSERT_TRUE(QFile::remove(QFile::decodeName(Path("folder.html"))));
  ASSERT_TRUE(QDir().mkdir(QFile::decodeName(Path("folder.html"))));
  const QByteArray locked = Write("locked.html", "  x\r\n");
  ASSERT_TRUE(QFile::setPermissions(QFile::decodeName(locked), QFile::ReadOwner | QFile::ReadGroup));
  // Not "nul.html": on Windows that names a device, whatever its extension.
  entries << locked << Write("zero.html", QByteArray("  a\r\n\0b", 8)) << a << Write("empty.html", "")
          << b;
  // Twenty missing files, more than the report lists. The temporary name lives until the end of
  // the statement, and Path has made its own copy by then.
  for (int i = 0; i < 20; ++i) entries << Path(QByteArray("gone" + QByteArray::number(i) + ".html").constData());
  window->Model().SetEntries(entries);
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);

  ASSERT_EQ(fake.boxes.size(), 2u);
  const QStringList lines = fake.boxes[1].text.split('\r');
  // Three totals, an empty line, the heading, ten files and the closing count make 16 lines. The
  // 23 files are folder, locked and zero plus the twenty missing ones. Ten are named, up to
  // gone6.html, so 13 remain.
  ASSERT_EQ(lines.size(), 3 + 1 + 1 + 10 + 1);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "23 files were not compressed:");
  // An empty name gives the folder with its trailing slash, which is what the lines below start
  // with.
  const QString folder = QFile::decodeName(Path(""));
  EXPECT_EQ(lines[5], folder + "folder.html \u2014 not a regular file");
  EXPECT_EQ(lines[6], folder + "locked.html \u2014 read-only");
  EXPECT_EQ(lines[7], folder + "zero.html \u2014 holds a NUL byte");
  EXPECT_EQ(lines[8], folder + "gone0.html \u2014 missing");  // compressed, compact and empty: no line
  EXPECT_EQ(lines[14], folder + "gone6.html \u2014 missing");
  EXPECT_EQ(lines[15], "\u2026 and 13 more");
  EXPECT_EQ(ReadAll(locked), "  x\r\n");
  // Every one of them, whole, for the details.
  ASSERT_EQ(fake.details.size(), 23);
  EXPECT_EQ(fake.details[0].path, Path("folder.html"));
  EXPECT_EQ(fake.details[0].reason, "not a regular file");
  EXPECT_EQ(fake.details[22].path, Path("gone19.html"));
  EXPECT_EQ(fake.details[22].reason, "missing");
}

// One file under several entries (the same name, another spelling) is
// compressed once and counted once; the next run starts afresh.
TEST_F(CompressAllTest, AFileListedTwiceIsWorkedAndCountedOnce) {
  // Names the same file with "/./" in the path. Comparing the names as bytes would take it for
  // another file and count it twice.
  const QByteArray again = QFile::encodeName(dir.path()) + "/./a.html";
  window->Model().SetEntries({a, again, b, a});
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");
  ASSERT_EQ(fake.boxes.size(), 2u);
  EXPECT_EQ(fake.boxes[1].text, QString::fromStdString(ReportText(14 + 5, 8 + 5)));
  // A repeated entry is passed over quietly. It is not reported as a file that was not compressed.
  EXPECT_TRUE(fake.details.isEmpty());
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  // The second run starts from files that are already compact, so before and after are both 8 + 5.
  // It also shows that a file done in the last run is not skipped in this one.
  EXPECT_EQ(fake.boxes.back().text, QString::fromStdString(ReportText(8 + 5, 8 + 5)));
}

TEST_F(CompressAllTest, TheListShowsTheEntryInHandAndEndsOnTheLast) {
  QList<QByteArray> many;
  for (int i = 0; i < 200; ++i) many << Path(QByteArray("p" + QByteArray::number(i) + ".html").constData());
  window->Model().SetEntries(many);
  // A row scrolled out of view gets a rectangle outside the viewport, so contains() is true only
  // for a row that is visible in full.
  const auto inView = [&](int row) {
    return Viewport()->rect().contains(window->ListBox1->visualRect(window->Model().index(row)));
  };
  bool firstInView = false;
  QTimer::singleShot(0, window.get(), [&] { firstInView = inView(0); });
  bool lastInViewAtReport = false;
  fake.onBox = [&](const FakePlatform::Box& box) {
    // Looks at the list while the report is open, before anything later could scroll it. With 200
    // rows the last one is visible only if the list followed the run.
    if (box.caption == "Compression Report") lastInViewAtReport = inView(199);
  };
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_TRUE(firstInView);
  EXPECT_TRUE(lastInViewAtReport);
  EXPECT_EQ(window->Model().ItemIndex(), 199);
}

TEST_F(CompressAllTest, BigFilesAreWorkedAsideWithTheSameResults) {
  QByteArray page;
  while (page.size() < 3 * 1024 * 1024) page += "    <td>cell</td>\n\n";
  const QByteArray big = Write("big.html", page);
  // The same page with one NUL byte at the very end, so the file can be refused only after it has
  // been looked at to its last byte.
  const QByteArray nul = Write("bignul.html", page + QByteArray(1, '\0'));
  window->Model().SetEntries({big, nul, a});
  QList<int> maxima;  // the bar's maximum whenever events are handled
  QTimer look;
  // Takes the bar's maximum each time the run handles events. If a big file held up the event
  // loop, the maximum of its three parts would not be caught.
  QObject::connect(&look, &QTimer::timeout, [&] { maxima.append(window->ProgressBar1->maximum()); });
  look.start(0);
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  // The expected bytes come from CompressText itself, called directly on the whole page. The way
  // big files are worked must give the same result.
  const QByteArray compact = QByteArray::fromStdString(CompressText(page.toStdString()));
  EXPECT_EQ(ReadAll(big), compact);
  EXPECT_EQ(ReadAll(nul), page + QByteArray(1, '\0'));
  // The bar in three parts over the big page's bytes: reading, lines, writing.
  EXPECT_TRUE(maxima.contains(3 * page.size()));
  ASSERT_EQ(fake.boxes.size(), 2u);
  // The refused file counts with its full size, page plus 1 byte, on both sides: it exists and
  // stays as it is. A missing file counts as 0 instead.
  EXPECT_EQ(fake.boxes[1].text,
            QString::fromStdString(ReportText(2 * page.size() + 1 + 14, compact.size() + page.size() + 1 + 8)) +
                "\r\r1 file was not compressed:\r" + QFile::decodeName(nul) + " \u2014 holds a NUL byte");
  EXPECT_EQ(window->ProgressBar1->value(), 0);
}

// Stop pressed while a big file is worked waits until that file is done: it
// ends the run after it, and after the last file it is taken before the
// report (a held Escape would close the report, a held click start a run).
TEST_F(CompressAllTest, StopPressedDuringABigFileIsTakenOnceTheFileIsDone) {
  QByteArray page;
  while (page.size() < 2 * 1024 * 1024) page += "    <td>cell</td>\n\n";
  const QByteArray compact = QByteArray::fromStdString(CompressText(page.toStdString()));
  // Queued as the window system queues them, so held while the file is worked.
  using Queue = QWindowSystemInterface;
  // QTest's own clicks and keys are delivered at once. These go through the window system's queue,
  // where input waits until the run lets it through, as a real press would.
  const auto press = [&](bool byKey) {
    QWindow* handle = window->windowHandle();
    if (byKey) {
      Queue::handleKeyEvent<Queue::AsynchronousDelivery>(handle, QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      Queue::handleKeyEvent<Queue::AsynchronousDelivery>(handle, QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
      return;
    }
    // The window's handle expects coordinates of the whole window, so the button's centre is
    // mapped there first.
    const QPointF at = window->SpeedButton3->mapTo(window.get(), window->SpeedButton3->rect().center());
    const QPointF global = handle->mapToGlobal(at.toPoint());
    // A press names the left button as held down, and the release names none as held while still
    // saying which button changed. Both are needed for a click.
    Queue::handleMouseEvent<Queue::AsynchronousDelivery>(handle, at, global, Qt::LeftButton, Qt::LeftButton,
                                                        QEvent::MouseButtonPress);
    Queue::handleMouseEvent<Queue::AsynchronousDelivery>(handle, at, global, Qt::NoButton, Qt::LeftButton,
                                                        QEvent::MouseButtonRelease);
  };
  for (const bool last : {false, true}) {
    for (const bool byKey : {false, true}) {
      SCOPED_TRACE(std::string(last ? "last file, " : "first file, ") + (byKey ? "Escape" : "click"));
      fake.boxes.clear();
      window->activateWindow();
      const QByteArray big = Write("big.html", page);
      const QByteArray c = Write("c.html", "  c\r\n");
      // As the first file, the big one leaves c.html and b.html to be skipped by the stop. As the
      // last, it leaves nothing to skip, so only the taking of the press can be tested.
      window->Model().SetEntries(last ? QList<QByteArray>{c, big} : QList<QByteArray>{big, c, b});
      // Pressed once, as soon as the bar shows the big file's parts.
      window->ProgressBar1->setRange(0, 100);  // not the last run's
      bool pressed = false;
      QString stopping;  // the button as the big file is last seen worked
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        // Three times the page's size is a maximum that only this file gives, so it tells when the
        // big file is in hand.
        const bool inBigFile = window->ProgressBar1->maximum() == 3 * page.size();
        // Tested before the press is made, so the button is read at a later look than the one that
        // pressed. Each look overwrites the last, which leaves the state nearest to the file's
        // end.
        if (pressed && inBigFile) stopping = window->SpeedButton3->text();
        if (!pressed && inBigFile) {
          pressed = true;
          press(byKey);
        }
      });
      watch.start(0);
      bool heldAtReport = true;
      fake.onBox = [&](const FakePlatform::Box& box) {
        // Nothing may still be queued when the report opens, or the press would go to the report.
        // It starts as true, so a report that did not come fails as well.
        if (box.caption == "Compression Report") heldAtReport = Queue::windowSystemEventsQueued() > 0;
      };
      QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
      watch.stop();
      QCoreApplication::processEvents();  // whatever was still queued
      EXPECT_TRUE(pressed);
      EXPECT_EQ(stopping, "Stopping\u2026");
      EXPECT_FALSE(heldAtReport);
      ASSERT_EQ(fake.boxes.size(), 2u);  // no second run
      // With the big file last, all files were done when the stop was taken. The report then has
      // no "Stopped" line, although the button did show that the stop was noted.
      EXPECT_EQ(fake.boxes[1].text.startsWith("Stopped after 1 of 3 files.\r"), !last)
          << fake.boxes[1].text.toStdString();
      EXPECT_EQ(ReadAll(big), compact);
      EXPECT_EQ(ReadAll(c), last ? "c\r\n" : "  c\r\n");  // never reached when stopped
      EXPECT_FALSE(window->Running());
      // The handler refers to variables of this round, so it is taken off before they go out of
      // scope.
      fake.onBox = nullptr;
    }
  }
}

TEST_F(CompressAllTest, APassWorksTheFileItMeasuredWhenTheListShifts) {
  QTimer::singleShot(0, window.get(), [&] {  // the first pass: a.html measured, then deleted
    // The row is deleted while its file is in hand. The list is then b.html and the missing file,
    // so the second pass, at row 1, meets the missing one.
    window->Model().SetSelected(0, true);
    window->Deleteselected1->trigger();  // answered Yes
  });
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");
  ASSERT_EQ(fake.boxes.back().caption, "Compression Report");
  // a.html's sizes before and after, the missing file's 0 and 0; b.html,
  // moved to the place already passed, is not in the run, which says so.
  EXPECT_TRUE(fake.boxes.back().text.startsWith("Stopped after 2 of 3 files.\r" +
                                                QString::fromStdString(ReportText(14, 8)) + "\r\r"));
}

TEST(RunReportTest, LongNamesLoseTheirMiddleAndTheTotalsStayAsTheyAre) {
  SkippedFiles skipped;
  // The path has 219 characters, too many for a report line. The checks want both ends kept, since
  // the end holds the file's name.
  const QByteArray deep = "/srv/" + QByteArray(200, 'd') + "/the-page.html";
  skipped.Add(deep, Outcome::Missing);
  const QString text = RunReportText("T", StoppedLine(4, 9), skipped);
  const QStringList lines = text.split('\r');
  // The stop line, the totals, an empty line, the heading and one file.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], "Stopped after 4 of 9 files.");
  EXPECT_EQ(lines[1], "T");
  EXPECT_EQ(lines[3], "1 file was not compressed:");
  // At most 90 characters for the shortened name and 10 for the dash, its blanks and the word
  // "missing".
  EXPECT_LE(lines[4].size(), 90 + 10);
  EXPECT_TRUE(lines[4].startsWith("/srv/ddd"));
  EXPECT_TRUE(lines[4].endsWith("/the-page.html \u2014 missing"));
  // With no stop and nothing skipped the totals come back unchanged, without a trailing line
  // break.
  EXPECT_EQ(RunReportText("T", "", SkippedFiles()), "T");
}

TEST_F(MainWindowTest, KeepPreformattedTextIsOffFirstAndRememberedBetweenStarts) {
  EXPECT_EQ(window->PopupMenu3->actions().back(), window->KeepPreformatted1);
  EXPECT_EQ(window->KeepPreformatted1->text(), "Keep Preformatted Text");
  EXPECT_TRUE(window->KeepPreformatted1->isCheckable());
  EXPECT_FALSE(window->KeepPreformatted1->isChecked());

  for (const bool on : {true, false}) {
    window->KeepPreformatted1->trigger();
    EXPECT_EQ(window->KeepPreformatted1->isChecked(), on);
    // The new window is built before the old one is destroyed by the assignment. The choice must
    // therefore be stored when the item is triggered; saving it in the destructor would be too
    // late.
    window = std::make_unique<TMain>(fake);  // the next start
    EXPECT_EQ(window->KeepPreformatted1->isChecked(), on);
  }
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(CompressAllTest, KeepPreformattedTextKeepsBlocksAndSaysSoFirstInTheReport) {
  const QByteArray code = Write("code.html", "    <pre>\n      x\n\n    </pre>\n    y\n");  // 36 bytes
  window->Model().SetEntries({code});
  window->KeepPreformatted1->trigger();
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  // The line that opens the block is still trimmed. From there to the closing tag indents and
  // empty lines stay, and trimming starts again with "y". Line ends become CR LF inside the block
  // too: 7 + 9 + 2 + 12 + 3 = 33 bytes.
  EXPECT_EQ(ReadAll(code), "<pre>\r\n      x\r\n\r\n    </pre>\r\ny\r\n");
  ASSERT_EQ(fake.boxes.size(), 2u);
  EXPECT_EQ(fake.boxes[1].text, "Preformatted text kept.\r" + QString::fromStdString(ReportText(36, 33)));

  // Off again: every line trimmed, the report as ever.
  window->KeepPreformatted1->trigger();
  // A new file with the first one's original content, since code.html has been rewritten. Trimmed
  // in full it comes to 7 + 3 + 8 + 3 = 21 bytes.
  const QByteArray more = Write("more.html", "    <pre>\n      x\n\n    </pre>\n    y\n");
  window->Model().SetEntries({more});
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_EQ(ReadAll(more), "<pre>\r\nx\r\n</pre>\r\ny\r\n");
  EXPECT_EQ(fake.boxes.back().text, QString::fromStdString(ReportText(36, 21)));
}

// A run's originals go to a store of this test's own, so that the last run
// is the test's.
class UndoTest : public CompressAllTest {
 protected:
  void SetUp() override {
    CompressAllTest::SetUp();
    // The window already exists when the variable changes, so the tests depend on the store's
    // place being looked up when a run or an undo needs it. The old value is the run's folder set
    // in main.cpp, and TearDown puts it back for later tests.
    before_ = qgetenv(kStateVariable);
    qputenv(kStateVariable, QFile::encodeName(dir.path()) + "/state");
  }
  void TearDown() override { qputenv(kStateVariable, before_); }
#ifdef Q_OS_WIN
  static constexpr char kStateVariable[] = "LOCALAPPDATA";
#else
  static constexpr char kStateVariable[] = "XDG_STATE_HOME";
#endif
  // Ctrl+Z, answered Yes; the report it gives.
  QString Undo() {
    // Undo gives two boxes, the question and the report, and the count before it tells where they
    // start. The early return keeps the lines below from reading past the end. No answer may be
    // left in the queue, as the question relies on the default Yes.
    const std::size_t boxes = fake.boxes.size();
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fake.boxes.size(), boxes + 2);
    if (fake.boxes.size() != boxes + 2) return {};
    EXPECT_EQ(fake.boxes[boxes].caption, "Undo Last Run");
    EXPECT_EQ(fake.boxes[boxes].buttons, MessageButtons::YesNo);
    EXPECT_EQ(fake.boxes.back().caption, "Undo Report");
    return fake.boxes.back().text;
  }
  QByteArray before_;
};

TEST_F(UndoTest, UndoLastRunPutsBackWhatTheRunRewroteAndOnlyThat) {
  EXPECT_TRUE(window->PopupMenu3->actions().contains(window->UndoLastRun1));
  EXPECT_EQ(window->UndoLastRun1->text(), "Undo Last Run");
  EXPECT_EQ(window->UndoLastRun1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
  const QByteArray c = Write("c.html", "\t\t<b>\n");
  window->Model().SetEntries({a, b, c, Path("missing.html")});
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  ASSERT_EQ(ReadAll(a), "<p>\r\nx\r\n");
  ASSERT_EQ(ReadAll(c), "<b>\r\n");
  // Its content no longer matches what the run wrote, so putting the original back would destroy
  // newer work. The undo must notice this and leave the file.
  Write("c.html", "mine, longer\n");  // changed since the run

  // The run rewrote a.html and c.html. The first goes back and the second is left with its reason.
  // b.html was compact already and the last file missing, so neither is counted.
  EXPECT_EQ(Undo(), "1 page put back, 1 left as it is\r" + QDir::toNativeSeparators(QFile::decodeName(c)) +
                        ": changed since the run");
  EXPECT_EQ(ReadAll(a), "  <p>\r\n\r\n\t x\r\n");
  EXPECT_EQ(ReadAll(b), "<p>\r\n");
  EXPECT_EQ(ReadAll(c), "mine, longer\n");
  // An undone run is used up, even though one of its pages was left. The question still comes
  // first, which is why Undo() finds its two boxes here as well.
  EXPECT_EQ(Undo(), "No run left to undo");

  // Put back, compressed again, and undone again.
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");
  EXPECT_EQ(Undo(), "1 page put back, 0 left as they are");
  EXPECT_EQ(ReadAll(a), "  <p>\r\n\r\n\t x\r\n");
  EXPECT_EQ(ReadAll(c), "mine, longer\n");

  // No: nothing is put back.
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  fake.answers.push_back(MessageAnswer::No);
  const std::size_t boxes = fake.boxes.size();
  window->UndoLastRun1->trigger();
  // One more box, the question: after a No there is no report.
  EXPECT_EQ(fake.boxes.size(), boxes + 1);
  EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");
}

// Pages are put back on a thread of their own: held at its second page, the
// window paints, shows how far the undo is and refuses what would start
// other work; a close then ends the undo after that page, and the pages not
// reached stay as the run wrote them for the next undo.
TEST_F(UndoTest, TheWindowAnswersDuringAnUndoAndACloseStopsItAfterThePageInHand) {
  const QByteArray c = Write("c.html", "\t\t<b>\n");
  const QByteArray d = Write("d.html", "   <i>\n");
  // All three files have something to trim, so the run rewrites three pages and the undo has three
  // to put back.
  window->Model().SetEntries({a, c, d});
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  ASSERT_EQ(ReadAll(a), "<p>\r\nx\r\n");

  std::mutex lock;
  std::condition_variable changed;
  bool held = false, released = false;
  // The hook is called on the undo's own thread before a page, with the number already done. At 1,
  // a.html is back and c.html is not yet touched, so holding there leaves one page done and two
  // open.
  window->beforeUndoPage = [&](std::int64_t done, std::int64_t) {
    if (done != 1) return;
    std::unique_lock<std::mutex> hold(lock);
    held = true;
    // The condition is checked again after each wake-up, so a chance wake-up does not end the
    // hold, and a release that came first is not missed.
    changed.wait(hold, [&] { return released; });
  };
  const auto release = [&] {
    const std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  };
  int paints = 0;
  struct PaintCounter final : QObject {
    int& count;
    explicit PaintCounter(int& n) : count(n) {}
    // Returns false so that the panel still gets its events and really paints. The filter only
    // counts.
    bool eventFilter(QObject*, QEvent* event) override {
      count += event->type() == QEvent::Paint;
      return false;
    }
  } counter(paints);
  window->Panel2->installEventFilter(&counter);

  // Steps taken while the undo is held, each once its sign shows.
  int step = 0, paintsHeld = 0;
  QString status, barText;
  int barValue = -1, barMax = -1;
  // Each flag starts at the opposite of what is expected, so a step that is not reached fails its
  // check.
  bool compressOn = true, addOn = true, undoOn = true, closed = true;
  std::size_t boxesHeld = 0;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (step == 0) {
      // held is written on the other thread and has to be read under the lock. The status text is
      // awaited as well, because it may follow the thread's progress a little later.
      const std::lock_guard<std::mutex> hold(lock);
      if (!held || window->Panel2->text() != QStringLiteral("Undoing\u2026 2/3")) return;
      step = 1;
      paintsHeld = paints;
      // Asks for a repaint that only the event loop can deliver. When the count rises at a later
      // look, the window was painting while the undo stood still.
      window->Panel2->update();
    } else if (step == 1) {
      if (paints == paintsHeld) return;
      step = 2;
      status = window->Panel2->text();
      barValue = window->ProgressBar1->value();
      barMax = window->ProgressBar1->maximum();
      compressOn = window->SpeedButton3->isEnabled();
      addOn = window->SpeedButton1->isEnabled() || window->Files1->isEnabled() || window->AddFolder1->isEnabled();
      undoOn = window->UndoLastRun1->isEnabled();
      boxesHeld = fake.boxes.size();
      // Both attempts are made with the undo held. The box count is taken before and after them,
      // and a difference of 0 means that neither got as far as a question.
      QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);  // a second undo waits
      QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);        // so does a run
      boxesHeld = fake.boxes.size() - boxesHeld;
      // The close has to be asked for before the release. The other way round, the undo could go
      // on to the next pages before it learned of the stop.
      closed = window->close();
      barText = window->ProgressBar1->isTextVisible() ? window->ProgressBar1->text() : QString();
      release();
      look.stop();
    }
  });
  look.start(1);
  QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
  if (step < 2) release();  // never held: the checks below fail, the test ends
  EXPECT_EQ(step, 2);
  EXPECT_EQ(status, QStringLiteral("Undoing\u2026 2/3"));
  // One page done of three, while the text says 2/3: the bar counts finished pages and the status
  // names the one in hand.
  EXPECT_EQ(barValue, 1);
  EXPECT_EQ(barMax, 3);
  EXPECT_FALSE(compressOn);
  EXPECT_FALSE(addOn);
  EXPECT_FALSE(undoOn);
  EXPECT_EQ(boxesHeld, 0u);
  EXPECT_FALSE(closed);
  EXPECT_EQ(barText, QStringLiteral("Closing after this page\u2026"));
  ASSERT_EQ(fake.boxes.back().caption, "Undo Report");
  const QString notReached = QStringLiteral(": not reached: the undo was stopped");
  // A page not reached is reported with its own reason, so it is not mistaken for one changed
  // since the run.
  EXPECT_EQ(fake.boxes.back().text, "1 page put back, 2 left as they are\r" +
                                        QDir::toNativeSeparators(QFile::decodeName(c)) + notReached + "\r" +
                                        QDir::toNativeSeparators(QFile::decodeName(d)) + notReached);
  EXPECT_EQ(ReadAll(a), "  <p>\r\n\r\n\t x\r\n");
  EXPECT_EQ(ReadAll(c), "<b>\r\n");
  EXPECT_EQ(ReadAll(d), "<i>\r\n");
  EXPECT_EQ(window->Panel2->text(), "Ready");
  EXPECT_EQ(window->ProgressBar1->value(), 0);
  // The close asked for comes once the report is closed.
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->isVisible());

  // The hook refers to local variables of this test, and the window outlives them.
  window->beforeUndoPage = nullptr;
  EXPECT_TRUE(window->UndoLastRun1->isEnabled());
  window->UndoLastRun1->trigger();
  // Unlike an undo that went through, one that was stopped leaves its run open: the next undo
  // takes up the two pages not reached and does not count a.html again.
  EXPECT_EQ(fake.boxes.back().text, "2 pages put back, 0 left as they are");
  EXPECT_EQ(ReadAll(c), "\t\t<b>\n");
  EXPECT_EQ(ReadAll(d), "   <i>\n");
}

TEST_F(UndoTest, KeepOriginalsForUndoIsOnFirstAndRememberedAndOffKeepsNothing) {
  EXPECT_EQ(window->KeepOriginals1->text(), "Keep Originals for Undo");
  EXPECT_TRUE(window->KeepOriginals1->isCheckable());
  EXPECT_TRUE(window->KeepOriginals1->isChecked());
  // The choice starts as on, so three triggers give off, on and off. The last round leaves it off,
  // which the run below needs.
  for (const bool on : {false, true, false}) {
    window->KeepOriginals1->trigger();
    EXPECT_EQ(window->KeepOriginals1->isChecked(), on);
    window = std::make_unique<TMain>(fake);  // the next start
    EXPECT_EQ(window->KeepOriginals1->isChecked(), on);
  }
  // The window made in the last round was not shown and its list is empty, so it is brought to the
  // state SetUp would give before it is clicked.
  window->show();
  QCoreApplication::processEvents();
  AddByDialog({a});
  QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
  EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");
  // The run did rewrite the file, yet the store holds nothing for it. The answer differs from "No
  // run left to undo", which follows a run that was kept and then undone.
  EXPECT_EQ(Undo(), "No run has been kept yet");
  EXPECT_EQ(ReadAll(a), "<p>\r\nx\r\n");
}

}  // namespace
}  // namespace quillet::test
