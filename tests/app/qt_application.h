#pragma once
// The one application object of the app test program, on the offscreen
// platform unless the environment chose another. Every window test calls it
// first; it creates the object only when none exists.
#include <QApplication>
#include <QFont>

namespace ridola {

inline QApplication& TestApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QFont::insertSubstitution("Arial", "Liberation Sans");
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing it down among the other static objects at exit
  // crashes inside Qt's input-device clean-up.
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

}  // namespace ridola
