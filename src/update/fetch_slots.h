// TFetchSlots: the download phase's fetches, up to N in flight, each slot
// with a connection (an IEAdList) and a CheckedFetch of its own.
//
// The download thread walks the change list in order: it waits for a free
// slot before each entry (so with one slot every entry starts only after
// the one before has ended, as a plain loop would), then hands the entry's
// fetch to that slot. Slot 0 fetches with the engine's own client, so its
// kept connection goes on from the check; the other slots' clients share
// its received-bytes counter, disk-room ledger and limits. With one slot,
// or when no thread can be started, jobs run on the caller's thread.
//
// Once a job has failed no slot is offered any more; Finish waits for the
// jobs in flight and then settles (or abandons) every slot's outstanding
// check on that slot. The first failure's reason is kept: the fetches that
// go on after it on other connections do not wipe it out.
//
// Thread-safety: WaitForFreeSlot, Start and Finish are called by one
// thread (the download thread); jobs run on the slots' threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/Download.h"
#include "update/checked_fetch.h"

namespace kestrel {

class TFetchSlots {
 public:
  // One attempt on `client` (the caller checks folders and the like);
  // `why` gets the reason when it fails.
  using FetchFunction = std::function<bool(IEAdList& client, const std::string& url,
                                           const std::string& local_path, std::string& why)>;
  // One entry's work on a slot; false fails the phase, with `problem` set.
  // `why` is the slot's own, as its fetches left it.
  using Job = std::function<bool(IEAdList& client, CheckedFetch& checks, std::string& why,
                                 std::string& problem)>;
  // The problem of a check that failed in Finish, given the slot's `why`.
  using Describe =
      std::function<std::string(const CheckedFetch::Failure& failed, const std::string& why)>;

  TFetchSlots(IEAdList& first, int count, int attempts, FetchFunction fetch, Describe describe);
  ~TFetchSlots();  // ends in-flight jobs' threads (after Finish)
  TFetchSlots(const TFetchSlots&) = delete;
  TFetchSlots& operator=(const TFetchSlots&) = delete;

  // Waits until a slot is free; false when a job has failed.
  bool WaitForFreeSlot();
  // Runs `job` on the free slot that WaitForFreeSlot found.
  void Start(Job job);
  // Waits for every job, then settles every slot's outstanding check
  // (`complete`) or abandons it. True when no job and no check failed.
  bool Finish(bool complete);
  // The problem of the first failed job (or check); "" when none failed.
  // After Finish.
  std::string Problem();

 private:
  struct Slot;
  void Run(Slot& slot);
  void NoteFailureLocked(const std::string& problem);
  bool RunJob(Slot& slot, const Job& job);
  Slot* FreeSlot();

  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<std::unique_ptr<Slot>> Slots;
  Describe DescribeCheck;
  bool Failed = false;
  std::string FirstProblem;  // set with Failed
  bool Quit = false;
};

}  // namespace kestrel
