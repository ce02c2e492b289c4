#include "filelist/folderadder.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "engine/walk.h"

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;

QByteArray ToList(const Bytes& path) {
  QByteArray name(path.data(), static_cast<qsizetype>(path.size()));
#ifdef Q_OS_WIN
  // The walk joins names with '/'; the list shows the system's form.
  name.replace('/', '\\');
#endif
  return name;
}

QString Shown(const QByteArray& path) { return QString::fromLocal8Bit(path); }

}  // namespace

// Hands the pages over as the walk finds them, a batch at a time, and ends
// the walk when asked to.
class FolderAdder::Watch final : public walk::WalkWatch {
 public:
  Watch(FolderAdder& adder, QList<QByteArray>& pending, std::int64_t& found)
      : adder_(adder), pending_(pending), found_(found) {}

  bool GoOn(std::vector<walk::Entry>& found) override {
    if (adder_.cancel_.load(std::memory_order_relaxed)) return false;
    if (found.empty()) return true;
    Take(found);
    // The clock is read now and then: names pass by the thousand a
    // millisecond.
    if (pending_.size() >= kBatchPages || ((++asked_ & 0x3f) == 0 && Due())) adder_.Hand(pending_);
    const std::int64_t hold = adder_.holdAfter_.load(std::memory_order_relaxed);
    if (hold < 0 || found_ < hold) return true;
    adder_.Hand(pending_);
    std::unique_lock lock(adder_.mutex_);
    adder_.held_.wait(lock, [&] { return adder_.cancel_.load() || adder_.holdAfter_.load() != hold; });
    return !adder_.cancel_.load();
  }

  void Take(std::vector<walk::Entry>& found) {
    for (walk::Entry& entry : found) pending_.append(ToList(entry.path));
    found_ += static_cast<std::int64_t>(found.size());
    found.clear();
  }

  bool Due() const { return Clock::now() - adder_.handed_ >= std::chrono::milliseconds(kBatchMs); }

 private:
  FolderAdder& adder_;
  QList<QByteArray>& pending_;
  std::int64_t& found_;
  unsigned asked_ = 0;
};

FolderAdder::FolderAdder(QObject* parent) : QObject(parent) {}

FolderAdder::~FolderAdder() {
  Cancel();
  if (worker_.joinable()) worker_.join();
}

void FolderAdder::HoldAfter(std::int64_t pages) {
  {
    const std::lock_guard lock(mutex_);
    holdAfter_.store(pages);
  }
  held_.notify_all();
}

void FolderAdder::Start(const QList<DroppedName>& names) {
  if (!busy_) failures_.clear();
  busy_ = true;
  std::lock_guard lock(mutex_);
  for (const DroppedName& name : names) waiting_.push_back(name);
  if (working_) return;
  // The worker that was ends without looking at waiting_ again.
  if (worker_.joinable()) worker_.join();
  working_ = true;
  worker_ = std::thread([this] { Run(); });
}

void FolderAdder::Cancel() {
  {
    const std::lock_guard lock(mutex_);
    waiting_.clear();
    cancel_.store(true);
  }
  held_.notify_all();
}

void FolderAdder::Hand(QList<QByteArray>& names) {
  handed_ = Clock::now();
  if (names.isEmpty()) return;
  QMetaObject::invokeMethod(this, [this, batch = std::move(names)] { emit Found(batch); }, Qt::QueuedConnection);
  names.clear();
}

void FolderAdder::Done(const QList<DropFailure>& failures) {
  failures_.append(failures);
  {
    const std::lock_guard lock(mutex_);
    if (working_) return;  // started again since: its own end follows
  }
  busy_ = false;
  emit Finished(std::exchange(failures_, {}));
}

void FolderAdder::Run() {
  QList<QByteArray> pending;
  QList<DropFailure> failures;
  std::int64_t found = 0;
  handed_ = Clock::now();
  Watch watch(*this, pending, found);
  walk::PageFilter filter;  // the built-in one, hidden names left out
  for (;;) {
    DroppedName name;
    {
      const std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        working_ = false;
        break;
      }
      name = std::move(waiting_.front());
      waiting_.pop_front();
      // Whatever was cancelled is behind: these names came after.
      cancel_.store(false);
    }
    if (!name.path) {
      failures.append({name.item, name.reason});
      continue;
    }
    const Bytes path(name.path->constData(), static_cast<std::size_t>(name.path->size()));
    if (!walk::IsFolder(path)) {
      // Anything else stays a name, as a dropped file does: the run says
      // what it is.
      pending.append(*name.path);
      continue;
    }
    std::vector<walk::Entry> pages;
    std::vector<walk::WalkError> errors;
    walk::CollectPages(path, filter, pages, errors, nullptr, &watch);
    watch.Take(pages);
    for (const walk::WalkError& error : errors)
      failures.append({Shown(ToList(error.path)),
                       QStringLiteral("cannot read folder (%1)").arg(QString::fromStdString(SystemReason(error.errnum)))});
  }
  Hand(pending);
  QMetaObject::invokeMethod(this, [this, failures] { Done(failures); }, Qt::QueuedConnection);
}

}  // namespace quillet
