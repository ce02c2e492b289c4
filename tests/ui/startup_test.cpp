// Start-up: files named on the command line, and where Version History
// finds versions.txt.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>
#include <memory>
#include <optional>

#include "fakeplatform.h"
#include "ui/mainform.h"
#include "ui/startup.h"

namespace quillet::test {
namespace {

// Turns start-up arguments into local file names, follows those names into the window's list, and
// finds the version history file. StartupNames and VersionHistoryFile are called directly and
// checked against tables, the second on real files in a temporary tree. AddStartupFiles is given a
// TMain already shown on a FakePlatform, which records the message boxes. The window tests let the
// event loop run before they look at the list and the boxes.
TEST(StartupNamesTest, ArgumentsBecomeWhatADropWouldGive) {
  const std::optional<QByteArray> none;
  const struct {
    QByteArray argument;
    // Put before a relative name with a single separator: "x.cfm" in "/" gives "/x.cfm", not
    // "//x.cfm". The join does not resolve "..", so "../up.asp" in "/w/sub" stays
    // "/w/sub/../up.asp". When it is empty, only names that are already full get a path.
    QByteArray workingFolder;
    // Empty where the argument cannot become a full local name, such as a web address.
    std::optional<QByteArray> name;
  } cases[] = {
#ifdef Q_OS_WIN
      // Names as Windows gives them: characters, passed on as UTF-8, with its separators.
      {"C:\\srv\\site\\index.html", "C:\\w", "C:\\srv\\site\\index.html"},
      {"D:/srv/x.html", "C:\\w", "D:\\srv\\x.html"},
      {"page.php", "C:\\w", "C:\\w\\page.php"},
      {"sub\\x.htm", "C:/w", "C:\\w\\sub\\x.htm"},
      {"..\\up.asp", "C:\\w\\sub", "C:\\w\\sub\\..\\up.asp"},
      {"x.cfm", "C:\\", "C:\\x.cfm"},
      {"caf\xC3\xA9 page.html", "C:\\w", "C:\\w\\caf\xC3\xA9 page.html"},
      {"\\\\server\\share\\x.html", "C:\\w", "\\\\server\\share\\x.html"},
      {"file:///C:/tmp/a%20b.html", "C:\\w", "C:\\tmp\\a b.html"},
      {"file:///C:/tmp/caf%C3%A9.html", "C:\\w", "C:\\tmp\\caf\xC3\xA9.html"},
      {"FILE://localhost/C:/tmp/x.html", "C:\\w", "C:\\tmp\\x.html"},
      {"file://server/share/x.html", "C:\\w", "\\\\server\\share\\x.html"},  // a network share
      {"http://www.example.org/index.html", "C:\\w", none},
      {"sftp://host/x.php", "C:\\w", none},
      {"", "C:\\w", none},
      {"page.php", "", none},  // no working folder to make it full
      {"C:\\abs.html", "", "C:\\abs.html"},
#else
      {"/srv/site/index.html", "/w", "/srv/site/index.html"},
      {"page.php", "/w", "/w/page.php"},
      {"./sub/x.htm", "/w", "/w/sub/x.htm"},
      {"x.cfm", "/", "/x.cfm"},
      {"caf\xE9 page.html", "/w", "/w/caf\xE9 page.html"},  // bytes kept, not UTF-8
      {"a:b.html", "/w", "/w/a:b.html"},                    // a colon is no address
      {"../up.asp", "/w/sub", "/w/sub/../up.asp"},
      {"file:///tmp/a%20b.html", "/w", "/tmp/a b.html"},
      {"file:///tmp/caf%E9.html", "/w", "/tmp/caf\xE9.html"},
      {"FILE://localhost/tmp/x.html", "/w", "/tmp/x.html"},
      {"file://otherhost/tmp/x.html", "/w", none},
      {"http://www.example.org/index.html", "/w", none},
      {"sftp://host/x.php", "/w", none},
      {"", "/w", none},
      {"page.php", "", none},  // no working folder to make it full
      {"/abs.html", "", "/abs.html"},
#endif
  };
  for (const auto& c : cases) {
    const QList<DroppedName> names = StartupNames({c.argument}, c.workingFolder);
    // A refused or empty argument still yields an entry, one without a path. The assertion also
    // guards front(), which must not be called on an empty list.
    ASSERT_EQ(names.size(), 1) << c.argument.constData();
    EXPECT_EQ(names.front().path, c.name) << c.argument.constData();
  }
}

// On Windows the names come from the process's own command line, which a
// test cannot set: the run of quillet.exe under Wine starts it with one.
#ifndef Q_OS_WIN
TEST(StartupFilesTest, GoIntoTheListOnceShownWithAnErrorBoxForAnAddress) {
  // Declared before the window, which is built on it, so that it is destroyed after the window.
  FakePlatform fake;
  TMain window(fake);
  window.show();
  // argv takes pointers to writable characters, so the arguments live in byte arrays that last
  // until the test ends.
  QByteArray program = "quillet", first = "/srv/a.html", web = "http://example.org/b.html",
             second = "/srv/b.php";
  // Laid out as main receives it: the program's name first and a null pointer last, which the
  // count of 4 leaves out.
  char* argv[] = {program.data(), first.data(), web.data(), second.data(), nullptr};
  AddStartupFiles(window, fake, 4, argv);
  // The box comes up from the event loop, not necessarily within the call above.
  ASSERT_TRUE(WaitUntil([&] { return !fake.boxes.empty(); }));
  // The address stands between the two files, so refusing it must neither stop the later one nor
  // change the order.
  EXPECT_EQ(window.Model().Entries(), (QList<QByteArray>{"/srv/a.html", "/srv/b.php"}));
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, "Cannot add \"http://example.org/b.html\": not a local file.");
  EXPECT_EQ(fake.boxes[0].caption, "Error");
  EXPECT_TRUE(window.SpeedButton2->isEnabled());
  EXPECT_TRUE(window.SpeedButton3->isEnabled());
  EXPECT_EQ(window.Model().ItemIndex(), 0);
}

#endif

TEST(StartupFilesTest, NoArgumentsLeaveThePlaceholder) {
  FakePlatform fake;
  TMain window(fake);
  window.show();
  QByteArray program = "quillet";
  char* argv[] = {program.data(), nullptr};
  AddStartupFiles(window, fake, 1, argv);
  // Here no box is coming that could be waited for. The second round runs what the first may have
  // posted.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // The placeholder is an entry of the model itself, so an unused list has one entry, not none.
  EXPECT_EQ(window.Model().Entries(), QList<QByteArray>{"No files added"});
  EXPECT_TRUE(fake.boxes.empty());
}

TEST(VersionHistoryFileTest, BesideTheProgramFirstThenTheInstalledDocs) {
  const struct {
    bool beside;
    bool installed;
    // Relative to the temporary prefix, with a leading slash because it is appended to it.
    const char* chosen;
  } cases[] = {
      {true, true, "/bin/versions.txt"},
      {true, false, "/bin/versions.txt"},
      {false, true, "/share/doc/quillet/versions.txt"},
      {false, false, "/bin/versions.txt"},  // the editor is started all the same
  };
  for (const auto& c : cases) {
    // A new tree for each case, so that no file of an earlier row is found.
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QDir root(prefix.path());
    // Both folders exist in each case, which leaves the presence of the file alone to decide.
    ASSERT_TRUE(root.mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("share/doc/quillet")));
    auto touch = [&](const char* name) {
      QFile file(root.filePath(QString::fromLatin1(name)));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    };
    if (c.beside) touch("bin/versions.txt");
    if (c.installed) touch("share/doc/quillet/versions.txt");
    const QByteArray base = QFile::encodeName(prefix.path());
    // The installed path comes out without a detour: "/bin" is replaced by "/share/doc/quillet",
    // not followed by "/..".
    EXPECT_EQ(VersionHistoryFile(base + "/bin"), base + c.chosen)
        << "beside " << c.beside << ", installed " << c.installed;
  }
}

}  // namespace
}  // namespace quillet::test
