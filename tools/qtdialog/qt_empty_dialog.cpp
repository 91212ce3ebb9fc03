// Shows an empty dialog and, once the event loop runs with the dialog shown, appends to the file
// named by its one argument and ends: the least a Qt Widgets program does to show a dialog.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QApplication app(argc, argv);
  QDialog dialog;
  dialog.show();
  QTimer::singleShot(0, [&] {
    std::ofstream(argv[1], std::ios::app);
    app.quit();
  });
  return QApplication::exec();
}
