// The form's fonts: SimSun (宋体) 9 pt where it is installed, else the first
// CJK face of a short list that is; the labels, 12 pixels high, get the
// largest size of that face up to 9 pt whose line fits them whole (a sans
// CJK face's 9-point line is 17 pixels high, and the label would cut it).
// Thread-safety: any thread; the caller owns the returned fonts.
#pragma once

#include <windows.h>

#include <string>

namespace kestrel {

// `face` receives the face chosen ("" for the system's GUI font).
HFONT CreateFormFont(std::wstring& face);
HFONT CreateLabelFont(const std::wstring& face, int label_height);

}  // namespace kestrel
