// Notification codes in test output (gtest's failure messages and the
// streams after an assertion) as their numbers.
#pragma once

#include <ostream>

#include "update/notify_codes.h"

namespace kestrel {

inline std::ostream& operator<<(std::ostream& out, NotifyCode code) {
  return out << static_cast<int>(code);
}

}  // namespace kestrel
