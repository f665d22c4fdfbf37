// The Linux program: the application, its one window, its message loop.
#include "device/HidDevice.h"
#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        const std::unique_ptr<corvale::HidBackend> backend = corvale::MakeSystemBackend();
        corvale::MainWindow Form1(*backend);
        Form1.show();
        application.exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QString(), QString::fromLocal8Bit(error.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QString(), QString());
    }
    return 0;
}
