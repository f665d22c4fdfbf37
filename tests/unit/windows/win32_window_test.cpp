// SPDX-License-Identifier: MIT
// The real Win32 window under Wine and Xvfb: created as the program creates
// it, clicked with BM_CLICK, and read back through its controls.
#include "base/windows/Win32.h"
#include "sim/SimulatedHid.h"
#include "tests/support/CaseName.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PageLines.h"
#include "tests/support/TempDir.h"
#include "ui/win32/MainWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace corvale {
namespace {

using test::Bytes;

// GetWindowTextLengthA leaves out the terminating null, so the buffer gets one character more for
// GetWindowTextA to write it. The second resize cuts the string back to the count really copied:
// an empty control gives a buffer of 1, a count of 0 and so "".
std::string TextOf(HWND control) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(control)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextA(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A control's rectangle in its parent's client coordinates.
RECT RectOf(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    // A RECT is laid out as two POINTs, so a count of 2 maps both corners from the screen (the
    // null window) to the parent in one call.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Right and bottom lie just outside the rectangle, so the plain differences are the width and
// height that ControlRect holds.
void ExpectRect(HWND control, const ControlRect& expected) {
    const RECT rect = RectOf(control);
    EXPECT_EQ(rect.left, expected.left);
    EXPECT_EQ(rect.top, expected.top);
    EXPECT_EQ(rect.right - rect.left, expected.width);
    EXPECT_EQ(rect.bottom - rect.top, expected.height);
}

// Each test gets a fresh fixture: it prepares the device and chosenFile, calls Open with one of
// the two backends, then clicks or posts keys and reads the controls back. Nothing may touch
// window before Open has made it.
class Win32Window : public ::testing::Test {
protected:
    // Runs once before the first test of the suite: the progress bar's window class must be
    // registered before a window can create one.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    }

    void Open(HidBackend& backend) {
        window = std::make_unique<Win32MainWindow>(GetModuleHandleA(nullptr), backend);
        window->openDialog = [this](std::string& fileName) {
            ++dialogsRun;
            // No chosen file plays the user cancelling the dialog; the run has been counted by
            // then, so dialogsRun includes cancelled ones.
            if (!chosenFile) {
                return false;
            }
            fileName = *chosenFile;
            return true;
        };
        window->messageBox = [this](const std::string& text, const std::string& caption) {
            // Text and caption are joined into one string, so a single comparison checks both, and
            // the vector's size tells how many boxes came up.
            boxes.push_back(text + " | " + caption);
        };
        ShowWindow(window->Form1, SW_SHOW);
        UpdateWindow(window->Form1);
    }

    // SendMessageA returns only when the button's click has been handled, so the whole command,
    // transfer included, is over when Click returns and its results can be checked at once.
    static void Click(HWND button) { SendMessageA(button, BM_CLICK, 0, 0); }
    std::string Memo() const { return TextOf(window->Memo1); }
    int Position() const {
        return static_cast<int>(SendMessageA(window->ProgressBar1, PBM_GETPOS, 0, 0));
    }
    int Maximum() const {
        // With FALSE, PBM_GETRANGE returns the upper limit of the range; TRUE would return the
        // lower one.
        return static_cast<int>(SendMessageA(window->ProgressBar1, PBM_GETRANGE, FALSE, 0));
    }

    // Both backends are declared before window, so they are destroyed after it: the form works on
    // a reference to its backend.
    std::unique_ptr<HidBackend> system = MakeSystemBackend();
    SimulatedHid simulated;
    std::unique_ptr<Win32MainWindow> window;
    std::optional<std::string> chosenFile;
    int dialogsRun = 0;
    std::vector<std::string> boxes;
    test::TempDir dir;
};

TEST_F(Win32Window, IsLaidOutAsDesigned) {
    Open(*system);

    EXPECT_EQ(TextOf(window->Form1), "Corvale bootloader");
    EXPECT_EQ(TextOf(window->Button1), "Enter bootloader");
    EXPECT_EQ(TextOf(window->Button3), "Write firmware");
    EXPECT_EQ(Memo(), ""); // one empty line

    RECT outer;
    GetWindowRect(window->Form1, &outer);
    EXPECT_EQ(outer.right - outer.left, 224);
    EXPECT_EQ(outer.bottom - outer.top, 187);
    // The form designer's own figures, not the constants they were built from.
    ExpectRect(window->Button1, {8, 8, 97, 25});
    ExpectRect(window->Memo1, {0, 40, 209, 89});
    ExpectRect(window->Button3, {112, 8, 97, 25});
    RECT client;
    GetClientRect(window->Form1, &client);
    ExpectRect(window->ProgressBar1, {0, client.bottom - 17, client.right, 17});
    EXPECT_EQ(Maximum(), 100);
    EXPECT_EQ(Position(), 0);

    const auto memoStyle = static_cast<DWORD>(GetWindowLongPtrA(window->Memo1, GWL_STYLE));
    EXPECT_TRUE(memoStyle & ES_MULTILINE);
    EXPECT_FALSE(memoStyle & (WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL | ES_READONLY));

    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(window->Button1, WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(font.lfHeight, -11);

    EXPECT_EQ(GetNextDlgTabItem(window->Form1, window->Button1, FALSE), window->Memo1);
    EXPECT_EQ(GetNextDlgTabItem(window->Form1, window->Memo1, FALSE), window->Button3);
    EXPECT_EQ(GetNextDlgTabItem(window->Form1, window->Button3, FALSE), window->Button1);
}

TEST_F(Win32Window, ResizeKeepsTheBarAlongTheBottom) {
    Open(*system);
    SetWindowPos(window->Form1, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    RECT client;
    GetClientRect(window->Form1, &client);
    ExpectRect(window->ProgressBar1, {0, client.bottom - 17, client.right, 17});
    ExpectRect(window->Button3, {112, 8, 97, 25});
}

TEST_F(Win32Window, WithoutADeviceBothButtonsSayNotFound) {
    Open(*system); // Wine lists no HID interface

    Click(window->Button1);
    Click(window->Button3);

    // The log starts as one empty line and lines are added after it, hence the leading line break
    // and none at the end.
    EXPECT_EQ(Memo(), "\r\nCorvale not found.\r\nCorvale not found.");
    // FindDevice comes first in Button3Click, and its failure ends the command before the file
    // dialog.
    EXPECT_EQ(dialogsRun, 0);
}

TEST_F(Win32Window, WritesFirmwareWithLogAndProgress) {
    VirtualDevice& device = simulated.AddDevice("\\\\?\\hid#vid_0483&pid_a046#1");
    // Pages count from 0, so refusing page 5 lets pages 0 to 4 through.
    device.AddFault({DeviceFault::Kind::RefusePage, 5});
    // 320 bytes make 10 pages of 32.
    chosenFile = dir.Write("ten.bin", Bytes(320, 1));
    Open(simulated);

    Click(window->Button3);

    std::string expected = "\r\nCorvale found.";
    for (const std::string& line : test::PageLines(5, 10)) {
        expected += "\r\n" + line;
    }
    expected += "\r\nPage write error: 5/10";
    EXPECT_EQ(Memo(), expected);
    // Only PageWritten moves the bar: five pages went through and the refused one adds nothing.
    // The transfer stops there, so no end of transfer is sent either.
    EXPECT_EQ(Position(), 5);
    EXPECT_EQ(Maximum(), 10);
    EXPECT_EQ(device.EndOfTransferCount(), 0u);
}

// The transfer logs far faster than the form's 50 ms paint interval, so many lines and bar steps
// wait in the form. RunCommand's forced paint at the end must bring out the rest, or the last line
// and position would be missing here.
TEST_F(Win32Window, LargestImageFillsTheBar) {
    VirtualDevice& device = simulated.AddDevice("\\\\?\\hid#vid_0483&pid_a046#1");
    chosenFile = dir.Write("big.bin", Bytes(kMaxImageSize, 7));
    Open(simulated);

    Click(window->Button3);

    const std::string memo = Memo();
    // The last page's index is 1535 as pages count from 0, while the bar counts written pages and
    // so ends at 1536. Adding 2 steps over the line break that rfind found.
    EXPECT_EQ(memo.substr(memo.rfind("\r\n") + 2), "Page written: 1535/1536");
    EXPECT_EQ(Position(), 1536);
    EXPECT_EQ(Maximum(), 1536);
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
}

TEST_F(Win32Window, FileErrorShowsItsMessageBox) {
    // Without a device the command would end before the dialog, and the missing file would never
    // be opened.
    simulated.AddDevice("\\\\?\\hid#vid_0483&pid_a046#1");
    chosenFile = dir.PathOf("missing.bin");
    Open(simulated);

    Click(window->Button3);

    EXPECT_EQ(boxes, std::vector<std::string>{"File open error. | File open error"});
    EXPECT_EQ(Memo(), "\r\nCorvale found.");
}

TEST_F(Win32Window, EnterBootloaderErrorIsLogged) {
    // The unplugged device is still listed and opened, so the log says it was found; only sending
    // the request fails.
    simulated.AddDevice("\\\\?\\hid#vid_0483&pid_a046#1").Unplug();
    Open(simulated);

    Click(window->Button1);

    EXPECT_EQ(Memo(), "\r\nCorvale found.\r\nEnter bootloader error.");
}

// Keys pressed on the focused control, in order, each handled by the
// window's own message loop as a user's key would be.
struct KeyCase {
    const char* name;
    // Virtual-key codes; an empty list checks the starting state alone.
    std::vector<WORD> keys;
    const char* focusAfter; // "Button1", "Memo1" or "Button3"
    // How many times the open dialog is to run. These cases set no chosenFile, so it is cancelled
    // and no transfer follows.
    int dialogs;
    // How many enter-bootloader requests the device is to have received.
    std::size_t entered;
};

class Win32Keyboard : public Win32Window, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Win32Keyboard, MovesAndClicksAsTheFormDesignersToolkitDoes) {
    const KeyCase& c = GetParam();
    VirtualDevice& device = simulated.AddDevice("\\\\?\\hid#vid_0483&pid_a046#1");
    Open(simulated);
    // Handles the messages left from creating and showing the window, so that the focus has
    // settled before the first key.
    ASSERT_TRUE(window->RunPending());
    ASSERT_EQ(GetFocus(), window->Button1) << "the focus at start";

    for (const WORD key : c.keys) {
        // Read anew for each key, since a Tab moves the focus, but kept for the key's own
        // messages, so that press and release reach the same control.
        const HWND focus = GetFocus();
        PostMessageA(focus, WM_KEYDOWN, key, 1);
        if (key == VK_SPACE || key == VK_ESCAPE || key == VK_RETURN) {
            PostMessageA(focus, WM_CHAR, key, 1);
        }
        // In a key-up's parameter the two top bits say that the key was down and is now being
        // released; the low 1 is the repeat count.
        PostMessageA(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
        // The queue is emptied after each key: otherwise the next GetFocus would still see the
        // control from before the Tab.
        ASSERT_TRUE(window->RunPending()) << "the window closed";
    }

    // The cases are built before a window exists, so they name controls by text, and the handles
    // are looked up here.
    const std::map<std::string, HWND> controls{
        {"Button1", window->Button1}, {"Memo1", window->Memo1}, {"Button3", window->Button3}};
    EXPECT_EQ(GetFocus(), controls.at(c.focusAfter));
    EXPECT_EQ(dialogsRun, c.dialogs);
    EXPECT_EQ(device.EnterBootloaderCount(), c.entered);
    // Escape closes a dialog by custom, but must leave this window open.
    EXPECT_TRUE(IsWindow(window->Form1));
    // A command logs the discovery; keys alone never type into the log.
    EXPECT_EQ(Memo(), c.dialogs > 0 || c.entered > 0 ? "\r\nCorvale found." : "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Keys, Win32Keyboard,
    ::testing::Values(
        KeyCase{"Nothing", {}, "Button1", 0, 0},
        KeyCase{"Tab", {VK_TAB}, "Memo1", 0, 0},
        KeyCase{"TabOutOfTheMemo", {VK_TAB, VK_TAB}, "Button3", 0, 0},
        KeyCase{"TabRound", {VK_TAB, VK_TAB, VK_TAB}, "Button1", 0, 0},
        KeyCase{"EnterOnWriteFirmware", {VK_TAB, VK_TAB, VK_RETURN}, "Button3", 1, 0},
        KeyCase{"SpaceOnWriteFirmware", {VK_TAB, VK_TAB, VK_SPACE}, "Button3", 1, 0},
        KeyCase{"EnterOnEnterBootloader", {VK_RETURN}, "Button1", 0, 1},
        KeyCase{"SpaceOnEnterBootloader", {VK_SPACE}, "Button1", 0, 1},
        KeyCase{"Escape", {VK_ESCAPE}, "Button1", 0, 0},
        KeyCase{"EscapeInTheMemo", {VK_TAB, VK_ESCAPE}, "Memo1", 0, 0}),
    test::CaseName{});
// clang-format on

TEST_F(Win32Window, TabbingIntoTheLogSelectsNothingThatAKeyWouldReplace) {
    simulated.AddDevice("\\\\?\\hid#vid_0483&pid_a046#1");
    Open(simulated);
    Click(window->Button1); // something in the log
    ASSERT_TRUE(window->RunPending());

    PostMessageA(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
    PostMessageA(GetFocus(), WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC0000001u));
    ASSERT_TRUE(window->RunPending());
    ASSERT_EQ(GetFocus(), window->Memo1);
    // An edit control replaces its selection with a typed character. Had the Tab selected the
    // whole log, this x would wipe it out; with nothing selected it is only inserted.
    PostMessageA(window->Memo1, WM_CHAR, 'x', 1);
    ASSERT_TRUE(window->RunPending());

    EXPECT_NE(Memo().find("Corvale found."), std::string::npos) << Memo();
}

// Windows' dialog keyboard handling reports Enter and Escape as commands with the ids IDOK and
// IDCANCEL, so a control bearing one of them could be taken for clicked when the key is pressed.
TEST_F(Win32Window, ControlIdsAreClearOfOkAndCancel) {
    Open(simulated);
    for (const HWND control :
         {window->Button1, window->Memo1, window->Button3, window->ProgressBar1}) {
        EXPECT_NE(GetDlgCtrlID(control), IDOK);
        EXPECT_NE(GetDlgCtrlID(control), IDCANCEL);
    }
}

// A user's folder in another script (Cyrillic and CJK: outside any one ANSI
// code page), chosen in the dialog and given to corvale-flash.exe.
constexpr const char* kUnicodeImage =
    "\u041f\u0440\u043e\u0448\u0438\u0432\u043a\u0430 \u56fa\u4ef6/\u043e\u0431\u0440\u0430\u0437 "
    "\u6620\u50cf.bin";

TEST_F(Win32Window, WritesAnImageNamedInAnyScript) {
    VirtualDevice& device = simulated.AddDevice("\\\\?\\hid#vid_0483&pid_a046#1");
    // 33 bytes need a second page for the last one, so the log shows two pages and the device
    // should hold 64 bytes.
    const Bytes image = test::RandomBytes(33, 5);
    chosenFile = dir.WriteUtf8(kUnicodeImage, image);
    Open(simulated);

    Click(window->Button3);

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Memo(), "\r\nCorvale found.\r\nPage written: 0/2\r\nPage written: 1/2");
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize));
}

TEST(CorvaleFlashExe, WritesAnImageNamedInAnyScript) {
    test::TempDir dir;
    const std::string image = dir.WriteUtf8(kUnicodeImage, test::RandomBytes(33, 6));
    // The program as a user starts it: its path as Wine sees the build's.
    std::wstring program = L"Z:" + win32::Utf16(CORVALE_FLASH_EXE);
    std::replace(program.begin(), program.end(), L'/', L'\\');
    // Both paths are quoted because they may hold spaces; the image's name does. As CreateProcessW
    // gets no separate program name, it takes the first quoted part for it.
    std::wstring commandLine =
        L"\"" + program + L"\" --simulate --quiet write \"" + win32::Utf16(image) + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();
    // Both handles belong to the caller; the wrappers close them even when an assertion below
    // leaves the test early.
    const win32::UniqueHandle thread{process.hThread};
    const win32::UniqueHandle running{process.hProcess};
    ASSERT_EQ(WaitForSingleObject(running.get(), 60000), WAIT_OBJECT_0);
    // Starts as a failure, so the check below also fails if the exit code cannot be read.
    DWORD exitCode = 1;
    GetExitCodeProcess(running.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
}

// Another thread's view of the window, as the system and other programs see
// it: through messages that the window's own thread has to answer.
std::string MemoSeenFromOutside(HWND memo) {
    std::vector<char> text(64 * 1024, '\0');
    DWORD_PTR copied = 0;
    // Returns zero when the window does not answer within 200 ms. The caller then gets an empty
    // string, finds no line in it and tries again.
    if (!SendMessageTimeoutA(memo, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_NORMAL, 200, &copied)) {
        return {};
    }
    return std::string(text.data(), copied);
}

// The test's own thread owns the window and is held inside Click while page 3 goes unanswered; a
// second thread meanwhile looks at the window, checks that it answers and posts a click on the
// other button.
TEST_F(Win32Window, StaysResponsiveWhileAPageWaitsAndTakesNoClickUntilTheEnd) {
    VirtualDevice& device = simulated.AddDevice("\\\\?\\hid#vid_0483&pid_a046#1");
    device.AddFault({DeviceFault::Kind::NoAnswer, 3});
    chosenFile = dir.Write("ten.bin", Bytes(320, 1));
    Open(simulated);
    // Longer than the 2 s the other thread looks for the log line plus the 200 ms it allows for an
    // answer, so its checks fall within the wait for page 3.
    window->Form().Link().SetTimeout(std::chrono::seconds{3});

    // The flags start at their failing values, so a step that is not reached fails the test. They
    // are checked on the test's thread, after the join.
    std::atomic<bool> sawLinesBeforeTheSilentPage{false};
    std::atomic<bool> answeredNull{false};
    std::atomic<bool> hung{true};
    std::atomic<bool> clickPosted{false};
    std::thread outside([&] {
        const HWND form = window->Form1;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds{2};
        while (std::chrono::steady_clock::now() < giveUp) {
            // Pages 0 to 2 are written before the silent one, so this is the last line before the
            // wait. It can show only because the form's wait hook forces a paint, whatever the
            // paint interval.
            if (MemoSeenFromOutside(window->Memo1).find("Page written: 2/10") !=
                std::string::npos) {
                sawLinesBeforeTheSilentPage = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
        // The wait for page 3's answer is still on (3 s): the window must
        // answer the system now, not after it.
        DWORD_PTR result = 0;
        // WM_NULL does nothing in the window; a nonzero return only proves that its thread took
        // the message in time.
        answeredNull = SendMessageTimeoutA(form, WM_NULL, 0, 0, SMTO_NORMAL, 200, &result) != 0;
        hung = IsHungAppWindow(form) != FALSE;
        // Posted and not sent: a sent click would be run by the wait itself, while a posted one
        // stays in the queue.
        clickPosted = PostMessageA(window->Button1, BM_CLICK, 0, 0) != FALSE;
    });

    Click(window->Button3);
    // The thread uses this function's locals by reference, so it must end before they do, and
    // before its flags are read.
    outside.join();

    EXPECT_TRUE(sawLinesBeforeTheSilentPage);
    EXPECT_TRUE(answeredNull);
    EXPECT_FALSE(hung);
    ASSERT_TRUE(clickPosted);
    // The click given during the command has not run yet...
    EXPECT_EQ(Memo().substr(Memo().rfind("\r\n") + 2), "Page write error: 3/10");
    // Had the wait dispatched posted messages, RunCommand would have put the click off and run it
    // before Click returned, and this count would be 1.
    EXPECT_EQ(device.EnterBootloaderCount(), 0u);
    // ...and runs once the window looks at its queue again.
    MSG message;
    // Takes only what is queued and does not wait for more; the click's command runs to its end
    // within DispatchMessageA.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // A successful enter-bootloader request logs nothing of its own, so the discovery line stays
    // last.
    EXPECT_EQ(Memo().substr(Memo().rfind("\r\n") + 2), "Corvale found.");
    EXPECT_EQ(device.EnterBootloaderCount(), 1u);
}

} // namespace
} // namespace corvale
