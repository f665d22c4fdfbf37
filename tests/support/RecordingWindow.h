// Window facilities that remember everything shown, for assertions.
#pragma once

#include "protocol/WindowFacilities.h"

#include <optional>
#include <string>
#include <vector>

namespace corvale::test {

// Plays the window for code written against WindowFacilities: the overrides append to public
// vectors or overwrite public numbers, and a test reads those once the code has run. Only
// fileToChoose goes the other way, as the test's input to ChooseFile. Nothing here clears a
// record, so a second run on the same object adds to what the first one left.
struct MessageBox {
    std::string text;
    std::string caption;
    bool operator==(const MessageBox&) const = default;
};

class RecordingWindow final : public WindowFacilities {
public:
    // What the file dialog gives back; nullopt plays a cancelled dialog.
    std::optional<std::string> fileToChoose;

    std::vector<std::string> log;
    std::vector<MessageBox> boxes;
    std::vector<std::string> messages;
    // Every progress-bar call in order, as "position 3", "min 0", "max 10".
    std::vector<std::string> progressCalls;
    int dialogsRun = 0;
    int position = 0;
    int minimum = 0;
    int maximum = 100;

    bool ChooseFile(std::string& fileName) override {
        // Counted before the cancel check, so a cancelled dialog counts as run too; fileName then
        // stays as the caller passed it.
        ++dialogsRun;
        if (!fileToChoose) {
            return false;
        }
        fileName = *fileToChoose;
        return true;
    }
    void ShowMessageBox(const std::string& text, const std::string& caption) override {
        boxes.push_back({text, caption});
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void AppendLog(const std::string& line) override { log.push_back(line); }
    void SetProgressPosition(int value) override {
        position = value;
        progressCalls.push_back("position " + std::to_string(value));
    }
    void SetProgressMin(int value) override {
        minimum = value;
        progressCalls.push_back("min " + std::to_string(value));
    }
    void SetProgressMax(int value) override {
        maximum = value;
        progressCalls.push_back("max " + std::to_string(value));
    }
    // The last value set, not clamped to minimum and maximum.
    int ProgressPosition() const override { return position; }
};

} // namespace corvale::test
