#include "update/stream_digest.h"

#include <system_error>

#include "update/release_manifest.h"
#include "update/release_signature.h"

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
  // Picks the fastest BLAKE2b for this processor; the hash is correct
  // either way, so the result does not matter here.
  [[maybe_unused]] const int sodium_ready = sodium_init();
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
    Digest(piece.data(), piece.size());
    lock.lock();
    Digesting = false;
    Queued.fetch_sub(1, std::memory_order_release);
    Spare.push_back(std::move(piece));
    Room.notify_one();
  }
}

// Both digests in one pass over each piece, while it is in the cache.
void TStreamDigest::Digest(const char* data, size_t size) {
  Md5Add(Context, data, size);
  if (Strong)
    crypto_generichash_update(&StrongState, reinterpret_cast<const unsigned char*>(data), size);
}

void TStreamDigest::Begin(bool strong) {
  std::unique_lock<std::mutex> lock(Mutex);
  Room.wait(lock, [this] { return Queue.empty() && !Digesting; });
  Md5Start(Context);
  Strong = strong;
  if (Strong) crypto_generichash_init(&StrongState, nullptr, 0, kStrongDigestBytes);
  StrongText.clear();
  Bytes = 0;
}

void TStreamDigest::Add(const char* data, size_t size) {
  if (size == 0) return;
  if (Inline) {
    Digest(data, size);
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
