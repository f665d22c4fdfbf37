// Where corvale-flash writes. stdout carries the log (text lines or JSON
// objects) that scripts follow; stderr carries diagnostics and, on a
// terminal, a live progress bar. Safe to use from the threads of `--all`:
// every line goes out whole.
#pragma once

#include "cli/Console.h"

#include <mutex>
#include <string>

namespace corvale::cli {

// "[#####.....] 12/34": a bar of `width` cells for a position in min..max.
std::string RenderProgress(int position, int minimum, int maximum, int width);

class Output {
public:
    explicit Output(const Console& console) : console_(console) {}

    void Line(const std::string& line);       // stdout
    void Diagnostic(const std::string& line); // stderr

    // The bar is drawn only on a terminal; it is cleared around every line
    // so that lines never end up inside it.
    void Progress(int position, int minimum, int maximum);
    void EndProgress();

private:
    void Write(std::ostream& stream, const std::string& line);

    const Console& console_;
    std::mutex mutex_;
    std::string bar_; // empty when no bar is shown
};

} // namespace corvale::cli
