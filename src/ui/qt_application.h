// The application object as the updater sets it up, once, right after the
// QApplication exists: its title, Qt's own Chinese texts for the standard
// buttons ("是(Y)", "否(N)", "确定"), and a hidden window that does not
// end the program when a message box closes.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>

namespace kestrel {

// The application's title, as the user sees it.
inline constexpr const char* kApplicationTitle = "检查更新";

// True when Qt's Chinese translation was found and installed; without it
// the standard buttons keep Qt's English texts and the program goes on.
bool SetUpApplication();

// Where Qt's Chinese translation of its own texts is read from.
QString QtChineseTranslationFile();

}  // namespace kestrel
