// A folder's pages into the list: by the menu and its dialog, by a drop and
// from the command line, the walk off the window's thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>

#include "fakeplatform.h"
#include "filelist/filelistcommands.h"
#include "filelist/folderadder.h"
#include "ui/filelistview.h"
#include "ui/mainform.h"
#include "ui/startup.h"

namespace quillet::test {
namespace {

// Each test gets an empty temporary folder, a fake platform and a shown main window. The window is
// declared last and so destroyed first, while the platform it refers to and the folder still
// exist.
class AddFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Paths are kept as the bytes the file system uses, because the list's entries are byte arrays
    // too and can then be compared without any conversion.
    root = QFile::encodeName(dir.path());
    window = std::make_unique<TMain>(fake);
    window->show();
    QCoreApplication::processEvents();
  }

  QByteArray Path(const QByteArray& relative) const { return root + '/' + relative; }

  // ASSERT works here because the helper returns void, but it leaves only the helper: a failure is
  // recorded and the calling test goes on. Page returns a value and therefore has to use EXPECT.
  void Folder(const QByteArray& relative) const { ASSERT_EQ(mkdir(Path(relative).constData(), 0755), 0); }

  // Returns the full path, so a test can create its pages and write down the expected entries in
  // one go.
  QByteArray Page(const QByteArray& relative) const {
    const QByteArray path = Path(relative);
    QFile file(QFile::decodeName(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.constData();
    file.write("  <p>x</p>\n");
    return path;
  }

  void Link(const QByteArray& target, const QByteArray& relative) const {
    ASSERT_EQ(symlink(target.constData(), Path(relative).constData()), 0);
  }

  // Ten pages in site/, in path order.
  QList<QByteArray> TenPages() const {
    Folder("site");
    QList<QByteArray> pages;
    // The digits 0 to 9 are one character each, so the order of creation is also the byte order of
    // the names.
    for (int i = 0; i < 10; ++i) pages.append(Page("site/p" + QByteArray::number(i) + ".html"));
    return pages;
  }

  // Sends the enter event and then the drop, as a real drag would. The mime data lives on this
  // stack, so the window has to read the names out of it before sendEvent returns, even though it
  // acts on them later.
  void Drop(const QList<QByteArray>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QByteArray& path : paths) urls.append(QUrl::fromLocalFile(QFile::decodeName(path)));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
  }

  // Once it has begun: a drop is taken when the event loop next runs.
  bool WaitForEnd() { return WaitUntil([&] { return !window->Adding(); }); }

  QList<QByteArray> Entries() const { return window->Model().Entries(); }

  QTemporaryDir dir;
  QByteArray root;
  FakePlatform fake;
  std::unique_ptr<TMain> window;
};

TEST_F(AddFolderTest, EachWayInTakesThePagesInPathOrderAsTheWalkOfTheCommandLineDoes) {
  Folder("site");
  Folder("site/a");
  Folder("site/.git");
  Folder("site/empty");
  // Order is by the bytes of the whole path: '.' (0x2E) sorts before '/' (0x2F) and that before
  // '0' (0x30). So site/a.html comes first, then what is inside site/a/, then site/a0.html. A walk
  // listing the files before the folders would put a0.html too early.
  const QList<QByteArray> expected{
      Page("site/a.html"), Page("site/a/b.HTM"),  Page("site/a/c.php"),
      Page("site/a0.html"), Page("site/z.cfm"),
  };
  Page("site/.hidden.html");                 // hidden names are left out
  Page("site/.git/config.html");             // and so are hidden folders
  Page("site/notes.txt");                    // not a page by the built-in filter
  Page("site/a.html.quillet-tmp-Ab12Cd");    // a killed run's leftover
  Link(Path("site/a.html"), "site/link.html");   // links are neither taken
  Link(Path("site/a"), "site/linked");           // nor walked into
  const QByteArray folder = Path("site");

  const struct {
    const char* way;
    std::function<void()> add;
  } ways[] = {
      {"Add Folder... and its dialog",
       [&] {
         fake.dialogAnswers.push_back(QList<QByteArray>{folder});
         window->AddFolder1->trigger();
       }},
      {"a drop", [&] { Drop({folder}); }},
      {"the command line",
       [&] {
         QByteArray program = "quillet", argument = folder;
         char* argv[] = {program.data(), argument.data(), nullptr};
         AddStartupFiles(*window, fake, 2, argv);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    // Every way starts from the same state, the placeholder entry with both buttons off, so that
    // the entries and enabled buttons found afterwards are its own doing.
    window->Model().SetEntries({"No files added"});
    window->Model().SetSpeedButton2Enabled(false);
    window->Model().SetSpeedButton3Enabled(false);
    way.add();
    // Waiting for Adding() to be false would not do, as it is also false before a drop has been
    // taken. The list must have changed as well.
    ASSERT_TRUE(WaitUntil([&] { return Entries() != QList<QByteArray>{"No files added"} && !window->Adding(); }));
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(window->Panel2->text(), "Ready");
    EXPECT_EQ(window->Panel2->width(), kStatusWidth);
    EXPECT_TRUE(window->SpeedButton2->isEnabled());
    EXPECT_TRUE(window->SpeedButton3->isEnabled());
    EXPECT_TRUE(fake.boxes.empty());
  }
  // The record runs over all three ways, so a single entry shows that the drop and the command
  // line opened no dialog.
  EXPECT_EQ(fake.dialogs, QStringList{"FolderDialog1"});
  EXPECT_EQ(window->FolderDialog1().fileName, folder);  // where it opens next time
}

TEST_F(AddFolderTest, TheCommandIsInBothAddingMenusWithItsKey) {
  EXPECT_EQ(window->AddFolder1->text(), "Add Folder...");
  EXPECT_EQ(window->AddFolder1->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  EXPECT_TRUE(window->PopupMenu1->actions().contains(window->AddFolder1));
  EXPECT_TRUE(window->PopupMenu3->actions().contains(window->AddFolder1));

  fake.dialogAnswers.push_back(std::nullopt);  // cancelled: nothing changes
  window->ListBox1->setFocus();
  // The key goes to the list box, which shows that the shortcut works from where the focus usually
  // is and not only through the menu.
  QTest::keyClick(window->ListBox1, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(fake.dialogs, QStringList{"FolderDialog1"});
  EXPECT_EQ(Entries(), QList<QByteArray>{"No files added"});
  EXPECT_FALSE(window->Adding());
}

TEST_F(AddFolderTest, NamesAroundAFolderKeepTheirPlaceAndFailuresShareOneBox) {
  const QList<QByteArray> pages = TenPages();
  const QByteArray before = Page("before.html"), missing = Path("gone.html");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QFile::decodeName(before)), QUrl::fromLocalFile(QFile::decodeName(Path("site"))),
                QUrl(QStringLiteral("http://www.brackwater.example/x.html")),
                QUrl::fromLocalFile(QFile::decodeName(missing))});
  // Called directly rather than through a drop event, so the adding has begun when the call
  // returns and WaitForEnd can follow at once.
  window->WMDropFiles(TMain::DroppedNames(data));
  ASSERT_TRUE(WaitForEnd());
  QList<QByteArray> expected{before};
  expected.append(pages);
  // Twelve entries in all: the page before the folder, its ten pages, and the missing name. The
  // web address leaves no entry and shows up only in the box.
  expected.append(missing);  // not there: a name as any dropped file, the run says why
  EXPECT_EQ(Entries(), expected);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, "Cannot add \"http://www.brackwater.example/x.html\": not a local file.");
  EXPECT_EQ(fake.boxes[0].caption, "Error");
}

TEST_F(AddFolderTest, EscapeEndsTheAddingAndKeepsWhatWasFound) {
  const QList<QByteArray> pages = TenPages();
  // Holding the walk after three pages keeps the half-done state still, so it can be checked
  // without racing the worker.
  window->Adder().HoldAfter(3);
  Drop({Path("site")});
  ASSERT_TRUE(WaitUntil([&] { return Entries().size() == 3; }));
  EXPECT_TRUE(window->Adding());
  EXPECT_EQ(window->Panel2->text(), QStringLiteral("Adding\u2026 3 pages"));
  EXPECT_GT(window->Panel2->width(), kStatusWidth);  // the whole text shows
  EXPECT_EQ(window->Panel2->accessibleName(), QStringLiteral("Status: Adding\u2026 3 pages"));

  // No run while the list is not whole: the button and its key wait.
  EXPECT_FALSE(window->SpeedButton3->isEnabled());
  window->CompressKey->trigger();
  // The click handler is called directly because a disabled button would not deliver a click. The
  // handler must refuse by itself, without a box.
  window->SpeedButton3Click();
  EXPECT_TRUE(fake.boxes.empty());
  EXPECT_FALSE(window->Running());

  window->ListBox1->setFocus();
  QTest::keyClick(window->ListBox1, Qt::Key_Escape);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Entries(), pages.mid(0, 3));
  EXPECT_EQ(window->Panel2->text(), "Ready");
  EXPECT_EQ(window->Panel2->width(), kStatusWidth);
  EXPECT_TRUE(window->SpeedButton3->isEnabled());
  EXPECT_TRUE(fake.boxes.empty());

  // Adding again takes the whole folder.
  window->Adder().HoldAfter(-1);
  Drop({Path("site")});
  // The three pages kept from the ended walk plus all ten again make 13: names already in the list
  // are added once more, not merged.
  ASSERT_TRUE(WaitUntil([&] { return Entries().size() == 13 && !window->Adding(); }));
}

TEST_F(AddFolderTest, ADropDuringTheAddingComesAfterIt) {
  const QList<QByteArray> pages = TenPages();
  const QByteArray late = Page("late.html");
  window->Adder().HoldAfter(4);
  Drop({Path("site")});
  ASSERT_TRUE(WaitUntil([&] { return Entries().size() == 4; }));
  Drop({late});  // a file alone waits its turn behind the folder
  // Gives the second drop its chance to be taken. The count staying at 4 then shows that it is
  // queued, not that it has yet to arrive.
  QCoreApplication::processEvents();
  EXPECT_EQ(Entries().size(), 4);
  window->Adder().HoldAfter(-1);  // the walk goes on
  ASSERT_TRUE(WaitForEnd());
  // The late page comes after all ten, although it was dropped when only four were in the list.
  EXPECT_EQ(Entries(), (QList<QByteArray>(pages) << late));
}

TEST_F(AddFolderTest, ClosingTheWindowEndsTheWalk) {
  TenPages();
  window->Adder().HoldAfter(2);
  Drop({Path("site")});
  ASSERT_TRUE(WaitUntil([&] { return Entries().size() == 2; }));
  // The walk is still held here and is not let go, so closing alone has to end it.
  window->close();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Entries().size(), 2);
  window.reset();  // the worker is gone: no wait on a held walk
}

TEST_F(AddFolderTest, AFolderInAListFileStaysOneEntry) {
  TenPages();
  const QByteArray list = Path("old.list");
  QFile file(QFile::decodeName(list));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The folder's path is one line of the list file, ended by CR LF, and the entry must come out
  // without those two bytes.
  file.write(Path("site") + "\r\n");
  file.close();
  fake.dialogAnswers.push_back(QList<QByteArray>{list});
  window->Loadfilelist1->trigger();
  QCoreApplication::processEvents();
  // No walk may have been started: names from a list file are taken as written, whereas a dropped
  // folder is opened up.
  EXPECT_FALSE(window->Adding());
  EXPECT_EQ(Entries(), QList<QByteArray>{Path("site")});
}

TEST_F(AddFolderTest, AFolderThatCannotBeReadIsNamedInTheBox) {
  // Permission bits do not stop root, so the failure this test needs could not be brought about.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any folder";
  const QList<QByteArray> pages = TenPages();
  Folder("site/shut");
  Page("site/shut/in.html");
  ASSERT_EQ(chmod(Path("site/shut").constData(), 0), 0);
  Drop({Path("site")});
  ASSERT_TRUE(WaitUntil([&] { return !fake.boxes.empty(); }));
  // The rights come back before the checks, since without them the temporary folder could not be
  // emptied when the fixture removes it.
  chmod(Path("site/shut").constData(), 0755);
  EXPECT_EQ(Entries(), pages);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text,
            "Cannot add \"" + QString::fromLocal8Bit(Path("site/shut")) + "\": cannot read folder (Permission denied).");
}

TEST_F(AddFolderTest, PagesComeInBatchesNotOneSignalEach) {
  QList<QByteArray> expected;
  for (const char* folder : {"site", "site/a", "site/b"}) {
    Folder(folder);
    // Counting from 1000 to 1899 keeps every number at four digits, so byte order and number order
    // agree. Three folders of 900 give 2700 pages.
    for (int i = 0; i < 900; ++i) expected.append(Page(QByteArray(folder) + "/p" + QByteArray::number(1000 + i) + ".html"));
  }
  std::sort(expected.begin(), expected.end());  // path order is byte order here: a/ and b/ before p1000.html
  FolderAdder adder;
  QList<QByteArray> got;
  int batches = 0;
  qsizetype largest = 0;
  bool finished = false;
  QList<DropFailure> failures;
  // Connected without a receiver, the lambda runs in the thread that emits. The plain locals it
  // fills are read by the waiting test without a lock, so both signals have to be emitted on the
  // test's own thread.
  QObject::connect(&adder, &FolderAdder::Found, [&](const QList<QByteArray>& names) {
    ++batches;
    largest = std::max(largest, names.size());
    got.append(names);
  });
  QObject::connect(&adder, &FolderAdder::Finished, [&](const QList<DropFailure>& failed) {
    failures = failed;
    finished = true;
  });
  // The refused name goes in beside the folder. It must come back as the one failure, given with
  // Finished, and must not turn up among the pages.
  adder.Start({DroppedName(Path("site")), DroppedName::Refused("ftp://x/y.html", "not a local file")});
  ASSERT_TRUE(WaitUntil([&] { return finished; }));
  EXPECT_EQ(got, expected);
  EXPECT_LE(largest, FolderAdder::kBatchPages);
  // Fewer than 100 signals for 2700 pages means more than 27 pages each on average, while the
  // check above keeps any one batch within its limit.
  EXPECT_LT(batches, 100) << "the list would be told of each page";
  ASSERT_EQ(failures.size(), 1);
  EXPECT_EQ(failures[0].item, "ftp://x/y.html");
  EXPECT_FALSE(adder.Busy());
}

}  // namespace
}  // namespace quillet::test
