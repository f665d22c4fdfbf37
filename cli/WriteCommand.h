#pragma once

#include "cli/DeviceCommand.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "image/FirmwareImage.h"

#include <cstdint>
#include <optional>

namespace corvale::cli {

// `write FILE`: the file is loaded and checked once, before any device is
// looked for; then one whole transfer per device, and a summary.
class WriteCommand final : public DeviceCommand {
public:
    WriteCommand(const Options& options, const FirmwareImage& image, std::uint64_t base)
        : options_(options), image_(image), base_(base) {}
    ExitCode Run(DeviceLink& link, CommandPresenter& presenter) override;

    // Loads options.file into `image`, in its format (raw as it stands; HEX,
    // S-records and ELF laid out from `base`). On a file error (or an empty
    // image, which no device is ever sent) tells it and returns its exit code.
    static std::optional<ExitCode> LoadImage(const Options& options, Output& output,
                                             FirmwareImage& image, std::uint64_t& base);

    // `convert`: writes the loaded image to options.output.
    static ExitCode Convert(const Options& options, Output& output, const FirmwareImage& image,
                            std::uint64_t base);

private:
    std::string Explain(const TransferResult& result, const DeviceLink& link,
                        CommandPresenter& presenter) const;

    const Options& options_;
    const FirmwareImage& image_;
    std::uint64_t base_;
};

} // namespace corvale::cli
