#pragma once
// Names added to the list as quillet-cli -r takes them: a folder gives the
// pages below it (the same walk and built-in filter), anything else stays a
// name. The walk runs on a thread of its own and hands the pages over in
// batches, in order, so a big tree never holds up the window.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "filelist/filelistcommands.h"

namespace quillet {

class FolderAdder : public QObject {
  Q_OBJECT

 public:
  explicit FolderAdder(QObject* parent = nullptr);
  // Ends the walk and waits for its thread.
  ~FolderAdder() override;

  // Adds names after any still being added.
  void Start(const QList<DroppedName>& names);
  // Ends the walk where it is and drops the names still waiting: what was
  // found so far is still handed over, then Finished.
  void Cancel();
  // From Start to Finished.
  bool Busy() const { return busy_; }

  // A batch is handed over once it holds this many pages, or has waited
  // this long.
  static constexpr int kBatchPages = 1000;
  static constexpr std::int64_t kBatchMs = 50;

  // For tests: the walk hands over what it has and waits once it has found
  // pages pages, until Cancel or the next HoldAfter (negative: never).
  void HoldAfter(std::int64_t pages);

 signals:
  // Names for the list, in order.
  void Found(const QList<QByteArray>& names);
  // What could not be added, for one box: refused names, folders not read.
  void Finished(const QList<DropFailure>& failures);

 private:
  class Watch;
  void Run();
  // From the worker to the window's thread.
  void Hand(QList<QByteArray>& names);
  void Done(const QList<DropFailure>& failures);

  // The window's thread only.
  bool busy_ = false;
  QList<DropFailure> failures_;  // of the runs of the worker since Start

  std::mutex mutex_;
  std::condition_variable held_;
  std::deque<DroppedName> waiting_;  // under mutex_
  bool working_ = false;             // under mutex_: the worker takes names
  std::atomic<bool> cancel_{false};
  std::atomic<std::int64_t> holdAfter_{-1};
  std::chrono::steady_clock::time_point handed_;  // the worker's last batch
  std::thread worker_;
};

}  // namespace quillet
