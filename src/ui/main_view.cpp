/*
 * Holds the fixed interval of each timer and the component names, which are looked up by the
 * enum's numeric value.
 */
#include "ui/main_view.h"

namespace kestrel {

int TimerIntervalMs(TTimer timer) {
  switch (timer) {
    case TTimer::TimeClose:
      return 10000;
    case TTimer::TimerSpeed:
      return 1000;
    default:  // the start-up chain: each step right after the previous one
      return 1;
  }
}

const char* ControlName(TControl control) {
  // Must keep TControl's order: BtnUpdate is 6 and finds the seventh name, so a new enumerator
  // needs its name at the same place.
  static const char* const kNames[] = {
      "MemText",   "LblName",   "LblFileName", "Label1",   "LblSpeed", "ProgressBar",
      "BtnUpdate", "BtnCancel", "PelMsg",      "LblState", "LblMsg",   "ProgressMsg",
  };
  return kNames[static_cast<int>(control)];
}

const char* TimerName(TTimer timer) {
  static const char* const kNames[] = {"TimerStart", "TimerServer", "TimeUpdate", "TimeClose",
                                       "TimerSpeed"};
  return kNames[static_cast<int>(timer)];
}

}  // namespace kestrel
