// SPDX-License-Identifier: MIT
// The Linux program: the application, its one window, its message loop.
// `corvale-bootloader --simulate[=FAULTS]` is a try-out without hardware:
// the window talks to virtual devices paced like full-speed USB.
#include "device/HidDevice.h"
#include "sim/Simulation.h"
#include "ui/WindowCommandLine.h"
#include "ui/qt/MainWindow.h"
#include "version/Version.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

// Qt's own options, which QApplication takes from the command line.
const corvale::ToolkitOptions kQtOptions{
    {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
     "-qwindowicon", "-qwindowtitle", "-style", "-stylesheet", "-display", "-geometry", "-session",
     "-name", "-title", "-visual"},
    {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"}};

// Exit codes as corvale-flash gives them.
constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;
constexpr int kExitIo = 74;

int Print(std::FILE* stream, const std::string& text, int code) {
    const bool written = std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
    return written ? code : kExitIo;
}

bool Given(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

// Whether the user chose Qt's platform plugin (QT_QPA_PLATFORM, -platform).
bool PlatformChosen(const std::vector<std::string>& args) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return Given(args, "-platform") || (platform != nullptr && *platform != '\0');
}

// A window system to connect to, as Qt would look for one: without any,
// Qt gives up with an abort and advice to reinstall, which helps no one.
bool DisplayNamed(const std::vector<std::string>& args) {
    if (PlatformChosen(args)) {
        return true; // the user knows what it needs
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return Given(args, "-display") || (x11 != nullptr && *x11 != '\0') ||
           (wayland != nullptr && *wayland != '\0');
}

// Messages of Qt's platform plugin are held back until the application
// stands: if it cannot (a display named but not reachable, a platform
// plugin that will not start), one line of ours replaces them and Qt's
// abort.
bool applicationStarted = false;
const char* cannotStart = corvale::kNoDisplay;
std::vector<std::string> heldBack;

void PlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!applicationStarted) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", cannotStart);
            std::fflush(stderr);
            std::_Exit(kExitUnavailable);
        }
        heldBack.push_back(qFormatLogMessage(type, context, text).toStdString());
        return;
    }
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Answered before any window or display is needed, so that it works in
    // a plain terminal and over ssh.
    const corvale::WindowCommandLine line = corvale::ParseWindowCommandLine(args, kQtOptions);
    switch (line.action) {
    case corvale::WindowCommandLine::Action::Version:
        return Print(stdout,
                     std::string("corvale-bootloader ") + corvale::VersionText() + "\n" +
                         corvale::kLicenceLine + "\n",
                     0);
    case corvale::WindowCommandLine::Action::Help:
        return Print(stdout, corvale::WindowUsage(), 0);
    case corvale::WindowCommandLine::Action::Usage:
        return Print(stderr,
                     "corvale-bootloader: " + line.problem + "\n\n" + corvale::WindowUsage(),
                     kExitUsage);
    case corvale::WindowCommandLine::Action::OpenWindow:
        break;
    }
    // A bad fault list is a bad command line, told before any window.
    std::unique_ptr<corvale::HidBackend> backend;
    if (line.simulation) {
        const auto plan = corvale::ParseTryOut(*line.simulation);
        if (!plan) {
            return Print(stderr,
                         "corvale-bootloader: --simulate: " + plan.error() + "\n\n" +
                             corvale::WindowUsage(),
                         kExitUsage);
        }
        backend = corvale::MakeSimulatedBus(*plan);
    }
    if (!DisplayNamed(args)) {
        return Print(stderr, std::string(corvale::kNoDisplay) + "\n", kExitUnavailable);
    }

    if (PlatformChosen(args)) {
        cannotStart = "corvale-bootloader: the chosen Qt platform (QT_QPA_PLATFORM or -platform) "
                      "cannot open the window; corvale-flash writes firmware without one";
    }
    qInstallMessageHandler(PlatformMessages);
    QApplication application(argc, argv);
    applicationStarted = true;
    for (const std::string& message : heldBack) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationVersion(corvale::VersionText());
    // The installed desktop entry and icon theme give the window its icon.
    QApplication::setDesktopFileName("corvale-bootloader");
    QApplication::setWindowIcon(QIcon::fromTheme("corvale-bootloader"));
    try {
        if (!backend) {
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
