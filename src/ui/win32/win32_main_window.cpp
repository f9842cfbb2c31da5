/*
 * Builds the update form from plain Win32 windows and passes traffic both ways between them and
 * the TFrmMain it owns. Inbound, Run takes messages off the queue, FormProc finds the object in
 * the window's user data, and OnMessage, OnCommand and OnTimer call the form through Guarded.
 * Outbound, the form calls the view methods, which look a control up in controls_ and convert
 * UTF-8 to UTF-16. The constructor relies on its order: fonts, window, controls, target, and only
 * then the form. The run ends by a posted request that gives way to open boxes and waiting
 * messages.
 */
#include "ui/win32/win32_main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "ui/win32/win32_form_font.h"
#include "update/Unit_update.h"

namespace kestrel {

namespace {

constexpr wchar_t kPanelClassName[] = L"KestrelPanel";
// WS_CLIPSIBLINGS matters for the panel: it lies over the memo, which would otherwise paint across
// it.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

// The panel: a raised one-pixel bevel around its children.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint also validates the update region; without it Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    DrawEdge(dc, &rc, BDR_RAISEDINNER, BF_RECT);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Must run before BuildControls, since neither the progress bar's class nor the panel's exists
// until it is registered.
void RegisterClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSEXW panel{};
  panel.cbSize = sizeof panel;
  panel.lpfnWndProc = PanelProc;
  panel.hInstance = GetModuleHandleW(nullptr);
  panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour stands in for a class brush as its index plus one, so that index 0 is not
  // taken for "no brush".
  panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  panel.lpszClassName = kPanelClassName;
  RegisterClassExW(&panel);
}

// Puts the break between lines only: {"a", "b"} gives "a\r\nb", and an empty list gives "". The
// EDIT control needs CR LF; a lone LF does not break its lines.
std::wstring CrLfLines(const std::vector<std::string>& lines) {
  std::wstring text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += L"\r\n";
    text += WideFromUtf8(lines[i]);
  }
  return text;
}

std::wstring WindowTextOf(HWND hwnd) {
  // The reported length leaves out the terminator, which GetWindowTextW still writes: 5 characters
  // need a buffer of 6. The resize then cuts the text to the count really copied, as the reported
  // length may be too high.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

// The first call measures, the second fills. With an explicit byte count no terminator is counted
// or written, so n is exactly the string's size. Empty input returns early because the API treats
// a length of 0 as an error.
std::wstring WideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

// Starting at 1001 keeps the controls clear of IDOK (1) and IDCANCEL (2), which IsDialogMessageW
// sends for Enter and Esc.
int ControlId(TControl control) { return 1001 + static_cast<int>(control); }
// The added 1 keeps an enumerator of value 0 from becoming timer ID 0.
UINT_PTR TimerId(TTimer timer) { return 1 + static_cast<UINT_PTR>(timer); }

Win32FrmMain::Win32FrmMain(std::string app_dir, std::vector<std::string> params)
    : target_(new Win32WindowTarget) {
  std::wstring face;
  // Fills `face`, which the next call reads, so both fonts share one face. The 12 is the height of
  // the shortest labels in BuildControls.
  font_ = CreateFormFont(face);
  label_font_ = CreateLabelFont(face, 12);
  icon_ = LoadIconW(nullptr, IDI_APPLICATION);
  memo_brush_ = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
  CreateForm();
  BuildControls();
  CenterOnScreen();
  target_->Attach(window_);
  // FrmMain is set before FormCreate runs, so code reached from there through the global finds the
  // form. FormCreate is a separate, guarded step: if it throws, a box is shown and the form stays
  // in place.
  form_ = std::make_unique<TFrmMain>(this, std::move(app_dir), std::move(params));
  FrmMain = form_.get();
  Guarded([this] { form_->FormCreate(); });
}

Win32FrmMain::~Win32FrmMain() {
  // Comes first because senders blocked on the window are answered through its procedure, so the
  // window must still exist.
  target_->Detach();
  if (FrmMain == form_.get()) FrmMain = nullptr;
  TrayDelete();
  for (TTimer t : running_) KillTimer(window_, TimerId(t));
  if (window_ != nullptr) {
    // With the pointer cleared, the messages DestroyWindow sends go to DefWindowProcW in FormProc
    // and not to a half-destroyed object. The fonts and the brush are deleted only afterwards,
    // when no control uses them.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (memo_brush_ != nullptr) DeleteObject(memo_brush_);
  // Stock fonts ignore DeleteObject.
  if (label_font_ != nullptr) DeleteObject(label_font_);
  if (font_ != nullptr) DeleteObject(font_);
}

void Win32FrmMain::CreateForm() {
  RegisterClasses();
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = FormProc;
  form.hInstance = GetModuleHandleW(nullptr);
  form.hIcon = icon_;
  form.hIconSm = icon_;
  form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClassName;
  RegisterClassExW(&form);  // fails harmlessly when already registered
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  const DWORD ex_style = WS_EX_CONTROLPARENT;
  // The client size wanted; the call grows it by the frame and caption. Left and top turn
  // negative, hence the differences below. The style has no WS_VISIBLE, so the form starts hidden.
  RECT rc{0, 0, 482, 303};
  AdjustWindowRectEx(&rc, style, FALSE, ex_style);
  window_ = CreateWindowExW(ex_style, kFormClassName, L"检查更新", style, CW_USEDEFAULT,
                            CW_USEDEFAULT, rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) throw std::runtime_error("CreateWindowExW failed");
}

HWND Win32FrmMain::AddControl(HWND parent, TControl control, const wchar_t* cls, DWORD style, int x,
                              int y, int w, int h, const char* caption) {
  HWND hwnd =
      CreateWindowExW(0, cls, WideFromUtf8(caption).c_str(), kChild | style, x, y, w, h, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(control))),
                      GetModuleHandleW(nullptr), nullptr);
  // Chosen by an exact, case-sensitive match: a label class spelled "Static" would get the larger
  // font. The controls do not own their font; the destructor deletes it.
  HFONT font = std::wstring_view(cls) == L"STATIC" ? label_font_ : font_;
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // ControlHandle looks up with at(), which throws for a control not yet added here.
  controls_[control] = hwnd;
  return hwnd;
}

// Created in the tab order: MemText, BtnUpdate, BtnCancel, PelMsg; the
// labels and gauges take no focus.
void Win32FrmMain::BuildControls() {
  HWND memo =
      AddControl(window_, TControl::MemText, L"EDIT",
                 WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                 8, 8, 466, 193, "");
  // A limit of 0 means the largest possible. The default limit would stop MemoAppendLine's
  // insertions once the log grew long.
  SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
  // SS_NOPREFIX shows "&" as it is; otherwise a file name such as "a&b" would lose it and
  // underline the b.
  const DWORD label = SS_LEFT | SS_NOPREFIX;
  AddControl(window_, TControl::LblName, L"STATIC", label, 8, 216, 60, 12, "文件名称：");
  AddControl(window_, TControl::LblFileName, L"STATIC", label, 75, 216, 206, 13,
             "点击\"开始更新\"");
  AddControl(window_, TControl::Label1, L"STATIC", label, 288, 216, 36, 12, "速率：");
  AddControl(window_, TControl::LblSpeed, L"STATIC", label, 328, 216, 129, 12, "0 kb/s");
  AddControl(window_, TControl::ProgressBar, PROGRESS_CLASSW, 0, 8, 235, 466, 20, "");
  AddControl(window_, TControl::BtnUpdate, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 304, 270, 75, 25,
             "开始更新");
  AddControl(window_, TControl::BtnCancel, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 399, 270, 75, 25,
             "取消更新");
  HWND panel =
      AddControl(window_, TControl::PelMsg, kPanelClassName, WS_TABSTOP, 51, 90, 385, 57, "");
  // Lets Tab handling descend into the panel's children. It overwrites the whole extended style,
  // which AddControl created as 0.
  SetWindowLongPtrW(panel, GWL_EXSTYLE, WS_EX_CONTROLPARENT);
  ShowWindow(panel, SW_HIDE);
  AddControl(panel, TControl::LblState, L"STATIC", label, 8, 10, 60, 12, "当前状态：");
  AddControl(panel, TControl::LblMsg, L"STATIC", label, 72, 10, 297, 12, "");
  AddControl(panel, TControl::ProgressMsg, PROGRESS_CLASSW, 0, 8, 28, 369, 20, "");
  for (TControl gauge : {TControl::ProgressBar, TControl::ProgressMsg}) {
    SendMessageW(ControlHandle(gauge), PBM_SETRANGE32, 0, 100);
    // Mirrors the bar's range, so that either end can be changed alone and SetGaugeProgress can
    // clamp. The gauge setters use at(), so they throw for a control without an entry here.
    ranges_[gauge] = {0, 100};
  }
}

void Win32FrmMain::CenterOnScreen() {
  RECT area{}, rc{};
  // The work area leaves out the taskbar, so its left edge need not be 0: with 60 to 1920 and a
  // window 500 wide, x is 60 + 1360 / 2 = 740.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  GetWindowRect(window_, &rc);
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  SetWindowPos(window_, nullptr, area.left + (area.right - area.left - w) / 2,
               area.top + (area.bottom - area.top - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Keeps exceptions from unwinding through a window procedure into system code. One not derived
// from std::exception gives a box without text. The box runs its own message loop, so handlers can
// run again before this returns.
template <typename Fn>
void Win32FrmMain::Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException(std::string());
  }
}

LRESULT CALLBACK Win32FrmMain::FormProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32FrmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // While CreateWindowExW runs, window_ is still null, so creation messages take the default path
  // even once the pointer is stored. Messages before WM_NCCREATE find no pointer at all.
  if (self == nullptr || self->window_ != hwnd) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return self->OnMessage(msg, wparam, lparam);
}

LRESULT Win32FrmMain::OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_TIMER:
      OnTimer(wparam);
      return 0;
    case WM_CTLCOLORSTATIC:
      // The read-only memo keeps the white of an editable one.
      if (reinterpret_cast<HWND>(lparam) == ControlHandle(TControl::MemText)) {
        // Both are needed: this colours the background behind the characters, the returned brush
        // the rest of the memo. A read-only EDIT asks through the STATIC message.
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(memo_brush_);
      }
      break;
    // Needs its own case: its number is above WM_USER, so the default branch would hand it to the
    // form.
    case kWmQuitRequest:
      QuitRequest();
      return 0;
    // Never reaches DefWindowProcW, which would destroy the window on the spot.
    case WM_CLOSE:
      // The title bar's close button ends the program like BtnCancel.
      if (form_) Guarded([this] { form_->Close(); });
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits itself, so they are masked off: 0xF022 becomes 0xF020,
      // SC_MINIMIZE. The form then decides, as returning 0 skips the default minimizing.
      if ((wparam & 0xFFF0) == SC_MINIMIZE && form_) {
        Guarded([&] { form_->WndProc(kWmSysCommand, kScMinimize, 0); });
        return 0;
      }
      break;
    default:
      // Once the target is detached, a worker's message gets the answer
      // of a window that is gone.
      if (msg >= WM_USER && form_ && target_->Attached()) {
        // Stays the answer if the handler throws.
        LRESULT result = 0;
        Guarded([&] { result = form_->WndProc(msg, wparam, lparam); });
        return result;
      }
      break;
  }
  return DefWindowProcW(window_, msg, wparam, lparam);
}

void Win32FrmMain::OnCommand(int id, int code) {
  if (code != BN_CLICKED || !form_) return;
  if (id == ControlId(TControl::BtnUpdate)) Guarded([this] { form_->BtnUpdateClick(); });
  if (id == ControlId(TControl::BtnCancel)) Guarded([this] { form_->BtnCancelClick(); });
}

void Win32FrmMain::OnTimer(UINT_PTR id) {
  static constexpr std::pair<TTimer, void (TFrmMain::*)()> kHandlers[] = {
      {TTimer::TimerStart, &TFrmMain::TimerStartTimer},
      {TTimer::TimerServer, &TFrmMain::TimerServerTimer},
      {TTimer::TimeUpdate, &TFrmMain::TimeUpdateTimer},
      {TTimer::TimeClose, &TFrmMain::TimeCloseTimer},
      {TTimer::TimerSpeed, &TFrmMain::TimerSpeedTimer},
  };
  // Walks the fixed table, not running_, so a handler may stop its own timer or start others
  // without upsetting the loop.
  for (const auto& [timer, handler] : kHandlers) {
    // A WM_TIMER already queued when the timer was stopped is dropped.
    if (TimerId(timer) != id || !running_.count(timer)) continue;
    Guarded([&] { (form_.get()->*handler)(); });
  }
}

int Win32FrmMain::Run() {
  MSG msg;
  BOOL got;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, so the result cannot be tested as a plain
  // boolean. After an error the exit code is 0.
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) break;
    Win32WindowTarget::Deliver(window_, msg);
  }
  ShowWindow(window_, SW_HIDE);
  return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

std::string Win32FrmMain::Caption(TControl control) const {
  std::wstring text = WindowTextOf(ControlHandle(control));
  // Drops the CRs that CrLfLines and MemoAppendLine put in, so "a\r\nb" reads back as "a\nb".
  if (control == TControl::MemText) {
    text.erase(std::remove(text.begin(), text.end(), L'\r'), text.end());
  }
  return Utf8FromWide(text);
}

void Win32FrmMain::SetCaption(TControl control, const std::string& text) {
  // The memo's text goes through MemoSetLines and MemoAppendLine, which write CR LF; the panel
  // draws no caption.
  if (control == TControl::MemText || control == TControl::PelMsg) return;
  SetWindowTextW(ControlHandle(control), WideFromUtf8(text).c_str());
}

bool Win32FrmMain::Enabled(TControl control) const {
  return IsWindowEnabled(ControlHandle(control)) != FALSE;
}

void Win32FrmMain::SetEnabled(TControl control, bool enabled) {
  EnableWindow(ControlHandle(control), enabled ? TRUE : FALSE);
}

bool Win32FrmMain::Visible(TControl control) const {
  // Reads the control's own style bit. IsWindowVisible would also say no whenever the form, or the
  // panel around the control, is hidden.
  return (GetWindowLongPtrW(ControlHandle(control), GWL_STYLE) & WS_VISIBLE) != 0;
}

void Win32FrmMain::SetVisible(TControl control, bool visible) {
  HWND hwnd = ControlHandle(control);
  ShowWindow(hwnd, visible ? SW_SHOW : SW_HIDE);
  // Raises the control above its siblings, so that the panel shows on top of the memo it overlaps.
  if (visible) SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void Win32FrmMain::MemoAppendLine(const std::string& line) {
  HWND memo = ControlHandle(TControl::MemText);
  std::wstring add = WideFromUtf8(line);
  const int length = GetWindowTextLengthW(memo);
  // The break goes before the new line, and not in an empty memo, so the text never ends in a
  // spare blank line because of it.
  if (length > 0) add = L"\r\n" + add;
  // The caret at the end (a start of -1 would only drop the selection).
  SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
}

void Win32FrmMain::MemoSetLines(const std::vector<std::string>& lines) {
  SetWindowTextW(ControlHandle(TControl::MemText), CrLfLines(lines).c_str());
}

int Win32FrmMain::GaugeProgress(TControl gauge) const {
  return static_cast<int>(SendMessageW(ControlHandle(gauge), PBM_GETPOS, 0, 0));
}

void Win32FrmMain::SetGaugeProgress(TControl gauge, int progress) {
  // std::clamp is undefined when the low bound exceeds the high one, which can happen between
  // setting the minimum and the maximum: with {50, 20} the bounds become 50 and 50.
  const auto [lo, hi] = ranges_.at(gauge);
  // The gauge keeps to its range instead of ignoring a value outside it.
  SendMessageW(ControlHandle(gauge), PBM_SETPOS, std::clamp(progress, lo, std::max(lo, hi)), 0);
}

void Win32FrmMain::SetGaugeMinimum(TControl gauge, int minimum) {
  auto& range = ranges_.at(gauge);
  range.first = minimum;
  SendMessageW(ControlHandle(gauge), PBM_SETRANGE32, range.first, range.second);
}

void Win32FrmMain::SetGaugeMaximum(TControl gauge, int maximum) {
  auto& range = ranges_.at(gauge);
  range.second = maximum;
  SendMessageW(ControlHandle(gauge), PBM_SETRANGE32, range.first, range.second);
}

bool Win32FrmMain::TimerEnabled(TTimer timer) const { return running_.count(timer) != 0; }

void Win32FrmMain::SetTimerEnabled(TTimer timer, bool enabled) {
  if (!enabled) {
    // KillTimer leaves a WM_TIMER already queued; taking the timer out of running_ is what makes
    // OnTimer ignore it.
    if (running_.erase(timer)) KillTimer(window_, TimerId(timer));
  } else if (!running_.count(timer)) {
    SetTimer(window_, TimerId(timer), static_cast<UINT>(TimerIntervalMs(timer)), nullptr);
    running_.insert(timer);
  }
}

void Win32FrmMain::ShowInFront() {
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
}

void Win32FrmMain::BringToFront() {
  // Unlike ShowInFront, leaves a hidden form hidden. A minimized one still counts as visible and
  // is restored.
  if (!IsWindowVisible(window_)) return;
  SetForegroundWindow(window_);
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
}

void Win32FrmMain::Minimize() {
  // On a hidden form SW_MINIMIZE would bring up its taskbar button.
  if (IsWindowVisible(window_)) ShowWindow(window_, SW_MINIMIZE);
}

void Win32FrmMain::Hide() { ShowWindow(window_, SW_HIDE); }
bool Win32FrmMain::WindowVisible() const { return IsWindowVisible(window_) != FALSE; }

// The end of the run is a posted request (QuitRequest), not the thread's
// quit itself: a message box opened while a quit is pending closes at
// once, and a stop's kDownloadStopped, posted after its kDownloadFailed
// box was answered, must still show its own box.
void Win32FrmMain::Close() { PostQuitRequest(); }

// One request at a time: two would find each other queued for ever.
void Win32FrmMain::PostQuitRequest() {
  if (quit_requested_) return;
  // A failed post leaves the flag false, so a later Close can try again.
  quit_requested_ = PostMessageW(window_, kWmQuitRequest, 0, 0) != FALSE;
}

// The quit comes once nothing else is posted and no box is open: codes
// still on their way are handled first, each box is answered first.
void Win32FrmMain::QuitRequest() {
  // This request is now used up; were the flag still set, PostQuitRequest below would return
  // without posting.
  quit_requested_ = false;
  if (boxes_open_ > 0) {
    // Box posts the request again when the last open box closes.
    quit_deferred_ = true;
  } else if (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) != 0) {
    // The high word reports what is queued now, the low word only what is new since the last
    // check. Posting again puts the request behind the waiting messages.
    PostQuitRequest();
  } else {
    PostQuitMessage(0);
  }
}

int Win32FrmMain::Box(const wchar_t* title, const std::string& text, UINT style) {
  // A count, not a flag, because a box's own loop can dispatch a message that opens another. With
  // two open it goes 2, 1, 0, and only the last to close revives a deferred quit.
  ++boxes_open_;
  int answer = MessageBoxW(window_, WideFromUtf8(text).c_str(), title, style);
  if (--boxes_open_ == 0 && quit_deferred_) {
    quit_deferred_ = false;
    PostQuitRequest();
  }
  return answer;
}

bool Win32FrmMain::TrayAvailable() const {
  return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

bool Win32FrmMain::TrayAdd(const std::string& balloon) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window_;
  nid.uID = kTrayIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_INFO;
  nid.uCallbackMessage = WM_TRAY_CALLBACK;
  nid.hIcon = icon_;
  // The text is at most 255 bytes of code page 936: it fits the field.
  lstrcpynW(nid.szInfo, WideFromUtf8(balloon).c_str(), ARRAYSIZE(nid.szInfo));
  nid.dwInfoFlags = NIIF_NONE;
  nid.uTimeout = 10000;
  // Changes the existing icon if there is one. When that fails, as after Explorer restarts and
  // loses its icons, the icon is added afresh.
  if (tray_added_ && Shell_NotifyIconW(NIM_MODIFY, &nid)) return true;
  tray_added_ = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  return tray_added_;
}

bool Win32FrmMain::TrayDelete() {
  if (!tray_added_) return false;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window_;
  // Window and ID together name the icon, so both must match those in TrayAdd.
  nid.uID = kTrayIconId;
  tray_added_ = false;
  return Shell_NotifyIconW(NIM_DELETE, &nid) != FALSE;
}

int Win32FrmMain::ShowMessageBox(const std::string& text, int style) {
  return Box(L"提示", text, static_cast<UINT>(style));
}

void Win32FrmMain::ShowException(const std::string& message) {
  // Goes through Box like the other messages, so a quit also waits until an error has been
  // answered.
  Box(L"检查更新", message, MB_OK | MB_ICONSTOP);
}

}  // namespace kestrel
