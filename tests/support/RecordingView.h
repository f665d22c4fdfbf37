// SPDX-License-Identifier: MIT
// A TForm1View that remembers what the window would show, for tests of the
// form without a toolkit.
#pragma once

#include "ui/Unit1.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvale::test {

struct MessageBox {
    std::string text;
    std::string caption;
    bool operator==(const MessageBox&) const = default;
};

class RecordingView final : public TForm1View {
public:
    // What the open dialog gives back; nullopt plays a cancelled dialog.
    std::optional<std::string> fileToChoose;
    // Runs inside the open dialog, as a user's doing while it is open.
    std::function<void()> whileDialogOpen;
    // Runs at every repaint, as the toolkit's own events would.
    std::function<void()> onRepaint;

    std::vector<std::string> memo;
    std::vector<MessageBox> boxes;
    std::vector<std::string> messages;
    int dialogsRun = 0;
    int repaints = 0;
    int position = 0;
    int minimum = 0;
    int maximum = 100;

    bool ExecuteOpenDialog(std::string& fileName) override {
        ++dialogsRun;
        if (whileDialogOpen) {
            whileDialogOpen();
        }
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
    void MemoAdd(const std::vector<std::string>& lines) override {
        memo.insert(memo.end(), lines.begin(), lines.end());
    }
    void SetProgress(int newPosition, int newMinimum, int newMaximum) override {
        position = newPosition;
        minimum = newMinimum;
        maximum = newMaximum;
    }
    void Repaint() override {
        ++repaints;
        if (onRepaint) {
            onRepaint();
        }
    }
};

} // namespace corvale::test
