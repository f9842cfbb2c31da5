#include "update/stream_digest.h"

#include <system_error>

#include "update/release_manifest.h"
#include "update/release_signature.h"

namespace {

// Waking a sleeping thread costs an inter-processor interrupt, which in a
// virtual machine costs more than digesting a whole piece, so the producer
// yields for a short while before it sleeps in Finish: the last piece of a
// body is usually digested by then. The lanes never yield: with several
// fetches at once, lanes that yielded between pieces took the processors
// from the threads that receive (over a delayed link they took about a
// third of the download's processor time, and on loopback they made
// 2,000 files over eight connections 15 to 28 % slower).
constexpr int kYields = 200;

template <typename Ready>
void YieldUntil(Ready ready) {
  for (int i = 0; i < kYields && !ready(); ++i) std::this_thread::yield();
}

}  // namespace

namespace kestrel {

TStreamDigest::TStreamDigest() {
  Md5Start(Context);
  sodium_memzero(&StrongState, sizeof StrongState);
  // Picks the fastest BLAKE2b for this processor; the hash is correct
  // either way, so the result does not matter here.
  [[maybe_unused]] const int sodium_ready = sodium_init();
  try {
    for (int lane : {kMd5Lane, kStrongLane})
      Helpers[lane] = std::thread([this, lane] { Run(lane); });
  } catch (const std::system_error&) {
    Inline = true;
  }
}

TStreamDigest::~TStreamDigest() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Quit = true;
  }
  for (std::condition_variable& work : Work) work.notify_all();
  for (std::thread& helper : Helpers) {
    if (helper.joinable()) helper.join();
  }
  uint8_t discard[16];
  Md5Finish(Context, discard);  // wipes the context
  sodium_memzero(&StrongState, sizeof StrongState);
}

void TStreamDigest::Digest(int lane, const char* data, size_t size) {
  if (lane == kMd5Lane) {
    Md5Add(Context, data, size);
  } else {
    crypto_generichash_update(&StrongState, reinterpret_cast<const unsigned char*>(data), size);
  }
}

bool TStreamDigest::LaneIdle(int lane) const {
  return lane == kStrongLane && !Strong ? true : Done[lane] == Queue.size();
}

// A piece leaves the queue once every lane that is on has digested it.
void TStreamDigest::DropDigested() {
  while (!Queue.empty() && Done[kMd5Lane] > 0 && (!Strong || Done[kStrongLane] > 0)) {
    Spare.push_back(std::move(Queue.front()));
    Queue.pop_front();
    --Done[kMd5Lane];
    if (Strong) --Done[kStrongLane];
  }
}

bool TStreamDigest::Idle() const {
  return Queue.empty() && !Digesting[kMd5Lane] && !Digesting[kStrongLane];
}

void TStreamDigest::Run(int lane) {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    Work[lane].wait(lock, [this, lane] { return Quit || !LaneIdle(lane); });
    if (LaneIdle(lane)) return;  // Quit, and nothing left for this lane
    // Elements of a deque stay in place while others are added at the
    // back, and this one is not dropped before this lane is done with it.
    const std::vector<char>& piece = Queue[Done[lane]];
    Digesting[lane] = true;
    lock.unlock();
    Digest(lane, piece.data(), piece.size());
    lock.lock();
    Digesting[lane] = false;
    ++Done[lane];
    ToDigest[lane].fetch_sub(1, std::memory_order_release);
    DropDigested();
    Room.notify_one();
  }
}

void TStreamDigest::Begin(bool strong) {
  std::unique_lock<std::mutex> lock(Mutex);
  Room.wait(lock, [this] { return Idle(); });
  Md5Start(Context);
  Strong = strong;
  if (Strong) crypto_generichash_init(&StrongState, nullptr, 0, kStrongDigestBytes);
  StrongText.clear();
  Bytes = 0;
}

void TStreamDigest::Add(const char* data, size_t size) {
  if (size == 0) return;
  if (Inline) {
    Digest(kMd5Lane, data, size);
    if (Strong) Digest(kStrongLane, data, size);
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
    ToDigest[kMd5Lane].fetch_add(1, std::memory_order_release);
    if (Strong) ToDigest[kStrongLane].fetch_add(1, std::memory_order_release);
    Bytes += size;
  }
  // The strong lane sleeps through streams that do not ask for it.
  Work[kMd5Lane].notify_one();
  if (Strong) Work[kStrongLane].notify_one();
}

std::string TStreamDigest::Finish() {
  YieldUntil([this] {
    return ToDigest[kMd5Lane].load(std::memory_order_acquire) == 0 &&
           ToDigest[kStrongLane].load(std::memory_order_acquire) == 0;
  });
  std::unique_lock<std::mutex> lock(Mutex);
  Room.wait(lock, [this] { return Idle(); });
  uint8_t digest[16];
  Md5Finish(Context, digest);
  Md5Start(Context);
  StrongText.clear();
  if (Strong) {
    unsigned char strong[kStrongDigestBytes];
    crypto_generichash_final(&StrongState, strong, sizeof strong);
    if (Bytes > 0) StrongText = HexOf(strong, sizeof strong);
    Strong = false;
  }
  if (Bytes == 0) return std::string();
  Bytes = 0;
  return Md5DigestText(digest);
}

}  // namespace kestrel
