// The window facilities for a terminal: log lines go to stdout, message boxes
// and dialogs to stderr, and the progress bar is drawn on stderr only when it
// is a terminal, so piped output stays exactly the log.
#pragma once

#include "cli/Console.h"
#include "protocol/WindowFacilities.h"

#include <string>

namespace corvale::cli {

// "[#####.....] 12/34": a bar of `width` cells for a position in min..max.
std::string RenderProgress(int position, int minimum, int maximum, int width);

class ConsoleWindow final : public WindowFacilities {
public:
    // `chosenFile` is what the file dialog "returns": the command line's FILE.
    ConsoleWindow(const Console& console, bool quiet, std::string chosenFile);
    ~ConsoleWindow() override;

    bool ChooseFile(std::string& fileName) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text) override;
    void AppendLog(const std::string& line) override;
    void SetProgressPosition(int position) override;
    void SetProgressMin(int minimum) override;
    void SetProgressMax(int maximum) override;
    int ProgressPosition() const override { return position_; }

    // Prints a diagnostic on stderr without tearing the progress bar.
    void Diagnose(const std::string& line);
    // Leaves the progress bar where it stands and moves to a fresh line.
    void FinishProgress();

private:
    void ClearProgress();
    void DrawProgress();

    const Console& console_;
    bool quiet_;
    std::string chosenFile_;
    int position_ = 0;
    int minimum_ = 0;
    int maximum_ = 100;
    bool progressVisible_ = false;
};

} // namespace corvale::cli
