// SPDX-License-Identifier: MIT
#include "base/UniqueFd.h"
#include "image/FirmwareImage.h"
#include "tests/support/CaseName.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvale {
namespace {

using test::Bytes;

// GoogleTest builds the fixture anew for each test, so every test starts with its own folder and
// an image nothing was loaded into. Loads within one test share that image, which the tests of
// leftovers rely on.
class ImageLoad : public ::testing::Test {
protected:
    test::TempDir dir;
    FirmwareImage image;
};

struct SizeCase {
    // At least 1, since the test overwrites the first byte of the file.
    std::size_t size;
    std::uint32_t pages;
};

class ImageOfSize : public ImageLoad, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ImageOfSize, HoldsTheFileAndItsPageCount) {
    const SizeCase c = GetParam();
    // The size is also the seed, so each case gets the same bytes on every run.
    Bytes file = test::RandomBytes(c.size, static_cast<std::uint32_t>(c.size));
    // The one-byte case needs this most, as a single random byte may well be a printable
    // character. A zero byte rules out text at any size.
    file[0] = 0; // firmware, never all text (a text file is refused as no firmware)

    ASSERT_TRUE((image.Load(dir.Write("image.bin", file))).has_value());

    EXPECT_EQ(image.FileSize, c.size);
    EXPECT_EQ(image.PageCount, c.pages);
    EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), file);
    // The file must be let go once its bytes are in memory, after a good load as after a failed
    // one.
    EXPECT_FALSE(image.ImageFile.valid());
}

// The edges of the rounding: 1 and 32 bytes fit one page, 33 need a second, and 49152 bytes fill
// exactly 1536 pages of 32, the largest image allowed.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageOfSize,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{32, 1}, SizeCase{33, 2},
                                           SizeCase{49152, 1536}),
                         [](const ::testing::TestParamInfo<SizeCase>& size) {
                             return std::to_string(size.param.size);
                         });

// A user's folder in another script: Cyrillic, CJK, Greek and Polish, none
// of them in one ANSI code page.
TEST_F(ImageLoad, FileNamedInAnyScriptOpens) {
    const Bytes file = test::RandomBytes(33, 4);
    // The slash makes the first part a folder, so both the folder's name and the file's own have
    // to survive the conversion to the system's form.
    const std::string path =
        dir.WriteUtf8("\u041f\u0440\u043e\u0448\u0438\u0432\u043a\u0430 \u56fa\u4ef6/"
                      "\u03b5\u03b9\u03ba\u03cc\u03bd\u03b1 \u017c\u00f3\u0142w.bin",
                      file);

    ASSERT_TRUE((image.Load(path)).has_value());
    EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), file);
}

TEST_F(ImageLoad, ShorterImageLeavesNoTailOfAnEarlierLongerOne) {
    // 64 and 33 bytes both take two pages, so bytes 33 to 63 of the first image would lie in the
    // padding of the second one's last page if they were left behind.
    ASSERT_TRUE((image.Load(dir.Write("long.bin", Bytes(64, 0xAA)))).has_value());
    ASSERT_TRUE((image.Load(dir.Write("short.bin", Bytes(33, 0xA5)))).has_value());

    // Looks at the whole buffer and not at Bytes(), which ends with the file's 33 bytes and would
    // hide a leftover.
    EXPECT_TRUE(std::all_of(image.Image.begin() + 33, image.Image.end(),
                            [](std::uint8_t byte) { return byte == 0; }));
}

struct FileErrorCase {
    const char* name;
    // A function and not a path, because the table is built before any test runs and the temporary
    // folder exists only inside one. Being a plain function pointer, it takes only lambdas that
    // capture nothing.
    std::string (*choose)(const test::TempDir& dir);
    ImageErrorKind kind;
};

class ImageFileError : public ImageLoad, public ::testing::WithParamInterface<FileErrorCase> {};

TEST_P(ImageFileError, IsTypedAndGivesAReason) {
    // The kind tells the cases apart, while the reason only has to be there, since its wording can
    // come from the system.
    const FileErrorCase& c = GetParam();

    const auto loaded = image.Load(c.choose(dir));

    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, c.kind);
    EXPECT_FALSE(loaded.error().reason.empty());
    EXPECT_FALSE(image.ImageFile.valid());
}

// The content plays no part: the callers ask for 49153 bytes, one over the limit, and for 1 MiB,
// and both must be refused for their length.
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
                          // EXPECT and not ASSERT, which returns without a value and so does not
                          // compile in a lambda that returns a string.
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

// What each program makes of a file: corvale-flash goes by --format, then
// a known extension, then the content; the window by content alone.
struct FormatCase {
    const char* name;
    // Its extension is part of the case: the same bytes may load under one name and be refused as
    // misnamed under another.
    std::string fileName;
    test::Bytes file;
    // Left empty for a load judged by name and content; As() fills it for one where the format is
    // given.
    LoadSettings settings;
    ImageFormat format; // when it loads
    // The address the file states for the first byte of the image. A raw file states none and
    // gives 0.
    std::uint64_t base;
    // The bytes after decoding, not those of the file: for a HEX row the 100 bytes of CODE, not
    // the text that describes them.
    test::Bytes image;
    // When this is set, the expected format, base and image are not looked at; when it is empty,
    // the reason is not.
    std::optional<ImageErrorKind> error; // when it does not
    // Any part of the message will do. In HexDescribingTooMuch, bytes at 0 and at 0xC000 span
    // 0xC000 + 1 = 49153 bytes: the gap counts, though the file gives only two bytes.
    std::string reason;
};

class ImageOfFormat : public ImageLoad, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ImageOfFormat, IsWhatTheFileDescribes) {
    const FormatCase& c = GetParam();
    // Goes into the fixture's image, while the same bytes handed over directly go into a second
    // one, so neither load can lean on what the other left.
    const auto loaded = image.Load(dir.Write(c.fileName, c.file), c.settings);
    // Bytes handed over (the page's) are judged as the file they came from.
    auto fromBytes = std::make_unique<FirmwareImage>();
    const auto handedOver = fromBytes->LoadBytes(c.file, c.fileName, c.settings);
    EXPECT_EQ(handedOver.has_value(), loaded.has_value());
    // If only one of the two loads failed, the check above has already reported it, and neither
    // branch runs: error() may be read only from a failed load and the image only after a good
    // one.
    if (!handedOver && !loaded) {
        EXPECT_EQ(handedOver.error().kind, loaded.error().kind);
        // The texts must agree word for word, though one load was given a path in the temporary
        // folder and the other the bare file name.
        EXPECT_EQ(handedOver.error().reason, loaded.error().reason);
    } else if (handedOver && loaded) {
        EXPECT_EQ(fromBytes->Format, image.Format);
        // With both ends given for both ranges, std::equal also fails on a difference in length
        // and never reads past the shorter one.
        EXPECT_TRUE(std::equal(fromBytes->Bytes().begin(), fromBytes->Bytes().end(),
                               image.Bytes().begin(), image.Bytes().end()));
    }
    if (c.error) {
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind, *c.error) << loaded.error().reason;
        EXPECT_NE(loaded.error().reason.find(c.reason), std::string::npos) << loaded.error().reason;
        // Nothing was loaded, so there is no image to compare with the row.
        return;
    }
    ASSERT_TRUE(loaded.has_value()) << loaded.error().reason;
    EXPECT_EQ(image.Format, c.format);
    EXPECT_EQ(image.Base, c.base);
    EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), c.image);
    // Rounds up to whole pages: 100 bytes give 131 / 32 = 4.
    EXPECT_EQ(image.PageCount, (c.image.size() + 31) / 32);
    EXPECT_FALSE(image.ImageFile.valid());
}

// CODE, CODE_HEX, RAW_TEXT and the table of cases are initialized in the order they stand in, and
// later ones are built from earlier ones. Moving one above what it uses would have it read an
// object not yet constructed.
const Bytes CODE = test::RandomBytes(100, 7);
// HexCutShort counts on this text having 8 lines before its end-of-file record, so another length
// or address may call for another number there.
const std::string CODE_HEX = test::ToIntelHex(CODE, 0x08004000);
// Holds no record of any format and no byte foreign to text, so it is refused when judged by
// content and taken as it stands when the format is given as raw.
const Bytes RAW_TEXT = test::Text("# not a record\n");
// As PowerShell 5 writes text: UTF-16, little-endian, with a byte-order mark.
Bytes Utf16(const std::string& text) {
    // The byte-order mark comes first, then two bytes for each character, low byte first: "Hi"
    // becomes FF FE 48 00 69 00.
    Bytes bytes{0xFF, 0xFE};
    for (const char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        // A high byte of zero is right for ASCII only, so the texts passed in must keep to it.
        bytes.push_back(0);
    }
    return bytes;
}
// Stands for a format the user names; the other settings keep their defaults.
LoadSettings As(ImageFormat format) {
    LoadSettings settings;
    settings.format = format;
    return settings;
}

// clang-format off
const FormatCase FORMAT_CASES[] = {
    {"HexNamedHex", "fw.hex", test::Text(CODE_HEX), {}, ImageFormat::IntelHex, 0x08004000, CODE, {}, ""},
    {"HexNamedAsNoFormat", "fw.dat", test::Text(CODE_HEX), {}, ImageFormat::IntelHex, 0x08004000, CODE, {}, ""},
    {"HexLargerThanAnImageDescribingLess", "big.hex",
     test::Text(test::ToIntelHex(test::RandomBytes(kMaxImageSize, 9), 0)), {}, ImageFormat::IntelHex,
     0, test::RandomBytes(kMaxImageSize, 9), {}, ""},
    {"SRecordsByContent", "fw", test::Text(test::ToSRecords(CODE, 0x1000)), {}, ImageFormat::SRecord,
     0x1000, CODE, {}, ""},
    {"ElfByContent", "fw", test::ToElf({{{".text", 0x08000000, 0x08000000, CODE}}}), {},
     ImageFormat::Elf, 0x08000000, CODE, {}, ""},
    // Nothing to write: only the end command would go out.
    {"EmptyRaw", "fw.bin", {}, {}, {}, 0, {}, ImageErrorKind::Empty, "the file is empty"},
    {"EmptyNamedHex", "fw.hex", {}, {}, {}, 0, {}, ImageErrorKind::Empty, "the file is empty"},
    {"EmptyGivenAsRaw", "fw.bin", {}, As(ImageFormat::Raw), {}, 0, {}, ImageErrorKind::Empty, "the file is empty"},
    // Text that no format reads is no firmware: a linker map, a build log.
    {"TextByContent", "notes.bin", RAW_TEXT, {}, {}, 0, {}, ImageErrorKind::Text,
     "a text file, and no Intel HEX or S-record file"},
    {"TextByName", "firmware.map", test::Text("Memory Configuration\r\n\tflash 0x08000000\n"),
     {}, {}, 0, {}, ImageErrorKind::Text, "a text file, and no Intel HEX or S-record file: no firmware"},
    {"Utf8TextIsText", "build.log", test::Text("\xEF\xBB\xBFwarning: \xC3\xA9t\xC3\xA9 \xE2\x9C\x93\n"),
     {}, {}, 0, {}, ImageErrorKind::Text, "a text file"},
    {"ColouredBuildLogIsText", "build.log", test::Text("\x1B[1;31merror:\x1B[0m no\f\n"), {}, {}, 0, {},
     ImageErrorKind::Text, "a text file"},
    {"Utf16LogIsText", "build.log", Utf16("Build succeeded.\r\n"), {}, {}, 0, {}, ImageErrorKind::Text,
     "a text file"},
    {"Utf16WithALoneSurrogateIsRaw", "fw.bin", Bytes{0xFF, 0xFE, 0x41, 0x00, 0x00, 0xD8},
     {}, ImageFormat::Raw, 0, Bytes{0xFF, 0xFE, 0x41, 0x00, 0x00, 0xD8}, {}, ""},
    {"TextGivenAsRaw", "notes.bin", RAW_TEXT, As(ImageFormat::Raw), ImageFormat::Raw, 0, RAW_TEXT, {}, ""},
    // A byte no text has, or UTF-8 cut in a sequence: raw, as it stands.
    {"TextWithAZeroByteIsRaw", "fw.bin", test::Text(std::string("ok\0", 3)), {}, ImageFormat::Raw, 0,
     test::Text(std::string("ok\0", 3)), {}, ""},
    {"BrokenUtf8IsRaw", "fw.bin", test::Text("ok\xC3"), {}, ImageFormat::Raw, 0, test::Text("ok\xC3"), {}, ""},
    {"OverlongUtf8IsRaw", "fw.bin", test::Text("\xC0\xAF"), {}, ImageFormat::Raw, 0, test::Text("\xC0\xAF"), {}, ""},
    // The window goes by content, but a file named as HEX that is none is
    // refused there too, never sent as its text.
    {"TextNamedHex", "fw.hex", RAW_TEXT, {}, {}, 0, {}, ImageErrorKind::Misnamed,
     "its name (.hex) says Intel HEX, but it holds no Intel HEX"},
    {"Utf16HexNamedHex", "fw.hex", Utf16(test::HexRecord(0, 0, {1}) + test::HEX_END), {}, {}, 0,
     {}, ImageErrorKind::Misnamed, "its name (.hex) says Intel HEX, but it holds no Intel HEX"},
    {"RawNamedHex", "fw.hex", CODE, {}, {}, 0, {}, ImageErrorKind::Misnamed,
     "its name (.hex) says Intel HEX, but it holds no Intel HEX"},
    {"HexNamedBin", "fw.BIN", test::Text(CODE_HEX), {}, {}, 0, {}, ImageErrorKind::Misnamed,
     "its name (.BIN) says a raw image, but it holds Intel HEX"},
    {"HexNamedS19", "fw.s19", test::Text(CODE_HEX), {}, {}, 0, {}, ImageErrorKind::Misnamed,
     "its name (.s19) says S-records, but it holds Intel HEX"},
    {"HexNamedS19GivenAsHex", "fw.s19", test::Text(CODE_HEX), As(ImageFormat::IntelHex),
     ImageFormat::IntelHex, 0x08004000, CODE, {}, ""},
    {"RawNamedHexGivenAsRaw", "fw.hex", RAW_TEXT, As(ImageFormat::Raw), ImageFormat::Raw, 0, RAW_TEXT, {}, ""},
    {"HexWithJunk", "fw.hex", test::Text(test::HexRecord(0, 0, {1}) + "junk\n" + test::HEX_END),
     {}, {}, 0, {}, ImageErrorKind::Malformed, "line 2:"},
    {"HexCutShort", "fw.hex", test::Text(CODE_HEX.substr(0, CODE_HEX.rfind(':'))), {}, {}, 0, {},
     ImageErrorKind::CutShort, "line 8 is the last, and the file has no end-of-file record"},
    {"HexWithNoData", "fw.hex", test::Text(test::HEX_END), {}, {}, 0, {}, ImageErrorKind::Empty,
     "the Intel HEX file holds no data to write"},
    {"HexDescribingTooMuch", "fw.hex",
     test::Text(test::HexRecord(0, 0, {1}) + test::HexRecord(0, 0xC000, {2}) + test::HEX_END), {},
     {}, 0, {}, ImageErrorKind::TooLong, "(line 2): 49153 bytes, more than 49152"},
    {"ElfNamedHex", "fw.hex", test::ToElf({{{".text", 0x08000000, 0x08000000, CODE}}}), {}, {}, 0,
     {}, ImageErrorKind::Misnamed, "its name (.hex) says Intel HEX, but it holds ELF"},
    {"HexNamedElf", "fw.elf", test::Text(CODE_HEX), {}, {}, 0, {},
     ImageErrorKind::Misnamed, "its name (.elf) says ELF, but it holds Intel HEX"},
    {"ElfGivenAsHex", "fw.elf", test::ToElf({{{".text", 0x08000000, 0x08000000, CODE}}}),
     As(ImageFormat::IntelHex), {}, 0, {}, ImageErrorKind::Malformed,
     "the file looks like ELF (--format elf reads it so)"},
    {"RawTooLongIsNotRead", "fw.hex", Bytes(kMaxImageSize + 1, 0x3A), As(ImageFormat::Raw), {}, 0,
     {}, ImageErrorKind::TooLong, "49153 bytes, at most 49152 allowed"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Formats, ImageOfFormat, ::testing::ValuesIn(FORMAT_CASES),
                         test::CaseName{});

TEST_F(ImageLoad, FailureLeavesTheEarlierImage) {
    ASSERT_TRUE((image.Load(dir.Write("good.bin", Bytes(40, 0x11)))).has_value());
    // The first line is a good record holding one byte and the fault comes on the second, so the
    // load fails after it has had something to decode. That byte must not reach the image.
    ASSERT_FALSE((image.Load(dir.Write("bad.hex", test::Text(test::HexRecord(0, 0, {1}) + "junk\n" +
                                                             test::HEX_END))))
                     .has_value());
    EXPECT_EQ(image.FileSize, 40u);
    EXPECT_EQ(image.PageCount, 2u);
    // Byte 39 is the last of the earlier image's 40, so it shows that the content was kept and not
    // only the counts.
    EXPECT_EQ(image.Image[39], 0x11);
}

TEST(Crc32Of, MatchesZlib) {
    // The nine digits are the customary check input for CRC-32, and this is the value the variant
    // used by zlib gives for them.
    EXPECT_EQ(Crc32(test::Text("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32(Bytes{}), 0u);
}

TEST_F(ImageLoad, WrittenFileReplacesTheOldWholeAndLeavesNothingElse) {
    // Far longer than the three bytes that replace it, so a write over the old content without
    // cutting it would leave a tail to be seen.
    const std::string out = dir.Write("out.bin", Bytes(1000, 0x77));
    ASSERT_TRUE(WriteWholeFile(out, Bytes{1, 2, 3}).has_value());
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), (Bytes{1, 2, 3}));
    // Counts what the folder holds: out.bin and nothing more, so a temporary file used on the way
    // must be gone by now.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.PathOf("")),
                            std::filesystem::directory_iterator{}),
              1);

    // The folder does not exist. The write has to fail with a reason, and must not create the
    // folder to succeed.
    const auto written = WriteWholeFile(dir.PathOf("missing/out.bin"), Bytes{1});
    ASSERT_FALSE(written.has_value());
    EXPECT_FALSE(written.error().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.PathOf("missing")));
}

#if defined(__linux__)
TEST_F(ImageLoad, FileThatReadsShorterThanItsLengthIsAReadError) {
    // sysfs attributes claim a size of a page but read back a few bytes.
    const std::string attribute = "/sys/devices/system/cpu/online";
    // Some systems and containers do not offer this attribute; the test is then skipped, not
    // failed.
    if (!std::filesystem::exists(attribute)) {
        GTEST_SKIP() << attribute << " is not available here";
    }
    const auto loaded = image.Load(attribute);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, ImageErrorKind::ReadError);
    EXPECT_NE(loaded.error().reason.find("of 4096 bytes"), std::string::npos)
        << loaded.error().reason;
}

TEST_F(ImageLoad, WrittenFileKeepsItsPermissionsAndItsLinks) {
    const std::string real = dir.Write("real.bin", Bytes(10, 1));
    ::chmod(real.c_str(), 0640);
    // The write goes through this link, so the test can tell whether the link was followed or
    // replaced by a file of its own.
    const std::string link = dir.PathOf("link.bin");
    std::filesystem::create_symlink(real, link);

    ASSERT_TRUE((WriteWholeFile(link, Bytes{9, 9})).has_value());

    // is_symlink looks at the name itself without following it, so it fails if a regular file has
    // taken the link's place.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::ifstream in(real, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), (Bytes{9, 9}));
    // The word struct is needed, since stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. They were set with chmod,
    // which the umask does not touch, so exactly 0640 is expected.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Written in place where it cannot be renamed over: a device node.
    EXPECT_TRUE((WriteWholeFile("/dev/null", Bytes{1})).has_value());
}

// `convert IN /dev/stdout >> out.bin`: what stands behind a descriptor's
// name is the shell's; it gets the image at its end and stays what it was.
TEST_F(ImageLoad, WrittenThroughADescriptorsNameAppendsInPlace) {
    const std::string out = dir.Write("out.bin", test::Text("BOOT"));
    // Opened as the shell does for >>: every write lands at the end, and the four bytes already
    // there are not cut off.
    UniqueFd descriptor{::open(out.c_str(), O_WRONLY | O_APPEND)};
    ASSERT_TRUE(descriptor.valid());

    // On Linux this name leads to whatever the open descriptor refers to, here out.bin, so the
    // descriptor has to stay open until the write is done.
    EXPECT_TRUE((WriteWholeFile("/proc/self/fd/" + std::to_string(descriptor.get()), Bytes{1, 2}))
                    .has_value());

    descriptor.reset();
    std::ifstream in(out, std::ios::binary);
    // A write that replaced the file would leave only 1 and 2, and one that started at the front
    // would overwrite the B and the O.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), (Bytes{'B', 'O', 'O', 'T', 1, 2}));
    EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
}

// Listing the folder opens a descriptor of its own, which is counted too. As every call adds the
// same one, only a difference between two calls means something.
std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

TEST_F(ImageLoad, FileIsClosedOnEveryPath) {
    // Taken before the first load, so whatever the fixture and the test program hold open already
    // is in both counts.
    const std::size_t before = OpenDescriptors();

    EXPECT_FALSE(image.Load(dir.Write("big.bin", Bytes(kMaxImageSize + 1, 1)))); // too long
    // Fails whether the attribute reads short or is not there at all, so no skip is needed here.
    EXPECT_FALSE(image.Load("/sys/devices/system/cpu/online"));                  // short read
    EXPECT_FALSE(image.Load("/proc/self/status")); // longer than measured
    EXPECT_TRUE(image.Load(dir.Write("good.bin", Bytes(10, 1))).has_value());

    // The image is still alive at this point, so a descriptor it had kept from any of the four
    // loads would show up in the count.
    EXPECT_EQ(OpenDescriptors(), before);
}

#endif

} // namespace
} // namespace corvale
