#pragma once
// The main window: the file list, the button strip, the status strip, the
// Help menu and the three pop-up menus, with every command wired.
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/batch.h"
#include "engine/runstore.h"
#include "filelist/filelistcommands.h"
#include "filelist/filelistmodel.h"
#include "filelist/folderadder.h"
#include "ui/errorreport.h"
#include "ui/runreport.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QMimeData;
class QProgressBar;
class QToolButton;

namespace quillet {

class FileListView;
class Platform;

inline constexpr int kClientWidth = 228;   // at 96 dpi
inline constexpr int kClientHeight = 289;  // below the menu bar
inline constexpr int kWideTitleWidth = 400;
inline constexpr int kStatusWidth = 70;  // Panel2

class TMain : public QMainWindow, public BatchHost, private ProgressSink {
  Q_OBJECT

 public:
  explicit TMain(Platform& platform, QWidget* parent = nullptr);
  ~TMain() override;

  // The controls, by the names the other parts use.
  FileListView* ListBox1 = nullptr;
  QWidget* Panel1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Panel2 = nullptr;
  QWidget* Panel3 = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QToolButton* SpeedButton2 = nullptr;
  QToolButton* SpeedButton3 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* Help1 = nullptr;
  QAction* VersionHistory1 = nullptr;
  QAction* About1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Files1 = nullptr;
  QAction* AddFolder1 = nullptr;  // in PopupMenu1 and PopupMenu3
  QMenu* PopupMenu2 = nullptr;
  QAction* Deleteselected1 = nullptr;
  QAction* Deleteall1 = nullptr;
  QMenu* PopupMenu3 = nullptr;
  QAction* Loadfilelist1 = nullptr;
  QAction* Savefilelistas1 = nullptr;
  QAction* UndoLastRun1 = nullptr;       // Ctrl+Z: the last run's pages put back
  QAction* KeepOriginals1 = nullptr;     // checkable, on at first; remembered between starts
  QAction* KeepPreformatted1 = nullptr;  // checkable; remembered between starts
  QAction* CompressKey = nullptr;  // Ctrl+Enter: "Compress All"
  QAction* HelpKey = nullptr;      // F10: the Help menu

  FileListModel& Model() { return model_; }
  FileDialog& OpenDialog1() { return commands_.OpenDialog1(); }
  FileDialog& OpenDialog2() { return commands_.OpenDialog2(); }
  FileDialog& SaveDialog1() { return commands_.SaveDialog1(); }
  FileDialog& FolderDialog1() { return commands_.FolderDialog1(); }
  // True while the pages below added folders are being found; "Compress
  // All" waits for the end, Escape ends it early.
  bool Adding() const { return adder_.Busy(); }
  FolderAdder& Adder() { return adder_; }
  // True while "Compress All" runs; SpeedButton3 then reads "Stop", and
  // "Stopping…" (disabled) once Stop is asked.
  bool Running() const { return running_; }
  // Ends the run after the file in hand; its report follows.
  void Stop();
  // True while "Undo Last Run" puts pages back, on a thread of its own.
  bool Undoing() const { return undoing_; }
  // Called on the undo's thread before each page, with the pages done and
  // their number: a test holds the undo there.
  std::function<void(std::int64_t done, std::int64_t total)> beforeUndoPage;

  // The handlers. Each may throw; the wiring runs them inside Guard.
  void ListBox1MouseMove();
  // The list's tooltip for an entry: the file's name, then "in" its folder.
  static QString EntryHint(const QByteArray& entry);
  void SpeedButton1Click();
  void SpeedButton2Click();
  void ShowListMenu();  // Shift+F10: PopupMenu3 at the current entry
  void SpeedButton3Click();
  void FormShow();
  void About1Click();
  void FormResize();
  void Files1Click();
  void AddFolder1Click();
  void Deleteselected1Click();
  void Deleteall1Click();
  bool ListBox1KeyDown(int key, Qt::KeyboardModifiers modifiers);
  void VersionHistory1Click();
  void Loadfilelist1Click();
  void Savefilelistas1Click();
  void ListBox1DblClick();
  void WMDropFiles(const QList<DroppedName>& names);
  // One file compressed in place, ProgressBar1 following its lines.
  void CompressAndSave(const Bytes& path);
  void KeepPreformatted1Click();
  void KeepOriginals1Click();
  void UndoLastRun1Click();

  // The dropped items as the list takes them: a local file's path as bytes
  // straight from the URL's percent-encoding; anything else nullopt.
  static QList<DroppedName> DroppedNames(const QMimeData& data);

  // BatchHost: the run sees the list, Panel2, ProgressBar1 and the report box.
  std::int64_t EntryCount() override;
  const Bytes& EntryText(std::int64_t index) override;
  void MakeCurrent(std::int64_t index) override;
  void SetStatus(const std::string& caption) override;
  void ProcessMessages() override;
  ProgressSink& Progress() override { return *this; }
  void ResetProgress() override;
  void ShowReport(const std::string& text) override;
  bool StopRequested() override;
  std::unique_ptr<BatchEntry> Open(std::int64_t index, const Bytes& text) override;
  void RunEnded(const BatchTotals& totals) override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ProgressSink: ProgressBar1 takes int, a line count may not fit.
  void SetMax(std::int64_t max) override;
  void SetPosition(std::int64_t position) override;
  void ShowProgress();
  class Pass;
  // A file of asideSize bytes or more (none when negative) is worked on a
  // thread of its own.
  void Work(Page& page, const Bytes& name, ByteCount asideSize);
  CompressResult CompressAside(Page& page, ByteCount size);
  void TakeHeldInput();  // what waited while a big file was worked
  void FollowCurrent();  // the list shows the current entry
  void DeliverHeldPaint();

  template <class F>
  void Guarded(F&& handler) {
    Guard(platform_, std::forward<F>(handler));
  }
  void CreateParams();  // the window takes dropped files
  void BuildLayout();
  void BuildMenus();
  void Wire();
  void ShowRunState();
  void ShowStatus(const QString& text);  // Panel2
  qsizetype statusFitted_ = 0;  // the longest status text measured since "Ready"
  void StartAdding(const QList<DroppedName>& names);
  void AddFound(const QList<QByteArray>& names);
  void AddingEnded(QList<DropFailure> failures);
  void ShowAdding();
  static QString KeyText(const QAction* action);

  class RunScope;
  void ReadSettings();
  UndoResult UndoAside();


  Platform& platform_;
  FileListModel model_;
  FileListCommands commands_;
  FolderAdder adder_;
  qint64 added_ = 0;        // names the adding put in the list so far
  QString addingFailure_;   // the list took no more
  bool running_ = false;
  bool stopAsked_ = false;
  bool undoing_ = false;
  std::atomic<bool> undoStop_{false};  // read by the undo's thread
  bool inputHeld_ = false;  // a big file's input waits to be taken
  std::int64_t current_ = -1;  // the pass in hand
  Bytes entryText_;            // what EntryText last read
  QString stoppedLine_;
  SkippedFiles skipped_;
  using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;  // volume, file number
  std::set<FileIdentity> worked_;  // the files this run has compressed
  std::int64_t entriesSeen_ = 0;   // the most entries the run's status counted
  // The share of the run's bytes done, for its status: the entries are
  // measured a few at a time, each file once.
  QString BytesDoneText();
  ByteCount bytesTotal_ = 0;
  ByteCount bytesDone_ = 0;
  std::int64_t measured_ = 0;  // entries measured so far
  std::set<FileIdentity> measuredFiles_;
  static constexpr int kMeasuredPerPass = 256;
  QAction* stopKey_ = nullptr;  // Escape during a run
  CompressOptions runOptions_;  // as the run under way started
  std::unique_ptr<RunStore> runStore_;  // where the run under way keeps what it replaces
  bool closeRequested_ = false;
  bool centred_ = false;
  std::int64_t progressScale_ = 1;
  int progressMax_ = 100;       // the file in hand's, shown with its positions
  int progressPosition_ = 0;
  QPersistentModelIndex shownCurrent_;  // the current entry the list last showed
  QElapsedTimer progressShown_;
  // From this size on a file is worked on a thread of its own.
  static constexpr ByteCount kAsideBytes = 1 << 20;
  static constexpr int kAsideTickMs = 10;  // the bar's look at such a file
  static constexpr qint64 kProgressIntervalMs = 25;
  QElapsedTimer lastPaint_;
  bool holdPaints_ = false;
  bool paintHeld_ = false;
  static constexpr qint64 kPaintIntervalMs = 40;
  QElapsedTimer listFollowed_;
  static constexpr qint64 kListFollowMs = 250;
};

}  // namespace quillet
