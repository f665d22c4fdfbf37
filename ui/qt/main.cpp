// The Linux program: the application, its one window, its message loop.
// `corvale-bootloader --simulate[=FAULTS]` is a try-out without hardware:
// the window talks to virtual devices paced like full-speed USB.
#include "device/HidDevice.h"
#include "sim/Simulation.h"
#include "ui/qt/MainWindow.h"
#include "version/Version.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace {

// The try-out's fault list when the command line asks for one.
std::optional<std::string> SimulationArgument(const QStringList& arguments) {
    for (const QString& argument : arguments.mid(1)) {
        if (argument == "--simulate") {
            return std::string();
        }
        if (argument.startsWith("--simulate=")) {
            return argument.mid(11).toStdString();
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before any window or display is needed, so that it works in
    // a plain terminal and over ssh.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            const bool written = std::printf("corvale-bootloader %s\n", corvale::VersionText()) > 0;
            return written && std::fflush(stdout) == 0 ? 0 : 74;
        }
    }
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(corvale::VersionText());
    // The installed desktop entry and icon theme give the window its icon.
    QApplication::setDesktopFileName("corvale-bootloader");
    QApplication::setWindowIcon(QIcon::fromTheme("corvale-bootloader"));
    try {
        std::unique_ptr<corvale::HidBackend> backend;
        if (const std::optional<std::string> simulation =
                SimulationArgument(QCoreApplication::arguments())) {
            const auto plan = corvale::ParseTryOut(*simulation);
            if (const std::string* problem = std::get_if<std::string>(&plan)) {
                QMessageBox::critical(nullptr, QString(),
                                      QString::fromStdString("--simulate: " + *problem));
                return 64;
            }
            backend = corvale::MakeSimulatedBus(std::get<corvale::SimulationPlan>(plan));
        } else {
            backend = corvale::MakeSystemBackend();
        }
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
