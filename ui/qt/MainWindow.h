// SPDX-License-Identifier: MIT
// The Qt 6 view of TForm1: the same window, names, texts and geometry as the
// Windows program. It only draws and forwards the two clicks; the dialogs
// can be replaced, so that tests can choose files and see message boxes.
#pragma once

#include "ui/Unit1.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

namespace corvale {

class MainWindow final : public QWidget, public TForm1View {
public:
    explicit MainWindow(HidBackend& backend, QWidget* parent = nullptr);

    QPushButton* Button1;
    QPlainTextEdit* Memo1;
    QPushButton* Button3;
    QProgressBar* ProgressBar1;

    TForm1& Form() { return form_; }

    // OpenDialog1: the chosen file, or nullopt when cancelled.
    std::function<std::optional<QString>()> openDialog;
    // The information message box and the plain message dialog.
    std::function<void(const QString& text, const QString& caption)> messageBox;
    std::function<void(const QString& text)> messageDialog;

    bool ExecuteOpenDialog(std::string& fileName) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text) override;
    void MemoAdd(const std::vector<std::string>& lines) override;
    void SetProgress(int position, int minimum, int maximum) override;
    void Repaint() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TForm1 form_;
};

} // namespace corvale
