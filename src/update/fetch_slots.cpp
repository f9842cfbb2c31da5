#include "update/fetch_slots.h"

#include <system_error>
#include <thread>
#include <utility>

#include "net/scoped_body_sink.h"

namespace kestrel {

struct TFetchSlots::Slot {
  Slot(IEAdList& client, int attempts, const FetchFunction& fetch)
      : Client(client),
        Checks(attempts, [this, fetch](const std::string& url, const std::string& local_path,
                                       const CheckedFetch::BodySink& sink) {
          const ScopedBodySink scope(Client, sink);
          return fetch(Client, url, local_path, Why);
        }) {}

  IEAdList& Client;
  CheckedFetch Checks;
  std::unique_ptr<IEAdList> Own;  // the client of every slot but the first
  std::string Why;                // the reason of the slot's last failed fetch
  Job Pending;                    // set while a job waits or runs
  bool Busy = false;
  std::thread Thread;  // not joinable: jobs run on the caller
};

TFetchSlots::TFetchSlots(IEAdList& first, int count, int attempts, FetchFunction fetch,
                         Describe describe)
    : DescribeCheck(std::move(describe)) {
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<IEAdList> own;
    if (i > 0) {
      own = std::make_unique<IEAdList>();
      own->ShareWith(first);
    }
    IEAdList& client = own ? *own : first;
    Slots.push_back(std::make_unique<Slot>(client, attempts, fetch));
    Slots.back()->Own = std::move(own);
  }
  if (count <= 1) return;
  for (auto& slot : Slots) {
    try {
      slot->Thread = std::thread([this, s = slot.get()] { Run(*s); });
    } catch (const std::system_error&) {
      // Fewer threads than slots: the slots without one are dropped, and
      // with none at all every job runs on the caller.
      break;
    }
  }
  while (Slots.size() > 1 && !Slots.back()->Thread.joinable()) Slots.pop_back();
}

TFetchSlots::~TFetchSlots() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Quit = true;
  }
  Changed.notify_all();
  for (auto& slot : Slots)
    if (slot->Thread.joinable()) slot->Thread.join();
}

// Lowest free slot first, so that one connection does the work when the
// files come slower than it can fetch them.
TFetchSlots::Slot* TFetchSlots::FreeSlot() {
  for (auto& slot : Slots)
    if (!slot->Busy) return slot.get();
  return nullptr;
}

bool TFetchSlots::WaitForFreeSlot() {
  std::unique_lock<std::mutex> lock(Mutex);
  Changed.wait(lock, [this] { return Failed || FreeSlot() != nullptr; });
  return !Failed;
}

void TFetchSlots::Start(Job job) {
  std::unique_lock<std::mutex> lock(Mutex);
  Slot* slot = FreeSlot();
  if (!slot->Thread.joinable()) {
    lock.unlock();
    std::string problem;
    if (!job(slot->Client, slot->Checks, slot->Why, problem)) {
      lock.lock();
      NoteFailureLocked(problem);
    }
    return;
  }
  slot->Busy = true;
  slot->Pending = std::move(job);
  Changed.notify_all();
}

void TFetchSlots::Run(Slot& slot) {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    Changed.wait(lock, [&] { return Quit || slot.Pending; });
    if (!slot.Pending) return;
    Job job = std::move(slot.Pending);
    slot.Pending = nullptr;
    lock.unlock();
    std::string problem;
    const bool ok = job(slot.Client, slot.Checks, slot.Why, problem);
    lock.lock();
    if (!ok) NoteFailureLocked(problem);
    slot.Busy = false;
    Changed.notify_all();
  }
}

bool TFetchSlots::Finish(bool complete) {
  {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait(lock, [this] {
      for (auto& slot : Slots)
        if (slot->Busy) return false;
      return true;
    });
  }
  // Each slot's check is finished one slot after another: a failed check
  // fetches its file again on that slot's connection. After a failure the
  // rest are only abandoned (a file stays when it is intact).
  bool ok = complete && !Failed;
  for (auto& slot : Slots) {
    if (ok) {
      ok = slot->Checks.Settle();
      if (!ok) {
        const std::string problem = DescribeCheck(slot->Checks.LastFailure(), slot->Why);
        std::lock_guard<std::mutex> lock(Mutex);
        NoteFailureLocked(problem);
      }
    } else {
      slot->Checks.Abandon();
    }
  }
  return ok;
}

void TFetchSlots::NoteFailureLocked(const std::string& problem) {
  if (!Failed) FirstProblem = problem;
  Failed = true;
}

std::string TFetchSlots::Problem() {
  std::lock_guard<std::mutex> lock(Mutex);
  return FirstProblem;
}

}  // namespace kestrel
