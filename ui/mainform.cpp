#include "ui/mainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <system_error>
#include <thread>

#include "ui/windowsapi.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "engine/walk.h"
#include "ui/aboutform.h"
#include "ui/application.h"
#include "ui/art.h"
#include "ui/filelistview.h"
#include "ui/fonts.h"
#include "ui/maker.h"
#include "ui/platform.h"
#include "ui/startup.h"

namespace quillet {

TMain::TMain(Platform& platform, QWidget* parent)
    : QMainWindow(parent), platform_(platform), model_(), commands_(model_, platform) {
  setObjectName(QStringLiteral("Main"));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  setWindowIcon(AppIcon());
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setFont(WindowFont());
  CreateParams();
  BuildLayout();
  BuildMenus();
  Wire();
  ReadSettings();
  resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
  ListBox1->setFocus();
}

TMain::~TMain() {
  // The view goes before the model it shows.
  delete ListBox1;
  ListBox1 = nullptr;
}

void TMain::BuildLayout() {
  auto* client = new QWidget(this);
  // The client area never gets smaller than its design size; the window
  // frame and the menu bar come on top of it.
  client->setMinimumSize(kClientWidth, kClientHeight);
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  ListBox1 = new FileListView(model_, client);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setFont(ListFont());
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  ListBox1->setAccessibleName(QStringLiteral("File list"));
  column->addWidget(ListBox1, 1);

  Panel3 = new QWidget(client);
  Panel3->setObjectName(QStringLiteral("Panel3"));
  Panel3->setFixedHeight(26);
  column->addWidget(Panel3);

  Panel1 = new QWidget(client);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(19);
  auto* strip = new QHBoxLayout(Panel1);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);
  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);
  // It follows the file in hand; the status beside it counts the files.
  ProgressBar1->setAccessibleName(QStringLiteral("Progress of the file in hand"));
  ProgressBar1->setToolTip(QStringLiteral("Progress of the file in hand; the status counts the files"));
  strip->addWidget(ProgressBar1, 1);
  Panel2 = new QLabel(QStringLiteral("Ready"), Panel1);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  // A fixed size also keeps each new caption from asking for a new layout.
  Panel2->setFixedSize(kStatusWidth, 19);
  Panel2->setAlignment(Qt::AlignCenter);
  Panel2->setFont(StatusFont());
  Panel2->setTextFormat(Qt::PlainText);  // set for every file: spare it the guess
  Panel2->setAccessibleName(QStringLiteral("Status: Ready"));
  strip->addWidget(Panel2);
  column->addWidget(Panel1);

  auto makeButton = [this](const char* name, int left, int width) {
    auto* button = new QToolButton(Panel3);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 2, width, 22);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(false);
    return button;
  };
  SpeedButton1 = makeButton("SpeedButton1", 0, 25);
  SpeedButton1->setIcon(QIcon(PlusGlyph()));
  SpeedButton1->setIconSize(QSize(14, 14));
  SpeedButton1->setFont(GlyphButtonFont());
  SpeedButton1->setAccessibleName(QStringLiteral("Add"));
  SpeedButton3 = makeButton("SpeedButton3", 60, 80);
  SpeedButton3->setText(QStringLiteral("Compress All"));
  SpeedButton3->setAccessibleName(SpeedButton3->text());
  SpeedButton2 = makeButton("SpeedButton2", 30, 25);
  SpeedButton2->setIcon(QIcon(MinusGlyph()));
  SpeedButton2->setIconSize(QSize(14, 14));
  SpeedButton2->setFont(GlyphButtonFont());
  SpeedButton2->setAccessibleName(QStringLiteral("Delete"));

  setCentralWidget(client);
}

void TMain::BuildMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));  // Alt+H
  Help1->setObjectName(QStringLiteral("Help1"));
  VersionHistory1 = Help1->addAction(QStringLiteral("Version History"));
  VersionHistory1->setObjectName(QStringLiteral("VersionHistory1"));
  About1 = Help1->addAction(QStringLiteral("About..."));
  About1->setObjectName(QStringLiteral("About1"));
  About1->setShortcut(QKeySequence(Qt::Key_F1));

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  Files1 = PopupMenu1->addAction(QStringLiteral("Add File(s)..."));
  Files1->setObjectName(QStringLiteral("Files1"));
  Files1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  AddFolder1 = PopupMenu1->addAction(QStringLiteral("Add Folder..."));
  AddFolder1->setObjectName(QStringLiteral("AddFolder1"));
  AddFolder1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  // "Del" is shown beside the item but not bound: the list's own key
  // handler runs the command, a bound key would run it a second time.
  Deleteselected1 = PopupMenu2->addAction(QStringLiteral("Delete Selected...\tDel"));
  Deleteselected1->setObjectName(QStringLiteral("Deleteselected1"));
  Deleteall1 = PopupMenu2->addAction(QStringLiteral("Delete All..."));
  Deleteall1->setObjectName(QStringLiteral("Deleteall1"));

  PopupMenu3 = new QMenu(this);
  PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
  Loadfilelist1 = PopupMenu3->addAction(QStringLiteral("Load filename list..."));
  Loadfilelist1->setObjectName(QStringLiteral("Loadfilelist1"));
  Savefilelistas1 = PopupMenu3->addAction(QStringLiteral("Save filename list as..."));
  Savefilelistas1->setObjectName(QStringLiteral("Savefilelistas1"));
  UndoLastRun1 = PopupMenu3->addAction(QStringLiteral("Undo Last Run"));
  UndoLastRun1->setObjectName(QStringLiteral("UndoLastRun1"));
  UndoLastRun1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  KeepOriginals1 = PopupMenu3->addAction(QStringLiteral("Keep Originals for Undo"));
  KeepOriginals1->setObjectName(QStringLiteral("KeepOriginals1"));
  KeepOriginals1->setCheckable(true);
  KeepPreformatted1 = PopupMenu3->addAction(QStringLiteral("Keep Preformatted Text"));
  KeepPreformatted1->setObjectName(QStringLiteral("KeepPreformatted1"));
  KeepPreformatted1->setCheckable(true);
  PopupMenu3->insertAction(Loadfilelist1, AddFolder1);
  Loadfilelist1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  Savefilelistas1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  // The pop-up menus belong to no control: their keys live on the window.
  addActions({Files1, AddFolder1, Loadfilelist1, Savefilelistas1, UndoLastRun1});

  CompressKey = new QAction(this);
  CompressKey->setObjectName(QStringLiteral("CompressKey"));
  CompressKey->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Enter), QKeySequence(Qt::CTRL | Qt::Key_Return)});
  addAction(CompressKey);
  HelpKey = new QAction(this);
  HelpKey->setObjectName(QStringLiteral("HelpKey"));
  HelpKey->setShortcut(QKeySequence(Qt::Key_F10));
  addAction(HelpKey);
}

void TMain::Wire() {
  auto on = [this](auto* sender, auto signal, void (TMain::*handler)()) {
    connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  on(SpeedButton1, &QToolButton::clicked, &TMain::SpeedButton1Click);
  on(SpeedButton2, &QToolButton::clicked, &TMain::SpeedButton2Click);
  on(SpeedButton3, &QToolButton::clicked, &TMain::SpeedButton3Click);
  on(About1, &QAction::triggered, &TMain::About1Click);
  on(Files1, &QAction::triggered, &TMain::Files1Click);
  on(AddFolder1, &QAction::triggered, &TMain::AddFolder1Click);
  connect(&adder_, &FolderAdder::Found, this,
          [this](const QList<QByteArray>& names) { Guarded([&] { AddFound(names); }); });
  connect(&adder_, &FolderAdder::Finished, this,
          [this](const QList<DropFailure>& failures) { Guarded([&] { AddingEnded(failures); }); });
  on(Deleteselected1, &QAction::triggered, &TMain::Deleteselected1Click);
  on(Deleteall1, &QAction::triggered, &TMain::Deleteall1Click);
  on(VersionHistory1, &QAction::triggered, &TMain::VersionHistory1Click);
  on(Loadfilelist1, &QAction::triggered, &TMain::Loadfilelist1Click);
  on(Savefilelistas1, &QAction::triggered, &TMain::Savefilelistas1Click);
  on(KeepPreformatted1, &QAction::triggered, &TMain::KeepPreformatted1Click);
  on(KeepOriginals1, &QAction::triggered, &TMain::KeepOriginals1Click);
  on(UndoLastRun1, &QAction::triggered, &TMain::UndoLastRun1Click);
  connect(ListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    Guarded([&] { platform_.PopupMenu(*PopupMenu3, ListBox1->viewport()->mapToGlobal(pos)); });
  });
  connect(&model_, &FileListModel::SpeedButton2EnabledChanged, SpeedButton2, &QWidget::setEnabled);
  connect(CompressKey, &QAction::triggered, this, [this] {
    if (!running_) SpeedButton3->click();  // a disabled button ignores it
  });
  connect(HelpKey, &QAction::triggered, this, [this] { MainMenu1->setActiveAction(Help1->menuAction()); });
  // During a run the button is Stop, whatever the list holds.
  connect(&model_, &FileListModel::SpeedButton3EnabledChanged, SpeedButton3,
          [this](bool enabled) {
            SpeedButton3->setEnabled(running_ ? !stopAsked_ : enabled && !Adding() && !undoing_);
          });
  SpeedButton2->setEnabled(model_.SpeedButton2Enabled());
  SpeedButton3->setEnabled(model_.SpeedButton3Enabled());
  stopKey_ = new QAction(this);
  stopKey_->setObjectName(QStringLiteral("StopKey"));
  stopKey_->setShortcut(QKeySequence(Qt::Key_Escape));
  stopKey_->setShortcutContext(Qt::WindowShortcut);
  stopKey_->setEnabled(false);
  addAction(stopKey_);
  connect(stopKey_, &QAction::triggered, this, [this] {
    if (running_)
      SpeedButton3->click();
    else
      adder_.Cancel();
  });
  SpeedButton1->setToolTip(QStringLiteral("Add File(s)... (%1)").arg(KeyText(Files1)));
  SpeedButton2->setToolTip(QStringLiteral("Delete Selected... (Del), Delete All..."));
  ShowRunState();
  ListBox1->installEventFilter(this);
  ListBox1->viewport()->installEventFilter(this);
}

namespace {

constexpr char kKeepPreformattedKey[] = "KeepPreformattedText";
constexpr char kKeepOriginalsKey[] = "KeepOriginalsForUndo";

}  // namespace

void TMain::ReadSettings() {
  KeepPreformatted1->setChecked(QSettings().value(QLatin1String(kKeepPreformattedKey), false).toBool());
  KeepOriginals1->setChecked(QSettings().value(QLatin1String(kKeepOriginalsKey), true).toBool());
}

// ---- The window's own commands.

void TMain::KeepPreformatted1Click() {
  QSettings().setValue(QLatin1String(kKeepPreformattedKey), KeepPreformatted1->isChecked());
}

void TMain::KeepOriginals1Click() {
  QSettings().setValue(QLatin1String(kKeepOriginalsKey), KeepOriginals1->isChecked());
}

void TMain::UndoLastRun1Click() {
  if (running_ || undoing_) return;
  if (platform_.MessageBox(QStringLiteral("Put back every page the last run rewrote, where it is still as the "
                                          "run left it?"),
                           QStringLiteral("Undo Last Run"), MessageButtons::YesNo,
                           MessageIcon::Question) != MessageAnswer::Yes)
    return;
  const UndoResult result = UndoAside();
  ShowStatus(QStringLiteral("Ready"));
  QString text = QString::fromLocal8Bit(UndoReportText(result));
  text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
  platform_.MessageBox(text, QStringLiteral("Undo Report"), MessageButtons::Ok, MessageIcon::None);
  // A close asked for during the undo happens once the report is closed.
  if (closeRequested_) {
    closeRequested_ = false;
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  }
}

namespace {

// How far the undo is, as its thread leaves it for the window's.
class SharedUndoProgress final : public UndoProgress {
 public:
  SharedUndoProgress(const std::atomic<bool>& stop, const std::function<void(std::int64_t, std::int64_t)>& hook)
      : stop_(stop), hook_(hook) {}
  std::int64_t Done() const { return done_.load(std::memory_order_relaxed); }
  std::int64_t Total() const { return total_.load(std::memory_order_relaxed); }

  bool Next(std::int64_t done, std::int64_t total) override {
    total_.store(total, std::memory_order_relaxed);
    done_.store(done, std::memory_order_relaxed);
    if (hook_) hook_(done, total);
    return stop_.load();
  }

 private:
  const std::atomic<bool>& stop_;
  const std::function<void(std::int64_t, std::int64_t)>& hook_;
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
};

}  // namespace

UndoResult TMain::UndoAside() {
  // The pages are put back on a thread of their own: the window paints,
  // shows how far the undo is and takes a close, which ends the undo after
  // the page in hand; what would start other work waits.
  undoing_ = true;
  undoStop_ = false;
  ShowRunState();
  ShowStatus(QStringLiteral("Undoing\u2026"));
  SharedUndoProgress progress(undoStop_, beforeUndoPage);
  UndoResult result;
  QEventLoop loop;
  std::thread worker;
  try {
    worker = std::thread([&] {
      result = UndoRun({}, {}, &progress);
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    result = UndoRun({}, {}, &progress);  // no thread to be had: on this one
  }
  if (worker.joinable()) {
    auto follow = [&] {
      const std::int64_t total = progress.Total();
      if (total <= 0) return;
      const std::int64_t done = std::min(progress.Done(), total);
      ShowStatus(QStringLiteral("Undoing\u2026 %1/%2").arg(std::min(done + 1, total)).arg(total));
      const int scale = static_cast<int>(total / INT_MAX + 1);
      ProgressBar1->setRange(0, static_cast<int>(total / scale));
      ProgressBar1->setValue(static_cast<int>(done / scale));
    };
    QTimer tick;
    tick.setInterval(kAsideTickMs);
    connect(&tick, &QTimer::timeout, this, follow);
    tick.start();
    loop.exec();
    worker.join();
  }
  ProgressBar1->setRange(0, progressMax_);
  ResetProgress();
  undoing_ = false;
  ShowRunState();
  return result;
}

void TMain::FormResize() {
  // The outer width, frame included, decides; the client width does not.
  const bool wide = frameGeometry().width() > kWideTitleWidth;
  setWindowTitle(wide ? QStringLiteral("%1 - %2").arg(QString::fromLatin1(kAppTitle),
                                                     QString::fromLatin1(kWebHost))
                      : QString::fromLatin1(kAppTitle));
}

void TMain::SpeedButton1Click() { platform_.PopupMenu(*PopupMenu1, QCursor::pos()); }

void TMain::SpeedButton2Click() { platform_.PopupMenu(*PopupMenu2, QCursor::pos()); }

void TMain::ShowListMenu() {
  // From the keyboard: under the current entry, or at the list's corner.
  const QRect row = ListBox1->visualRect(ListBox1->currentIndex());
  const QPoint at = ListBox1->viewport()->rect().intersects(row) ? row.bottomLeft() : QPoint(0, 0);
  platform_.PopupMenu(*PopupMenu3, ListBox1->viewport()->mapToGlobal(at));
}

void TMain::ListBox1MouseMove() {
  if (model_.IsPlaceholderState()) return;
  const int current = model_.ItemIndex();
  if (current < 0) return;
  ListBox1->setToolTip(EntryHint(model_.At(current)));
}

QString TMain::EntryHint(const QByteArray& entry) {
  // The file's name first: a path wider than the screen still shows it.
  const QString path = QString::fromLocal8Bit(entry);
  qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
  slash = std::max(slash, path.lastIndexOf(QLatin1Char('\\')));
#endif
  if (slash < 0 || slash + 1 == path.size()) return path;
  return path.mid(slash + 1) + QStringLiteral("\nin ") + path.left(slash + 1);
}

void TMain::ListBox1DblClick() {
  if (model_.IsPlaceholderState()) return;
  const int current = model_.ItemIndex();
  if (current < 0) return;
  platform_.StartEditor(model_.At(current));
}

void TMain::VersionHistory1Click() { platform_.StartEditor(VersionHistoryFile(ProgramFolder())); }

void TMain::About1Click() {
  platform_.Beep();
  auto* about = new TAbout(platform_, this);  // frees itself when closed
  about->exec();
}

// ---- The file list's commands.

void TMain::FormShow() { commands_.FormShow(); }
void TMain::Files1Click() { commands_.Files1Click(); }
void TMain::Deleteselected1Click() { commands_.Deleteselected1Click(); }
void TMain::Deleteall1Click() { commands_.Deleteall1Click(); }
bool TMain::ListBox1KeyDown(int key, Qt::KeyboardModifiers modifiers) {
  return commands_.ListBox1KeyDown(key, modifiers);
}
void TMain::Loadfilelist1Click() { commands_.Loadfilelist1Click(); }
void TMain::Savefilelistas1Click() { commands_.Savefilelistas1Click(); }
void TMain::WMDropFiles(const QList<DroppedName>& names) {
  // A folder gives its pages, found off this thread; names dropped while
  // they come wait their turn, so the list keeps the order of the drops.
  const bool folder = std::any_of(names.begin(), names.end(), [](const DroppedName& name) {
    return name.path && walk::IsFolder(Bytes(name.path->constData(), static_cast<std::size_t>(name.path->size())));
  });
  if (folder || Adding())
    StartAdding(names);
  else
    commands_.WMDropFiles(names);
}

void TMain::AddFolder1Click() {
  if (const std::optional<QByteArray> folder = commands_.ChooseFolder()) StartAdding({DroppedName(*folder)});
}

void TMain::StartAdding(const QList<DroppedName>& names) {
  if (!Adding()) {
    added_ = 0;
    addingFailure_.clear();
  }
  adder_.Start(names);
  ShowAdding();
  ShowRunState();
}

void TMain::AddFound(const QList<QByteArray>& names) {
  const int before = model_.IsPlaceholderState() ? 0 : model_.Count();
  try {
    commands_.AddNames(names);
  } catch (const std::exception& error) {
    // The rest would not fit either.
    if (addingFailure_.isEmpty()) addingFailure_ = QString::fromUtf8(error.what());
    adder_.Cancel();
  }
  added_ += model_.Count() - before;
  ShowAdding();
}

void TMain::ShowAdding() {
  if (running_) return;  // the status is the run's
  ShowStatus(QStringLiteral("Adding\u2026 %1 pages").arg(added_));
}

void TMain::AddingEnded(QList<DropFailure> failures) {
  if (!running_) ShowStatus(QStringLiteral("Ready"));
  ShowRunState();
  if (!addingFailure_.isEmpty()) failures.append({QStringLiteral("the rest of the pages"), addingFailure_});
  // One box for everything the adding could not take.
  if (!failures.isEmpty())
    platform_.MessageBox(DropErrorText(failures), QString::fromLatin1(kDropErrorCaption), MessageButtons::Ok,
                         MessageIcon::None);
}

QList<DroppedName> TMain::DroppedNames(const QMimeData& data) {
  QList<DroppedName> names;
  for (const QUrl& url : data.urls()) {
    const QString host = url.host();
#ifdef Q_OS_WIN
    // Any other host is a network share (\\host\share\...), which the shell
    // drops as such: its files are opened like those on a drive.
    const bool local = url.isLocalFile();
#else
    const bool local = url.isLocalFile() && (host.isEmpty() || host == QLatin1String("localhost"));
#endif
    if (!local) {
      names.append(DroppedName::Refused(url.toDisplayString(), QStringLiteral("not a local file")));
      continue;
    }
#ifdef Q_OS_WIN
    QUrl file = url;
    if (host == QLatin1String("localhost")) file.setHost(QString());
    const QByteArray path = QFile::encodeName(QDir::toNativeSeparators(file.toLocalFile()));
#else
    // Straight from the URL's escapes to bytes: a name that is not UTF-8
    // keeps every byte.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
#endif
    if (path.isEmpty())
      names.append(DroppedName::Refused(url.toDisplayString(), QStringLiteral("no file name")));
    else
      names.append(path);
  }
  return names;
}

// ---- "Compress All".

// The run's state on the window, set up and taken down around RunBatch.
class TMain::RunScope {
 public:
  explicit RunScope(TMain& window) : window_(window) {
    window_.running_ = true;
    window_.stopAsked_ = false;
    window_.inputHeld_ = false;
    window_.current_ = -1;
    window_.stoppedLine_.clear();
    window_.skipped_.Clear();
    window_.worked_.clear();
    window_.entriesSeen_ = 0;
    window_.bytesTotal_ = 0;
    window_.bytesDone_ = 0;
    window_.measured_ = 0;
    window_.measuredFiles_.clear();
    window_.runOptions_.keepPreformatted = window_.KeepPreformatted1->isChecked();
    // Made before the first page: a store that cannot be used leaves every
    // page as it is, each named in the report.
    if (window_.KeepOriginals1->isChecked()) window_.runStore_ = std::make_unique<RunStore>();
    window_.runOptions_.keep = window_.runStore_.get();
    window_.shownCurrent_ = window_.ListBox1->currentIndex();
    window_.ShowRunState();
  }
  ~RunScope() {
    window_.runOptions_.keep = nullptr;
    window_.runStore_.reset();
    window_.running_ = false;
    window_.ShowRunState();
    // A close asked for during the run happens once the report is closed.
    if (window_.closeRequested_) {
      window_.closeRequested_ = false;
      QMetaObject::invokeMethod(&window_, [w = &window_] { w->close(); }, Qt::QueuedConnection);
    }
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  TMain& window_;
};

void TMain::SpeedButton3Click() {
  // One run at a time: during a run the button is Stop.
  if (running_) {
    Stop();
    return;
  }
  if (Adding() || undoing_) return;  // the list is not whole yet, or pages are being put back
  if (platform_.MessageBox(QString::fromLatin1(kConfirmText), QString::fromLatin1(kConfirmCaption),
                           MessageButtons::YesNo, MessageIcon::Question) != MessageAnswer::Yes)
    return;
  RunScope scope(*this);
  lastPaint_.invalidate();  // the first file shows at once
  listFollowed_.invalidate();
  RunBatch(*this);
}

void TMain::Stop() {
  if (!running_ || stopAsked_) return;
  stopAsked_ = true;
  // Said at once: the file in hand, however big, is finished first.
  ShowStatus(QStringLiteral("Stopping\u2026"));
  ShowRunState();
}

QString TMain::KeyText(const QAction* action) {
  return action->shortcut().toString(QKeySequence::NativeText);
}

void TMain::ShowRunState() {
  ListBox1->setAutoScroll(!running_);
  if (!running_) ListBox1->scrollTo(ListBox1->currentIndex());
  const bool stopping = running_ && stopAsked_;
  SpeedButton3->setText(stopping   ? QStringLiteral("Stopping\u2026")
                        : running_ ? QStringLiteral("Stop")
                                   : QStringLiteral("Compress All"));
  SpeedButton3->setAccessibleName(SpeedButton3->text());
  SpeedButton3->setToolTip(running_ ? QStringLiteral("Stop after this file (%1)").arg(KeyText(stopKey_))
                            : Adding() ? QStringLiteral("Waits for the pages being added (%1 ends that)").arg(KeyText(stopKey_))
                                       : QStringLiteral("Compress All (%1)").arg(KeyText(CompressKey)));
  SpeedButton3->setEnabled(running_ ? !stopping : model_.SpeedButton3Enabled() && !Adding() && !undoing_);
  stopKey_->setEnabled((running_ && !stopping) || (!running_ && Adding()));
  UndoLastRun1->setEnabled(!running_ && !Adding() && !undoing_);
  // Pages added while others are put back would wait for nothing: they wait.
  SpeedButton1->setEnabled(!undoing_);
  Files1->setEnabled(!undoing_);
  AddFolder1->setEnabled(!undoing_);
  if (!running_) ProgressBar1->setTextVisible(false);
}

void TMain::TakeHeldInput() {
  if (!inputHeld_) return;
  inputHeld_ = false;
  QCoreApplication::processEvents();
}

bool TMain::StopRequested() {
  // Input that came as a big file was finished is taken now, between files:
  // a Stop pressed then ends the run after that file, not after the next.
  TakeHeldInput();
  if (!stopAsked_) return false;
  stoppedLine_ = StoppedLine(current_ + 1, EntryCount());
  return true;
}

std::int64_t TMain::EntryCount() { return model_.Count(); }

const Bytes& TMain::EntryText(std::int64_t index) {
  // Entries deleted during a run: never read past the end.
  if (index < 0 || index >= model_.Count()) {
    entryText_.clear();
  } else {
    const QByteArray& entry = model_.At(static_cast<int>(index));
    entryText_.assign(entry.constData(), static_cast<std::size_t>(entry.size()));
  }
  return entryText_;
}

void TMain::MakeCurrent(std::int64_t index) {
  current_ = index;
  if (index < 0 || index >= model_.Count()) return;
  // The list's own reaction to a new current entry (both rows repainted,
  // accessibility, an editor looked for) costs more than a small file: the
  // entry is current at once, the list is told when it is next painted.
  const QSignalBlocker quiet(model_.SelectionModel());
  model_.SetItemIndex(static_cast<int>(index));
}

void TMain::FollowCurrent() {
  const QModelIndex current = ListBox1->currentIndex();
  if (current == shownCurrent_) return;
  ListBox1->update(shownCurrent_);
  ListBox1->update(current);
  shownCurrent_ = current;
}

void TMain::SetStatus(const std::string& caption) {
  QString text = QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
  if (running_) {
    entriesSeen_ = std::max(entriesSeen_, EntryCount());
    // The run's place, then the share of its bytes done: over many small
    // files the bar, which follows the file in hand, says little.
    if (caption != "Ready") text += BytesDoneText();
  }
  ShowStatus(text);
}

namespace {

struct Measured {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;  // volume, file number
  ByteCount size = 0;
};

// A listed file's size, and who it is: a display only, so the path is
// looked at, its content never opened.
std::optional<Measured> Measure(const QByteArray& path) {
#ifdef Q_OS_WIN
  // Windows tells who a file is only through a handle. One that may only
  // read attributes stands in no other program's way, whatever it shares.
  const std::wstring name = QFile::decodeName(path).toStdWString();
  const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return Measured{std::make_pair(static_cast<std::uint64_t>(info.dwVolumeSerialNumber),
                                 (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow),
                  static_cast<ByteCount>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow)};
#else
  struct stat st {};
  if (stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Measured{std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)),
                  static_cast<ByteCount>(st.st_size)};
#endif
}

}  // namespace

QString TMain::BytesDoneText() {
  const std::int64_t count = EntryCount();
  for (int k = 0; k < kMeasuredPerPass && measured_ < count; ++k, ++measured_) {
    const auto measured = Measure(model_.At(static_cast<int>(measured_)));
    if (measured && (!measured->identity || measuredFiles_.insert(*measured->identity).second))
      bytesTotal_ += measured->size;
  }
  // Until every entry is measured the share would only mislead.
  if (measured_ < count || bytesTotal_ <= 0) return {};
  return QStringLiteral(" \u00b7 %1%").arg(std::min<ByteCount>(100, bytesDone_ * 100 / bytesTotal_));
}

void TMain::ShowStatus(const QString& text) {
  // The status grows to show its whole text, and is back to its width when
  // ready. A text is measured only when longer than any before: it comes
  // for every file.
  if (text == QLatin1String("Ready")) {
    if (Panel2->width() != kStatusWidth) Panel2->setFixedWidth(kStatusWidth);
    statusFitted_ = 0;
  } else if (text.size() > statusFitted_) {
    statusFitted_ = text.size();
    // A digit's room to spare: a text as long may be a little wider.
    const QFontMetrics metrics = Panel2->fontMetrics();
    const int needed = metrics.horizontalAdvance(text) + metrics.horizontalAdvance(QLatin1Char('0')) + 8;
    if (needed > Panel2->width()) Panel2->setFixedWidth(needed);
  }
  Panel2->setText(text);
  // A label's name is what a screen reader says of it: the text, named.
  Panel2->setAccessibleName(QStringLiteral("Status: ") + text);
}

void TMain::RunEnded(const BatchTotals& totals) {
  if (runStore_) runStore_->Finish();
  // Entries the run counted on but found deleted end it as a Stop would.
  if (!totals.stopped && totals.passes < entriesSeen_)
    stoppedLine_ = StoppedLine(totals.passes, entriesSeen_);
}

void TMain::ProcessMessages() {
  // Every pending event is handled for every file, but small files pass by
  // the thousand a second: painting the window for each would cost far more
  // than compressing them. So it is painted 25 times a second.
  const bool paintNow = !lastPaint_.isValid() || lastPaint_.elapsed() >= kPaintIntervalMs;
  if (paintNow) {
    lastPaint_.start();
    // The list follows the current entry a few times a second: scrolling it
    // for every file, or repainting all its rows at every paint, would cost
    // more than the files.
    if (!listFollowed_.isValid() || listFollowed_.elapsed() >= kListFollowMs) {
      listFollowed_.start();
      ListBox1->scrollTo(ListBox1->currentIndex());
    }
    FollowCurrent();
    DeliverHeldPaint();
  }
  const bool wasHolding = holdPaints_;
  holdPaints_ = !paintNow;
  QCoreApplication::processEvents();
  holdPaints_ = wasHolding;
}

void TMain::DeliverHeldPaint() {
  if (!paintHeld_) return;
  paintHeld_ = false;
  // Qt posts no further paint request while the held one is outstanding.
  QEvent request(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(this, &request);
}

bool TMain::event(QEvent* event) {
  // A paint request that comes while files are passing fast is held until the
  // next paint is due, unless a box or menu is up, which must look right.
  if (event->type() == QEvent::UpdateRequest && holdPaints_ &&
      QApplication::activeModalWidget() == nullptr && QApplication::activePopupWidget() == nullptr) {
    paintHeld_ = true;
    return true;
  }
  return QMainWindow::event(event);
}

// One entry's pass: the page its first measure opened, worked and measured
// again through the same handles. A pass whose entry went away meanwhile is
// never compressed, and the page closes with the pass. A file this run has
// worked already, under this name or another, counts 0 before and after.
class TMain::Pass final : public BatchEntry {
 public:
  Pass(TMain& window, const Bytes& path) : window_(window), path_(path), page_(path) {
    const ByteCount size = page_.Size();  // opens the file: its identity follows
    identity_ = Identity(page_);
    twice_ = identity_ && window_.worked_.count(*identity_) != 0;
    before_ = twice_ ? 0 : size;
  }
  ByteCount SizeBefore() override { return before_; }
  void Compress(const Bytes&) override {
    if (twice_) return;
    if (identity_) window_.worked_.insert(*identity_);
    window_.Work(page_, path_, window_.running_ && before_ >= kAsideBytes ? before_ : -1);
    window_.bytesDone_ += before_;
    // A later entry meets the file that took the page's place.
    if (const std::optional<FileIdentity> now = Identity(page_)) window_.worked_.insert(*now);
  }
  ByteCount SizeAfter(const Bytes&) override { return twice_ ? 0 : page_.SizeAfter(); }

 private:
  static std::optional<FileIdentity> Identity(const Page& page) {
    std::uint64_t dev = 0, ino = 0;
    if (!page.Identity(dev, ino)) return std::nullopt;
    return FileIdentity{dev, ino};
  }

  TMain& window_;
  const Bytes path_;
  Page page_;
  std::optional<FileIdentity> identity_;
  bool twice_ = false;
  ByteCount before_ = 0;
};

std::unique_ptr<BatchEntry> TMain::Open(std::int64_t, const Bytes& text) {
  return std::make_unique<Pass>(*this, text);
}

namespace {

// While a big file is worked the window paints, follows a resize and takes
// Stop (its button, its key) at once; any other input to the window's
// controls is refused, so that nothing changes under the file in hand.
class StopOnlyInput final : public QObject {
 public:
  StopOnlyInput(QWidget* button, QObject* key) : button_(button), key_(key) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Shortcut:
        return watched != key_;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ContextMenu:
        // Widgets only: their window passes input on to them.
        return watched->isWidgetType() && watched != button_;
      default:
        return false;
    }
  }

 private:
  QWidget* const button_;
  QObject* const key_;
};

// A big file's bar as a worker thread leaves it for the window's thread, in
// three equal parts: the reading, the lines (a step each, as for any file)
// and the writing. Each part has as many steps as the file has bytes, so
// that every line has a step of its own.
class SharedProgress final : public ProgressSink {
 public:
  explicit SharedProgress(ByteCount size) : part_(std::max<ByteCount>(size, 1)) {}
  std::int64_t Max() const { return 3 * part_; }
  std::int64_t Position() const { return position_.load(std::memory_order_relaxed); }

  void Read(std::int64_t done, std::int64_t total) override { Publish(0, Share(done, total)); }
  void SetMax(std::int64_t max) override {
    perLine_ = Share(1, max);
    Publish(1, 0);
  }
  void SetPosition(std::int64_t position) override { Publish(1, static_cast<double>(position) * perLine_); }
  void Written(std::int64_t done, std::int64_t total) override { Publish(2, Share(done, total)); }

 private:
  static double Share(std::int64_t done, std::int64_t of) {
    return of > 0 ? static_cast<double>(done) / static_cast<double>(of) : 0;
  }
  void Publish(int part, double share) {
    const auto within = static_cast<std::int64_t>(std::min(share, 1.0) * static_cast<double>(part_));
    position_.store(part * part_ + within, std::memory_order_relaxed);
  }

  const std::int64_t part_;
  double perLine_ = 0;  // of a part
  std::atomic<std::int64_t> position_{0};
};

}  // namespace

CompressResult TMain::CompressAside(Page& page, ByteCount size) {
  // Only the file's work runs on the worker; the list, the bar and every
  // other call of the run stay on this thread. Meanwhile the window paints,
  // follows a resize and takes Stop; other input is refused.
  SharedProgress shared(size);
  CompressResult result;
  QEventLoop loop;
  std::thread worker;
  try {
    worker = std::thread([&] {
      result = page.Compress(shared, false, runOptions_);
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    return page.Compress(Progress(), false, runOptions_);  // no thread to be had: the file as any other
  }
  auto follow = [&] {
    progressPosition_ = static_cast<int>(std::clamp<std::int64_t>(shared.Position() / progressScale_, 0, INT_MAX));
    ShowProgress();
  };
  SetMax(shared.Max());
  follow();
  QTimer tick;
  tick.setInterval(kAsideTickMs);
  connect(&tick, &QTimer::timeout, this, follow);
  tick.start();
  DeliverHeldPaint();
  const bool wasHolding = holdPaints_;
  holdPaints_ = false;
  StopOnlyInput stopOnly(SpeedButton3, stopKey_);
  qApp->installEventFilter(&stopOnly);
  loop.exec();
  qApp->removeEventFilter(&stopOnly);
  inputHeld_ = true;
  holdPaints_ = wasHolding;
  worker.join();
  follow();
  return result;
}

void TMain::CompressAndSave(const Bytes& path) {
  Page page(path);
  Work(page, path, -1);
}

void TMain::Work(Page& page, const Bytes& name, ByteCount asideSize) {
  const CompressResult result =
      asideSize >= 0 ? CompressAside(page, asideSize) : page.Compress(Progress(), false, runOptions_);
  ShowProgress();  // the bar stands at the file's last position
  if (!Compressed(result.outcome))
    skipped_.Add(QByteArray(name.data(), static_cast<qsizetype>(name.size())), result.outcome);
}

void TMain::CreateParams() {
  // Files dropped anywhere on the window: no child takes drops itself, so
  // Qt hands them up to the window.
  setAcceptDrops(true);
}

void TMain::ResetProgress() {
  progressPosition_ = 0;
  ProgressBar1->setValue(0);
}

void TMain::ShowReport(const std::string& text) {
  // The same after the last file, while the button is still Stop: a click
  // or Escape held since then must not start a run or close the report.
  TakeHeldInput();
  ListBox1->scrollTo(ListBox1->currentIndex());
  FollowCurrent();
  DeliverHeldPaint();  // "Ready" and the list as they stand now
  QString report = RunReportText(text, stoppedLine_, skipped_);
  if (runOptions_.keepPreformatted) report.prepend(QStringLiteral("Preformatted text kept.\r"));
  platform_.ReportBox(report, QString::fromLatin1(kReportCaption), skipped_.Notes());
}

void TMain::SetMax(std::int64_t max) {
  max = std::max<std::int64_t>(max, 0);
  progressScale_ = max > INT_MAX ? max / INT_MAX + 1 : 1;
  progressMax_ = static_cast<int>(max / progressScale_);
  progressPosition_ = 0;
  // The bar takes the new maximum with a position (ShowProgress). During a
  // run small files pass by the thousand a second: each tells the bar once,
  // at its end, unless it takes longer.
  if (!running_) progressShown_.invalidate();
}

void TMain::SetPosition(std::int64_t position) {
  progressPosition_ = static_cast<int>(std::clamp<std::int64_t>(position / progressScale_, 0, INT_MAX));
  // This comes for every line: the clock is read every 256 lines only, the
  // bar is told a few dozen times a second at most, and for the last line of
  // each file (see CompressAndSave).
  if (!progressShown_.isValid() || ((position & 0xff) == 0 && progressShown_.elapsed() >= kProgressIntervalMs))
    ShowProgress();
}

void TMain::ShowProgress() {
  progressShown_.start();
  const bool newMax = ProgressBar1->maximum() != progressMax_;
  if (!newMax && ProgressBar1->value() == progressPosition_) return;
  // Both repaint at once; let the next round of events paint the bar instead.
  ProgressBar1->setUpdatesEnabled(false);
  if (newMax) ProgressBar1->setRange(0, progressMax_);
  ProgressBar1->setValue(progressPosition_);
  ProgressBar1->setUpdatesEnabled(true);
}

// ---- Events.

void TMain::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    if (const QScreen* where = screen()) {
      const QRect area = where->availableGeometry();
      move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
  }
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) Guarded([this] { FormShow(); });
}

void TMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  Guarded([this] { FormResize(); });
}

void TMain::closeEvent(QCloseEvent* event) {
  adder_.Cancel();  // what was found stays in the list
  if (undoing_) {
    // The page in hand is finished, the rest left for a later undo.
    undoStop_ = true;
    closeRequested_ = true;
    ProgressBar1->setFormat(QStringLiteral("Closing after this page\u2026"));
    ProgressBar1->setTextVisible(true);
    event->ignore();
    return;
  }
  if (running_) {
    // The run goes on to its report; Stop shortens it.
    closeRequested_ = true;
    ProgressBar1->setFormat(QStringLiteral("Closing after this run\u2026"));
    ProgressBar1->setTextVisible(true);
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

namespace {

// Names are all the window takes: it asks for a copy, never a move, so that
// no source takes the drop as a reason to remove its files.
bool TakeAsCopy(QDropEvent* event) {
  if (!event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction)) {
    event->ignore();
    return false;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

}  // namespace

void TMain::dragEnterEvent(QDragEnterEvent* event) { TakeAsCopy(event); }

void TMain::dragMoveEvent(QDragMoveEvent* event) { TakeAsCopy(event); }

void TMain::dropEvent(QDropEvent* event) {
  if (!TakeAsCopy(event)) return;
  const QList<DroppedName> names = DroppedNames(*event->mimeData());
  // The names are added after the drop is over, so the source is not kept
  // waiting by an "Error" box.
  QTimer::singleShot(0, this, [this, names] { Guarded([&] { WMDropFiles(names); }); });
}

bool TMain::eventFilter(QObject* watched, QEvent* event) {
  if (ListBox1 && watched == ListBox1 && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
      Guarded([this] { ShowListMenu(); });
      return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
      Guarded([this] { ListBox1DblClick(); });
      return true;
    }
    bool handled = false;
    Guarded([&] { handled = ListBox1KeyDown(key->key(), key->modifiers()); });
    return handled;
  }
  if (ListBox1 && watched == ListBox1->viewport()) {
    switch (event->type()) {
      case QEvent::MouseMove:
        Guarded([this] { ListBox1MouseMove(); });
        break;
      case QEvent::MouseButtonDblClick:
        Guarded([this] { ListBox1DblClick(); });
        break;
      case QEvent::ToolTip:
        // The list's hint, whatever row the pointer rests on.
        ShowHint(ListBox1->viewport(), static_cast<QHelpEvent*>(event), ListBox1->toolTip());
        return true;
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace quillet
