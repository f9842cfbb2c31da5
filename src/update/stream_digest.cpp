#include "update/stream_digest.h"

#include <system_error>

namespace {

// Waking a sleeping thread costs an inter-processor interrupt, which in a
// virtual machine costs more than digesting a whole piece; both sides
// therefore yield for a short while before they sleep. The pieces of one
// body follow one another closely, so the wait is usually short.
constexpr int kYields = 200;

template <typename Ready>
void YieldUntil(Ready ready) {
  for (int i = 0; i < kYields && !ready(); ++i) std::this_thread::yield();
}

}  // namespace

namespace kestrel {

TStreamDigest::TStreamDigest() {
  Md5Start(Context);
  try {
    Helper = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Inline = true;
  }
}

TStreamDigest::~TStreamDigest() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Quit = true;
  }
  Work.notify_one();
  if (Helper.joinable()) Helper.join();
  uint8_t discard[16];
  Md5Finish(Context, discard);  // wipes the context
}

void TStreamDigest::Run() {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    if (Queue.empty() && !Quit) {
      lock.unlock();
      YieldUntil([this] { return Queued.load(std::memory_order_acquire) > 0; });
      lock.lock();
    }
    Work.wait(lock, [this] { return Quit || !Queue.empty(); });
    if (Queue.empty()) return;
    std::vector<char> piece = std::move(Queue.front());
    Queue.pop_front();
    Digesting = true;
    lock.unlock();
    Md5Add(Context, piece.data(), piece.size());
    lock.lock();
    Digesting = false;
    Queued.fetch_sub(1, std::memory_order_release);
    Spare.push_back(std::move(piece));
    Room.notify_one();
  }
}

void TStreamDigest::Begin() {
  std::unique_lock<std::mutex> lock(Mutex);
  Room.wait(lock, [this] { return Queue.empty() && !Digesting; });
  Md5Start(Context);
  Bytes = 0;
}

void TStreamDigest::Add(const char* data, size_t size) {
  if (size == 0) return;
  if (Inline) {
    Md5Add(Context, data, size);
    Bytes += size;
    return;
  }
  std::vector<char> piece;
  {
    std::unique_lock<std::mutex> lock(Mutex);
    Room.wait(lock, [this] { return Queue.size() < kMaxQueued; });
    if (!Spare.empty()) {
      piece = std::move(Spare.back());
      Spare.pop_back();
    }
  }
  piece.assign(data, data + size);  // copied outside the lock
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Queue.push_back(std::move(piece));
    Queued.fetch_add(1, std::memory_order_release);
    Bytes += size;
  }
  Work.notify_one();
}

std::string TStreamDigest::Finish() {
  YieldUntil([this] { return Queued.load(std::memory_order_acquire) == 0; });
  std::unique_lock<std::mutex> lock(Mutex);
  Room.wait(lock, [this] { return Queue.empty() && !Digesting; });
  uint8_t digest[16];
  Md5Finish(Context, digest);
  Md5Start(Context);
  if (Bytes == 0) return std::string();
  Bytes = 0;
  return Md5DigestText(digest);
}

}  // namespace kestrel
