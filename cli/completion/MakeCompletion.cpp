// SPDX-License-Identifier: MIT
// Writes the bash completion of corvale-flash from its template, with the
// commands, options, formats and faults of the program's own tables: a command or option
// added there is completed without anyone editing the script.
//
//   corvale-flash-completion TEMPLATE OUTPUT
#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "cli/Faults.h"
#include "image/Formats.h"
#include "sim/Simulation.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Fills the placeholders of a completion template with words gathered from the program's tables.
// The template is read whole, the lists are collected and joined with spaces, one case arm is
// built per command, and Replace puts each text in before the script is written out. Wrong usage,
// an unreadable or empty template and a failed write return 64, 66 and 74.
void Replace(std::string& text, const std::string& placeholder, const std::string& value) {
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot make the loop endless.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: corvale-flash-completion TEMPLATE OUTPUT\n";
        return 64;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    // A file that did not open leaves the stream failed; an empty one leaves the stream good,
    // hence the second test.
    if (!in || script.empty()) {
        std::cerr << "corvale-flash-completion: cannot read " << argv[1] << "\n";
        return 66;
    }

    std::vector<std::string> commands, withFiles, options, valued;
    for (const corvale::cli::CommandInfo& command : corvale::cli::Commands()) {
        commands.emplace_back(command.name);
        if (!command.arguments.empty()) {
            withFiles.emplace_back(command.name);
        }
    }
    for (const corvale::cli::OptionInfo& option : corvale::cli::ProgramOptions()) {
        options.emplace_back(option.name);
        // Value text such as "MS" counts as needing a value; "" and "[MS]" do not.
        if (option.value[0] != '\0' && option.value[0] != '[') {
            valued.emplace_back(option.name);
        }
    }
    std::vector<std::string> formats, faults;
    for (const corvale::ImageFormat format : corvale::AllFormats()) {
        formats.emplace_back(corvale::FormatName(format));
    }
    for (const corvale::SimulationEntry& entry : corvale::SimulationEntries()) {
        faults.emplace_back(std::string(entry.name) + ":");
    }
    // One case arm a command: the options and faults that change it.
    std::string choices;
    for (const corvale::cli::CommandInfo& command : corvale::cli::Commands()) {
        std::vector<std::string> own, ownFaults;
        for (const std::string_view option : command.options) {
            own.emplace_back(option);
        }
        for (const corvale::SimulationEntry& entry : corvale::cli::FaultsFor(command)) {
            ownFaults.emplace_back(std::string(entry.name) + ":");
        }
        // Options are appended to what the script already has, while faults are set anew for the
        // command.
        choices += "        " + std::string(command.name) + ")\n            options+=\" " +
                   Joined(own) + "\"\n            faults=\"" + Joined(ownFaults) +
                   "\"\n            ;;\n";
    }
    // Needs at least one command, as pop_back on an empty string is undefined.
    choices.pop_back(); // the template's line ends it
    // Later calls also search the text inserted by earlier ones, so no inserted word may contain a
    // later placeholder. The leading @ keeps @OPTIONS@ from matching inside @VALUED_OPTIONS@.
    Replace(script, "@COMMAND_CHOICES@", choices);
    Replace(script, "@FORMATS@", Joined(formats));
    Replace(script, "@FAULTS@", Joined(faults));
    Replace(script, "@COMMANDS@", Joined(commands));
    Replace(script, "@FILE_COMMANDS@", Joined(withFiles));
    Replace(script, "@OPTIONS@", Joined(options));
    Replace(script, "@VALUED_OPTIONS@", Joined(valued));

    std::ofstream out(argv[2], std::ios::trunc);
    out << script;
    // Closing flushes the buffer, so a write that fails only now still shows in the test below.
    out.close();
    if (!out) {
        std::cerr << "corvale-flash-completion: cannot write " << argv[2] << "\n";
        return 74;
    }
    return 0;
}
