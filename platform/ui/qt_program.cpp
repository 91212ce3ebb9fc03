/*
 * Prepares Qt for a program's forms. It picks the offscreen platform when there is neither a
 * display nor a platform chosen by the user. It also replays a UI script through a single-shot
 * timer that restarts after each step with the delay Play returns, and stops on a negative delay.
 */
#include "platform/ui/qt_program.h"

#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <memory>
#include <string>

#include "platform/ui/qt_backend.h"
#include "platform/ui/ui_script.h"
#include "platform/ui/widget_backend.h"

void ChooseQtPlatform() {
  if (getenv("QT_QPA_PLATFORM") || getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void PlayUiScriptSetting(TForm& form, TQtBackend& backend) {
  const char* path = getenv("VARNEX_UI_SCRIPT");
  if (!path || !*path) return;
  auto player = std::make_shared<TUiScriptPlayer>(form, LoadUiScript(path), [&backend](TForm& shown, const std::string& png) {
    return backend.SaveScreenshot(shown, png);
  });
  auto timer = new QTimer(qApp);
  timer->setSingleShot(true);
  // The lambda holds the shared player, so the player lives as long as the connection to the timer
  // owned by qApp.
  QObject::connect(timer, &QTimer::timeout, qApp, [player, timer] {
    int wait = -1;
    RunInputHandler([&] { wait = player->Play(); });
    if (wait >= 0) timer->start(wait);
  });
  timer->start(0);
}
