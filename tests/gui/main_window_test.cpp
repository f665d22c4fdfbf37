// SPDX-License-Identifier: MIT
// The Qt window as a user meets it: real widgets, clicked, offscreen. The
// device is simulated; the file dialog and the message boxes are scripted.
#include "sim/SimulatedHid.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PageLines.h"
#include "tests/support/TempDir.h"
#include "ui/qt/MainWindow.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <map>

namespace corvale {

using test::Bytes;
using Kind = DeviceFault::Kind;

// One recorded call of the window's messageBox hook. The detail of a failure travels in the
// caption: an empty file gives text "Firmware file error." and caption "the file is empty".
struct Box {
    QString text;
    QString caption;
};

// One window over a simulated HID bus, with the dialogs recorded.
class Harness {
public:
    // Without a device on the bus `device` stays null, so a test that passes false must not
    // dereference it.
    explicit Harness(bool devicePresent) {
        if (devicePresent) {
            device = &hid.AddDevice("/dev/hidraw0");
        }
        window = std::make_unique<MainWindow>(hid);
        // The hooks capture `this`, so a Harness has to stay where it was built for as long as its
        // window lives.
        window->openDialog = [this]() -> std::optional<QString> {
            ++dialogsRun;
            // The log is copied at the moment the dialog would open, which lets a test tell lines
            // written before it from lines written after.
            logWhenDialogOpened = Log();
            return chosenFile;
        };
        window->messageBox = [this](const QString& text, const QString& caption) {
            boxes.push_back({text, caption});
        };
        window->messageDialog = [this](const QString& text) { dialogs.push_back(text); };
        window->show();
    }

    // Splitting an empty memo still yields one empty string, and the expected logs count that
    // first empty line: they all begin with "".
    QStringList Log() const { return window->Memo1->toPlainText().split('\n'); }

    test::TempDir dir;
    // Declared before `window`, so the window is destroyed first and never outlives the bus it was
    // built over.
    SimulatedHid hid;
    VirtualDevice* device = nullptr;
    std::unique_ptr<MainWindow> window;
    // What the scripted file dialog answers; an empty optional plays a user who cancels.
    std::optional<QString> chosenFile;
    int dialogsRun = 0;
    QStringList logWhenDialogOpened;
    std::vector<Box> boxes;
    QStringList dialogs;
};

// The expected log lines as Qt strings. The counts are int because the test tables carry int
// columns; they must not be negative, since the casts to unsigned would wrap.
QStringList PageLines(int accepted, int total) {
    QStringList lines;
    for (const std::string& line : corvale::test::PageLines(static_cast<std::uint32_t>(accepted),
                                                            static_cast<std::uint32_t>(total))) {
        lines << QString::fromStdString(line);
    }
    return lines;
}

// The window's controls in the order Tab visits them, from Button1.
QList<QWidget*> TabOrder(MainWindow& window) {
    // The focus chain also runs through widgets that are not among these four, such as a text
    // edit's inner parts, so the walk keeps only what is listed here.
    const QList<QWidget*> controls{window.Button1, window.Memo1, window.Button3,
                                   window.ProgressBar1};
    QList<QWidget*> order{window.Button1};
    // The chain is a ring, so coming back to Button1 ends the walk.
    for (QWidget* next = window.Button1->nextInFocusChain(); next != window.Button1;
         next = next->nextInFocusChain()) {
        // A control counts only if Tab can reach it, which is how ProgressBar1 can be listed above
        // and still be absent from the result.
        if (controls.contains(next) && next->focusPolicy() & Qt::TabFocus &&
            !order.contains(next)) {
            order << next;
        }
    }
    return order;
}

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot it is named after, which then runs once per row. Each run builds its own Harness,
// so no log, fault or report carries over.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // QRect takes x, y, width and height. QFETCH finds a column by its name and type, so both must
    // match the test below.
    void controlsAreLaidOut_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("Button1") << "Button1"
                                 << "Enter bootloader" << QRect(8, 8, 97, 25);
        QTest::newRow("Memo1") << "Memo1"
                               << "" << QRect(0, 40, 209, 89);
        QTest::newRow("Button3") << "Button3"
                                 << "Write firmware" << QRect(112, 8, 97, 25);
        QTest::newRow("ProgressBar1") << "ProgressBar1"
                                      << "" << QRect(0, 136, 216, 17);
    }
    void controlsAreLaidOut() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);
        Harness harness(true);
        // The lookup goes by object name, so this also fails if a control loses its name.
        QWidget* control = harness.window->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), geometry);
        // Only buttons have their text compared; the empty text in the Memo1 and ProgressBar1 rows
        // is a filler.
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
        }
    }

    void windowHasItsCaptionFontAndOrder() {
        Harness harness(true);
        MainWindow& window = *harness.window;
        QCOMPARE(window.objectName(), QString("Form1"));
        QCOMPARE(window.windowTitle(), QString("Corvale bootloader"));
        // QFont::family() gives the name that was asked for, not the font the platform put in its
        // place, so this holds on a machine without that font.
        QCOMPARE(window.font().family(), QString("MS Sans Serif"));
        QCOMPARE(window.font().pixelSize(), 11);
        QCOMPARE(window.pos(), QPoint(412, 207));
        QCOMPARE(TabOrder(window), (QList<QWidget*>{window.Button1, window.Memo1, window.Button3}));
        // Without this setting QPlainTextEdit inserts a tab character, and the keyboard rows that
        // tab out of the memo would fail.
        QVERIFY(window.Memo1->tabChangesFocus());
        QCOMPARE(window.ProgressBar1->minimum(), 0);
        QCOMPARE(window.ProgressBar1->maximum(), 100);
        QCOMPARE(window.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(window.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(!window.Memo1->isReadOnly());
        QCOMPARE(window.Memo1->document()->blockCount(), 1); // one empty line
    }

    // Keys as a user presses them on the focused control, one row a
    // sequence: where the focus ends, and what the keys did.
    void keyboard_data() {
        // Key names separated by spaces, pressed from left to right starting on Button1. "tab tab
        // enter" goes to Memo1, then Button3, then opens the file dialog once.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("focusAfter");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<int>("entered");
        QTest::newRow("nothing") << ""
                                 << "Button1" << 0 << 0;
        QTest::newRow("tab") << "tab"
                             << "Memo1" << 0 << 0;
        QTest::newRow("tab out of the memo") << "tab tab"
                                             << "Button3" << 0 << 0;
        QTest::newRow("tab round") << "tab tab tab"
                                   << "Button1" << 0 << 0;
        QTest::newRow("shift tab") << "backtab"
                                   << "Button3" << 0 << 0;
        QTest::newRow("shift tab out of the memo") << "tab backtab"
                                                   << "Button1" << 0 << 0;
        // A QPushButton takes Return only as a default or auto-default button, while Space works
        // on any, so the two keys have separate rows.
        QTest::newRow("enter on Write firmware") << "tab tab enter"
                                                 << "Button3" << 1 << 0;
        QTest::newRow("space on Write firmware") << "tab tab space"
                                                 << "Button3" << 1 << 0;
        QTest::newRow("enter on Enter bootloader") << "enter"
                                                   << "Button1" << 0 << 1;
        QTest::newRow("space on Enter bootloader") << "space"
                                                   << "Button1" << 0 << 1;
        QTest::newRow("escape") << "escape"
                                << "Button1" << 0 << 0;
        QTest::newRow("escape in the memo") << "tab escape"
                                            << "Memo1" << 0 << 0;
    }
    void keyboard() {
        QFETCH(QString, keys);
        QFETCH(QString, focusAfter);
        // Counts file dialogs and is compared with dialogsRun; it is not the harness's own
        // `dialogs` list of messages.
        QFETCH(int, dialogs);
        QFETCH(int, entered);
        Harness harness(true);
        QApplication::setActiveWindow(harness.window.get());
        // QApplication::focusWidget() is null while no window of the program is active, and the
        // key clicks below need a target.
        QVERIFY(QTest::qWaitForWindowActive(harness.window.get()));
        const std::map<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> named{
            {"tab", {Qt::Key_Tab, Qt::NoModifier}},
            {"backtab", {Qt::Key_Backtab, Qt::ShiftModifier}},
            {"enter", {Qt::Key_Return, Qt::NoModifier}},
            {"space", {Qt::Key_Space, Qt::NoModifier}},
            {"escape", {Qt::Key_Escape, Qt::NoModifier}}};

        // Skipping empty parts makes the "nothing" row press no key at all.
        for (const QString& key : keys.split(' ', Qt::SkipEmptyParts)) {
            // at() throws on a name that is not in the map, so a misspelt row fails instead of
            // passing with a key left out.
            const auto [code, modifiers] = named.at(key);
            // The focus is read again for every key, so a key after "tab" lands on the control
            // that Tab moved to.
            QTest::keyClick(QApplication::focusWidget(), code, modifiers);
        }

        QVERIFY(QApplication::focusWidget() != nullptr);
        QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
        QCOMPARE(harness.dialogsRun, dialogs);
        QCOMPARE(static_cast<int>(harness.device->EnterBootloaderCount()), entered);
        // Escape closes a QDialog by default; this window has to stay open.
        QVERIFY(harness.window->isVisible());
        // No key typed into the memo (Escape, Tab) changes the log.
        QCOMPARE(harness.window->Memo1->document()->blockCount(), dialogs + entered > 0 ? 2 : 1);
    }

    void resizeKeepsTheBarAlongTheBottom() {
        Harness harness(true);
        harness.window->resize(400, 300);
        // The bar keeps its height of 17 and takes the full width: 300 - 17 = 283 for its top. The
        // macro retries for a while, so a layout that settles only once events are processed still
        // passes.
        QTRY_COMPARE(harness.window->ProgressBar1->geometry(), QRect(0, 283, 400, 17));
        QCOMPARE(harness.window->Button3->geometry(), QRect(112, 8, 97, 25));
        QCOMPARE(harness.window->Memo1->geometry(), QRect(0, 40, 209, 89));
    }

    void enterBootloader_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("unplugged");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("entered");
        QTest::newRow("present") << true << false << QStringList{"", "Corvale found."} << 1;
        QTest::newRow("absent") << false << false << QStringList{"", "Corvale not found."} << 0;
        // The device is still found, so "Corvale found." comes first and only the write of the
        // report fails.
        QTest::newRow("report not written")
            << true << true << QStringList{"", "Corvale found.", "Enter bootloader error."} << 0;
    }
    void enterBootloader() {
        QFETCH(bool, present);
        QFETCH(bool, unplugged);
        QFETCH(QStringList, log);
        QFETCH(int, entered);
        Harness harness(present);
        // Only for rows with a device: `device` is null when `present` is false.
        if (unplugged) {
            harness.device->Unplug();
        }

        QTest::mouseClick(harness.window->Button1, Qt::LeftButton);

        QCOMPARE(harness.Log(), log);
        if (harness.device != nullptr) {
            QCOMPARE(static_cast<int>(harness.device->EnterBootloaderCount()), entered);
        }
        QCOMPARE(harness.dialogsRun, 0);
    }

    void writeFirmware_data() {
        QTest::addColumn<int>("size");
        // -1 means no page is refused; otherwise the number counts from 0.
        QTest::addColumn<int>("refusedPage");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("ends");
        // With 32-byte pages, 33 bytes need a second page for the last byte, hence 2 of 2.
        QTest::newRow("33 bytes") << 33 << -1
                                  << (QStringList{"", "Corvale found."} + PageLines(2, 2)) << 2 << 2
                                  << 1;
        // Pages 0 to 4 are accepted and page 5 is refused, so the log and the bar both stop at 5
        // of 10 and no end command goes out.
        QTest::newRow("page 5 of 10 refused")
            << 320 << 5
            << (QStringList{"", "Corvale found."} + PageLines(5, 10) +
                QStringList{"Page write error: 5/10"})
            << 5 << 10 << 0;
        // 49152 / 32 = 1536 pages. One byte more is refused as a file error, see
        // fileErrorShowsItsBox.
        QTest::newRow("largest image")
            << 49152 << -1 << (QStringList{"", "Corvale found."} + PageLines(1536, 1536)) << 1536
            << 1536 << 1;
    }
    void writeFirmware() {
        QFETCH(int, size);
        QFETCH(int, refusedPage);
        QFETCH(QStringList, log);
        QFETCH(int, position);
        QFETCH(int, maximum);
        QFETCH(int, ends);
        Harness harness(true);
        // The check must come before the cast, which would turn -1 into page 65535.
        if (refusedPage >= 0) {
            harness.device->AddFault({Kind::RefusePage, static_cast<std::uint16_t>(refusedPage)});
        }
        const Bytes image = test::RandomBytes(static_cast<std::size_t>(size), 7);
        harness.chosenFile = QString::fromStdString(harness.dir.Write("image.bin", image));

        QTest::mouseClick(harness.window->Button3, Qt::LeftButton);

        QCOMPARE(harness.Log(), log);
        QCOMPARE(harness.window->ProgressBar1->minimum(), 0);
        // The bar's range becomes the number of pages, not a percentage.
        QCOMPARE(harness.window->ProgressBar1->maximum(), maximum);
        QCOMPARE(harness.window->ProgressBar1->value(), position);
        QCOMPARE(static_cast<int>(harness.device->EndOfTransferCount()), ends);
        QVERIFY(harness.boxes.empty());
        // Only a finished transfer has a whole image to compare. The device receives full pages,
        // so the file is padded with zeros first: 33 bytes become 64.
        if (ends == 1) {
            QVERIFY(harness.device->RebuiltImage() == test::ZeroPaddedToPages(image, kPageSize));
        }
    }

    void windowKeepsShowingAndTakesNoClickWhileAPageWaits() {
        Harness harness(true);
        harness.device->AddFault({Kind::NoAnswer, 3});
        // The wait must last well past the 400 ms of the timer below; with a shorter timeout the
        // transfer could end before the timer fires, and the test would see no wait.
        harness.window->Form().Link().SetTimeout(std::chrono::milliseconds{1500});
        harness.chosenFile = QString::fromStdString(harness.dir.Write("ten.bin", Bytes(320, 1)));
        QStringList shownDuringWait;
        std::size_t reportsWhenClicked = 0;
        // Runs from the window's own event processing while page 3 waits.
        QTimer::singleShot(400, harness.window.get(), [&] {
            // The locals are captured by reference, which works because the timer fires inside the
            // click on Button3 further down, while they are still in scope.
            shownDuringWait = harness.Log();
            reportsWhenClicked = harness.device->ReceivedReports().size();
            QTest::mouseClick(harness.window->Button1, Qt::LeftButton);
        });

        QTest::mouseClick(harness.window->Button3, Qt::LeftButton);

        const QStringList beforeTheSilentPage =
            QStringList{"", "Corvale found."} + PageLines(3, 10);
        QCOMPARE(shownDuringWait, beforeTheSilentPage);
        // Pages 0, 1 and 2, which were answered, and page 3, which is still waiting.
        QCOMPARE(reportsWhenClicked, std::size_t{4});
        // The click given during the wait ran after the transfer had ended.
        const QStringList afterwards{"Page write error: 3/10", "Corvale found."};
        // The order is the proof: had the click run during the wait, its "Corvale found." would
        // stand before the page error.
        QCOMPARE(harness.Log(), beforeTheSilentPage + afterwards);
        QCOMPARE(harness.device->ReceivedReports().back(), BuildCommandReport(kCmdEnterBootloader));
        // The four page reports and the click's command. Page 3 was not sent again, and no end
        // command followed the failure.
        QCOMPARE(harness.device->ReceivedReports().size(), std::size_t{5});
    }

    // Only an end command would go out: refused as a file error instead.
    void emptyImageIsAFileErrorAndLeavesTheBarStill() {
        Harness harness(true);
        harness.chosenFile = QString::fromStdString(harness.dir.Write("empty.bin", {}));

        QTest::mouseClick(harness.window->Button3, Qt::LeftButton);

        QCOMPARE(harness.Log(), (QStringList{"", "Corvale found."}));
        QCOMPARE(harness.boxes.size(), std::size_t{1});
        QCOMPARE(harness.boxes[0].text, QString("Firmware file error."));
        QCOMPARE(harness.boxes[0].caption, QString("the file is empty"));
        QVERIFY(harness.device->ReceivedReports().empty());
        // A QProgressBar with an empty range animates as if busy.
        QVERIFY(harness.window->ProgressBar1->maximum() > harness.window->ProgressBar1->minimum());
        // A new QProgressBar reports a value one below its minimum until one is set, so this needs
        // the window to have set it.
        QCOMPARE(harness.window->ProgressBar1->value(), harness.window->ProgressBar1->minimum());
    }

    // Discovery comes before the file dialog, so with no device the user is never asked for a
    // file.
    void writeFirmwareWithoutDeviceOpensNoDialog() {
        Harness harness(false);
        QTest::mouseClick(harness.window->Button3, Qt::LeftButton);
        QCOMPARE(harness.Log(), (QStringList{"", "Corvale not found."}));
        QCOMPARE(harness.dialogsRun, 0);
    }

    void cancelledDialogLeavesOnlyTheDiscoveryLine() {
        Harness harness(true);
        harness.chosenFile.reset();
        QTest::mouseClick(harness.window->Button3, Qt::LeftButton);
        QCOMPARE(harness.dialogsRun, 1);
        QCOMPARE(harness.Log(), (QStringList{"", "Corvale found."}));
        // The discovery's line is on screen before the dialog asks for a file.
        QCOMPARE(harness.logWhenDialogOpened, (QStringList{"", "Corvale found."}));
        QVERIFY(harness.boxes.empty());
        QVERIFY(harness.device->ReceivedReports().empty());
    }

    // The window's one file error here: its box, its words as TForm1 gave
    // them (which file errors there are, and their words, is TForm1's to
    // say: tests/unit/form_test.cpp).
    void fileErrorShowsItsBox() {
        Harness harness(true);
        // 49153 bytes, one more than the largest image that writeFirmware sends.
        harness.chosenFile =
            QString::fromStdString(harness.dir.Write("big.bin", Bytes(49153, 1)));

        QTest::mouseClick(harness.window->Button3, Qt::LeftButton);

        QCOMPARE(harness.boxes.size(), std::size_t{1});
        QCOMPARE(harness.boxes[0].text, QString("Firmware file error."));
        QCOMPARE(harness.boxes[0].caption, QString("File to long."));
        QCOMPARE(harness.Log(), (QStringList{"", "Corvale found."}));
        // The size is checked before the first page, so the device has not been sent part of an
        // image.
        QVERIFY(harness.device->ReceivedReports().empty());
    }

    void secondClickFindsAndLogsAgain_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("line");
        QTest::newRow("present") << true << "Corvale found.";
        QTest::newRow("absent") << false << "Corvale not found.";
    }
    void secondClickFindsAndLogsAgain() {
        QFETCH(bool, present);
        QFETCH(QString, line);
        Harness harness(present);
        // Two quick clicks: the second line must show as soon as its command
        // ends, not wait for a later repaint.
        QTest::mouseClick(harness.window->Button1, Qt::LeftButton);
        QTest::mouseClick(harness.window->Button1, Qt::LeftButton);
        // Each click adds one line and the earlier ones stay; the empty first line appears once.
        QCOMPARE(harness.Log(), (QStringList{"", line, line}));
        if (present) {
            QCOMPARE(static_cast<int>(harness.device->EnterBootloaderCount()), 2);
        }
    }
};

} // namespace corvale

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(corvale::MainWindowTest)
#include "main_window_test.moc"
