// WindowFacilities: what the protocol and discovery code may ask of the
// program's main window. The desktop window fills these in with real controls;
// the command line and the tests fill them in with text streams and records.
//
// All calls are made on the thread that runs the command, one at a time, and
// each returns only when done (dialogs are modal).
#pragma once

#include <string>

namespace corvale {

class WindowFacilities {
public:
    WindowFacilities() = default;
    WindowFacilities(const WindowFacilities&) = delete;
    WindowFacilities& operator=(const WindowFacilities&) = delete;
    virtual ~WindowFacilities() = default;

    // The open-file dialog. Returns true only when the user confirmed a
    // choice; `fileName` then holds it (it may be empty). On false `fileName`
    // is left as it was.
    virtual bool ChooseFile(std::string& fileName) = 0;

    // A modal message box with the information icon and one OK button.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption) = 0;

    // A plain modal dialog with one OK button and no icon, captioned with the
    // application's title.
    virtual void ShowMessage(const std::string& text) = 0;

    // Appends one line at the end of the message log. Lines are never removed.
    virtual void AppendLog(const std::string& line) = 0;

    // The progress bar: its position and range.
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetProgressMin(int minimum) = 0;
    virtual void SetProgressMax(int maximum) = 0;
    virtual int ProgressPosition() const = 0;
};

} // namespace corvale
