#include "image/FirmwareImage.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/stat.h>
#endif

namespace corvale {
namespace {

using test::Bytes;

class ImageLoad : public ::testing::Test {
protected:
    test::TempDir dir;
    FirmwareImage image;
};

struct SizeCase {
    std::size_t size;
    std::uint32_t pages;
};

class ImageOfSize : public ImageLoad, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ImageOfSize, HoldsTheFileAndItsPageCount) {
    const SizeCase c = GetParam();
    const Bytes file = test::RandomBytes(c.size, static_cast<std::uint32_t>(c.size));

    ASSERT_EQ(image.Load(dir.Write("image.bin", file)), std::nullopt);

    EXPECT_EQ(image.FileSize, c.size);
    EXPECT_EQ(image.PageCount, c.pages);
    EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), file);
    EXPECT_EQ(image.ImageFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageOfSize,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 1}, SizeCase{32, 1},
                                           SizeCase{33, 2}, SizeCase{49152, 1536}),
                         [](const ::testing::TestParamInfo<SizeCase>& size) {
                             return std::to_string(size.param.size);
                         });

// A user's folder in another script: Cyrillic, CJK, Greek and Polish, none
// of them in one ANSI code page.
TEST_F(ImageLoad, FileNamedInAnyScriptOpens) {
    const Bytes file = test::RandomBytes(33, 4);
    const std::string path =
        dir.WriteUtf8("\u041f\u0440\u043e\u0448\u0438\u0432\u043a\u0430 \u56fa\u4ef6/"
                      "\u03b5\u03b9\u03ba\u03cc\u03bd\u03b1 \u017c\u00f3\u0142w.bin",
                      file);

    ASSERT_EQ(image.Load(path), std::nullopt);
    EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), file);
}

TEST_F(ImageLoad, ShorterImageLeavesNoTailOfAnEarlierLongerOne) {
    ASSERT_EQ(image.Load(dir.Write("long.bin", Bytes(64, 0xAA))), std::nullopt);
    ASSERT_EQ(image.Load(dir.Write("short.bin", Bytes(33, 0x55))), std::nullopt);

    EXPECT_TRUE(std::all_of(image.Image.begin() + 33, image.Image.end(),
                            [](std::uint8_t byte) { return byte == 0; }));
}

struct FileErrorCase {
    const char* name;
    std::string (*choose)(const test::TempDir& dir);
    ImageErrorKind kind;
};

class ImageFileError : public ImageLoad, public ::testing::WithParamInterface<FileErrorCase> {};

TEST_P(ImageFileError, IsTypedAndGivesAReason) {
    const FileErrorCase& c = GetParam();

    const std::optional<ImageError> error = image.Load(c.choose(dir));

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_FALSE(error->reason.empty());
    EXPECT_EQ(image.ImageFile, nullptr);
}

std::string FileOfSize(const test::TempDir& dir, std::size_t size) {
    return dir.Write("sized.bin", Bytes(size, 1));
}

// clang-format off
const FileErrorCase FILE_ERROR_CASES[] = {
        FileErrorCase{"Missing", [](const test::TempDir& d) { return d.PathOf("missing.bin"); },
                      ImageErrorKind::CannotOpen},
        FileErrorCase{"EmptyName", [](const test::TempDir&) { return std::string(); },
                      ImageErrorKind::CannotOpen},
        FileErrorCase{"Folder", [](const test::TempDir& d) { return d.PathOf(""); },
                      ImageErrorKind::NotRegularFile},
        FileErrorCase{"OneByteTooLong", [](const test::TempDir& d) { return FileOfSize(d, 49153); },
                      ImageErrorKind::TooLong},
        FileErrorCase{"FarTooLong", [](const test::TempDir& d) { return FileOfSize(d, 1 << 20); },
                      ImageErrorKind::TooLong},
#if defined(__linux__)
        // Opening these would block, or read forever.
        FileErrorCase{"Fifo", [](const test::TempDir& d) {
                          const std::string path = d.PathOf("fifo");
                          EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                          return path; },
                      ImageErrorKind::NotRegularFile},
        FileErrorCase{"DeviceNode", [](const test::TempDir&) { return std::string("/dev/null"); },
                      ImageErrorKind::NotRegularFile},
        // Measures 0 bytes and holds more: never "written" as an empty image.
        FileErrorCase{"HoldsMoreThanItsLength", [](const test::TempDir&) {
                          return std::string("/proc/self/status"); },
                      ImageErrorKind::ReadError}
#endif
        };

INSTANTIATE_TEST_SUITE_P(Files, ImageFileError, ::testing::ValuesIn(FILE_ERROR_CASES), test::CaseName{});
// clang-format on

#if defined(__linux__)
TEST_F(ImageLoad, FileThatReadsShorterThanItsLengthIsAReadError) {
    // sysfs attributes claim a size of a page but read back a few bytes.
    const std::string attribute = "/sys/devices/system/cpu/online";
    if (!std::filesystem::exists(attribute)) {
        GTEST_SKIP() << attribute << " is not available here";
    }
    const std::optional<ImageError> error = image.Load(attribute);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ImageErrorKind::ReadError);
    EXPECT_NE(error->reason.find("of 4096 bytes"), std::string::npos) << error->reason;
}

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

TEST_F(ImageLoad, FileIsClosedOnEveryPath) {
    const std::size_t before = OpenDescriptors();

    image.Load(dir.Write("big.bin", Bytes(MAX_IMAGE_SIZE + 1, 1))); // too long
    image.Load("/sys/devices/system/cpu/online");                   // short read
    image.Load("/proc/self/status");                                // longer than measured
    EXPECT_EQ(image.Load(dir.Write("good.bin", Bytes(10, 1))), std::nullopt);

    EXPECT_EQ(OpenDescriptors(), before);
}

#endif

} // namespace
} // namespace corvale
