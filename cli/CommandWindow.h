// The window facilities of one command on one device, for a terminal or a
// program that follows corvale-flash.
//
// Text mode: log lines go to stdout as the desktop window would show them,
// message boxes and diagnostics to stderr. With --all every line starts with
// "[PATH] ". JSON mode: one object per line on stdout for each event (found,
// not found, open error, page written, page error, file error, end), each
// with its device path and the seconds since the command started.
#pragma once

#include "cli/Options.h"
#include "cli/Output.h"
#include "protocol/WindowFacilities.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace corvale::cli {

class CommandWindow final : public WindowFacilities {
public:
    CommandWindow(Output& output, const Options& options, bool drawProgress);
    ~CommandWindow() override;

    // The device this window speaks for, once known.
    void SetDevicePath(std::string path) { path_ = std::move(path); }
    bool Json() const { return options_.json; }

    bool ChooseFile(std::string& fileName) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text) override;
    void AppendLog(const std::string& line) override;
    void SetProgressPosition(int position) override;
    void SetProgressMin(int minimum) override;
    void SetProgressMax(int maximum) override;
    int ProgressPosition() const override { return position_; }

    // A line of the command's own on stdout, in text mode only.
    void Say(const std::string& line);
    // A diagnostic on stderr (both modes: programs read JSON from stdout).
    void Diagnose(const std::string& line);
    // An event in JSON mode; `event` gets its path and elapsed time added.
    void Emit(nlohmann::json event);
    void FinishProgress();

    // The text of the last message box, for the command to complete.
    const std::string& LastMessageBox() const { return lastBox_; }

private:
    std::string Prefixed(const std::string& line) const;
    void DrawProgress();

    Output& output_;
    const Options& options_;
    bool drawProgress_;
    std::string path_;
    std::string lastBox_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    int position_ = 0;
    int minimum_ = 0;
    int maximum_ = 100;
    bool rangeSet_ = false;
};

} // namespace corvale::cli
