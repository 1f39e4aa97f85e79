// The start-up bench's yardstick: a Qt Widgets window with nothing in it, built like the program.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(600, 400);
    window.show();
    return app.exec();
}
