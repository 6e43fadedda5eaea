#pragma once

#include <QUrl>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace quorlane {

class AboutView;
class AppCoordinator;
class WindowDestructionWatching;

// The one About window of the process: created on first show, hidden when the user closes it,
// shown again with fresh content (and the frame the user gave it) on the next show.
namespace AppAboutPanel {

inline constexpr const char* homepage = "https://kezo.com/quorlane";
inline constexpr int width = 560;
inline constexpr int height = 660;
inline constexpr int minimumWidth = 520;
inline constexpr int minimumHeight = 620;

// Returns the live section of the support report; main thread.
using ReportSource = std::function<std::string()>;

// Shows the window, creating it if needed, with new content built around `supportReport`. With
// `destruction`, a window whose native window another client destroys is made anew at the next show.
void show(ReportSource supportReport, std::shared_ptr<WindowDestructionWatching> destruction = nullptr);
// The window; null before the first show.
QWidget* window();
// The content shown now; null before the first show.
AboutView* view();

// The report source every opener passes: the coordinator's live section while it exists, else
// "Live state unavailable.". Holds the coordinator weakly.
ReportSource liveReport(std::weak_ptr<AppCoordinator> coordinator);

}  // namespace AppAboutPanel

}  // namespace quorlane
