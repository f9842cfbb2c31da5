// ScopedBodySink: hands an IEAdList a body sink for one scope and takes it
// back on every way out, so no later fetch feeds a sink whose owner is gone.
//
// Thread-safety: as IEAdList::SetBodySink, on the fetching thread.
#pragma once

#include <utility>

#include "net/Download.h"

namespace kestrel {

class ScopedBodySink {
 public:
  ScopedBodySink(IEAdList& client, IEAdList::BodySink sink) : client_(client) {
    client_.SetBodySink(std::move(sink));
  }
  ~ScopedBodySink() { client_.SetBodySink(nullptr); }
  ScopedBodySink(const ScopedBodySink&) = delete;
  ScopedBodySink& operator=(const ScopedBodySink&) = delete;

 private:
  IEAdList& client_;
};

}  // namespace kestrel
