/*
 * Picks the form's font from a list of Chinese faces and fits label fonts to a given height.
 * CreateFormFont reports the chosen face through its argument, and CreateLabelFont takes that face
 * back to build smaller sizes. An empty face means none was installed, and both then return the
 * stock GUI font.
 */
#include "ui/win32/win32_form_font.h"

namespace kestrel {

namespace {

int CALLBACK FoundFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Zero ends the enumeration: one match is enough.
  return 0;
}

bool FaceInstalled(HDC dc, const wchar_t* face) {
  LOGFONTW query{};
  query.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  EnumFontFamiliesExW(dc, &query, FoundFace, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

HFONT MakeFont(int height, const wchar_t* face) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

// The character height of 9 pt on this screen (12 pixels at 96 dpi).
int NinePoint() {
  HDC dc = GetDC(nullptr);
  // Negative asks for character height without internal leading: 9 * 96 / 72 gives -12 at 96 dpi.
  int height = -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(nullptr, dc);
  return height;
}

int LineHeight(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  // A failed measurement counts as far too tall, so CreateLabelFont goes on to a smaller size.
  int height = GetTextMetricsW(dc, &tm) ? tm.tmHeight : 1000;
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return height;
}

}  // namespace

HFONT CreateFormFont(std::wstring& face) {
  // Song faces first: they keep 宋体's proportions.
  static const wchar_t* const kFaces[] = {L"SimSun",
                                          L"宋体",
                                          L"NSimSun",
                                          L"AR PL UMing CN",
                                          L"Noto Serif CJK SC",
                                          L"Noto Sans CJK SC",
                                          L"WenQuanYi Zen Hei",
                                          L"Droid Sans Fallback"};
  HDC dc = GetDC(nullptr);
  face.clear();
  for (const wchar_t* name : kFaces) {
    if (FaceInstalled(dc, name)) {
      face = name;
      break;
    }
  }
  ReleaseDC(nullptr, dc);
  if (face.empty()) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  return MakeFont(NinePoint(), face.c_str());
}

HFONT CreateLabelFont(const std::wstring& face, int label_height) {
  if (face.empty()) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HFONT font = nullptr;
  // Counting up towards zero shrinks the font: from -12 it tries down to -7 and stops at the first
  // that fits. If none fits, the last and smallest is kept. Each rejected font is deleted before
  // the next is made.
  for (int height = NinePoint(); height < -6; ++height) {
    if (font != nullptr) DeleteObject(font);
    font = MakeFont(height, face.c_str());
    if (font == nullptr || LineHeight(font) <= label_height) break;
  }
  return font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace kestrel
