// The file a download of the page is saved to.

#include "commands/download_destination.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Each parameter pairs the name a page suggests with the name download_file_name must return for
// it; the suite below runs the test once per pair.
class DownloadFileName : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

// Both "/" and "\\" count as separators, so only the text after the last one is kept. Control
// characters, including the two-byte C1 ones such as U+0085, become one "_" each, and bytes that
// are not UTF-8 become U+FFFD.
TEST_P(DownloadFileName, KeepsOnlyTheLastPathComponent) {
    const auto [suggested, expected] = GetParam();
    auto name = download_file_name(suggested);
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_EQ(*name, expected);
}

// Traced example: "ostrel-4\r\n6.md" has two control bytes in a row, so it yields two underscores,
// "ostrel-4__6.md"; DEL (0x7f) counts as a control character too.
INSTANTIATE_TEST_SUITE_P(Names, DownloadFileName,
                         ::testing::Values(std::make_tuple("ostrel-42.md", "ostrel-42.md"),
                                           std::make_tuple("../../.bashrc", ".bashrc"),
                                           std::make_tuple("/etc/passwd", "passwd"),
                                           std::make_tuple("..\\..\\evil.md", "evil.md"),
                                           std::make_tuple("notes (1).md", "notes (1).md"),
                                           std::make_tuple("Ünïcode — name.md",
                                                           "Ünïcode — name.md"),
                                           // Control characters become "_".
                                           std::make_tuple("ostrel-4\n6.md", "ostrel-4_6.md"),
                                           std::make_tuple("ostrel-4\r\n6.md", "ostrel-4__6.md"),
                                           std::make_tuple("a\tb\x01"
                                                           "c\x1f\x7f.md",
                                                           "a_b_c__.md"),
                                           std::make_tuple("a\xC2\x85"
                                                           "b\xC2\x9F.md",
                                                           "a_b_.md"),
                                           std::make_tuple("\n", "_"),
                                           // U+00A0 and U+2028 are no control characters.
                                           std::make_tuple("a\xC2\xA0"
                                                           "b\xE2\x80\xA8.md",
                                                           "a\xC2\xA0"
                                                           "b\xE2\x80\xA8.md"),
                                           // Bytes that are not UTF-8 become U+FFFD.
                                           std::make_tuple("caf\xE9.md", "caf\uFFFD.md")));

// The string_view is given its length of 6 so the NUL stays inside the name; built from a plain
// char pointer it would end at the NUL.
TEST(DownloadFileName, KeepsTheNulByteOutOfTheName) {
    auto name = download_file_name(std::string_view("a\0b.md", 6));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "a_b.md");
}

// The second argument is a limit in bytes. The stem is cut to fit it while the extension is kept,
// as long as the extension alone fits.
TEST(DownloadFileName, ShortensALongNameAndKeepsItsExtension) {
    struct Case {
        std::string suggested;
        std::size_t max;
        std::string expected;
    };
    const std::string e_acute = "\xC3\xA9";
    std::string many_e;
    for (int i = 0; i < 200; ++i) many_e += e_acute;
    // Worked numbers: 255 bytes minus the 3 of ".md" leaves 252 "x"; with a limit of 10 that
    // leaves 7. A name already at 255 bytes or under is returned unchanged.
    const Case cases[] = {
        {std::string(300, 'x') + ".md", 255, std::string(252, 'x') + ".md"},
        {std::string(255, 'x') + ".md", 255, std::string(252, 'x') + ".md"},
        {std::string(252, 'x') + ".md", 255, std::string(252, 'x') + ".md"},
        // The cut never splits a character: 245 bytes left for "é" hold 122.
        {"ostrel-" + many_e + ".md", 255, "ostrel-" + many_e.substr(0, 244) + ".md"},
        {std::string(20, 'x') + ".md", 10, "xxxxxxx.md"},
        // An extension that leaves no room is cut like the rest.
        {"a." + std::string(300, 'y'), 255, "a." + std::string(253, 'y')},
        {std::string(300, 'z'), 255, std::string(255, 'z')},
    };
    for (const auto& c : cases) {
        auto name = download_file_name(c.suggested, c.max);
        ASSERT_TRUE(name.has_value()) << name.error();
        EXPECT_EQ(*name, c.expected) << c.suggested;
        // Whatever the case, the result never exceeds the limit it was given.
        EXPECT_LE(name->size(), c.max);
    }
}

// Each of these leaves an empty last component or only "." or "..". Examples: "a/.." ends in "..",
// and "x\\" ends in nothing. The error quotes the suggestion as given.
TEST(DownloadFileNameRefusal, NothingUsableIsAnError) {
    for (const char* suggested : {"", ".", "..", "dir/", "a/..", "x\\"}) {
        auto name = download_file_name(suggested);
        ASSERT_FALSE(name.has_value()) << suggested;
        EXPECT_EQ(name.error(),
                  std::string("Download has no usable file name: \"") + suggested + "\"");
    }
}

// Number 0 returns the name unchanged. Otherwise " (n)" goes before the last extension only, so
// "archive.tar.gz" becomes "archive.tar (1).gz". A leading dot alone is no extension.
TEST(NumberedFileName, PutsTheNumberBeforeTheExtension) {
    EXPECT_EQ(numbered_file_name("ostrel-7.md", 0), "ostrel-7.md");
    EXPECT_EQ(numbered_file_name("ostrel-7.md", 1), "ostrel-7 (1).md");
    EXPECT_EQ(numbered_file_name("ostrel-7.md", 12), "ostrel-7 (12).md");
    EXPECT_EQ(numbered_file_name("README", 2), "README (2)");
    EXPECT_EQ(numbered_file_name("archive.tar.gz", 1), "archive.tar (1).gz");
    EXPECT_EQ(numbered_file_name(".hidden", 1), ".hidden (1)");
}

// The stem shrinks by the width of the number. " (1)" is 4 bytes, so 252 becomes 248. " (12)" is 5
// bytes, so it becomes 247. With a limit of 20: 20 − 3 − 4 = 13.
TEST(NumberedFileName, ShortensTheStemSoThatTheNumberFits) {
    const std::string full = std::string(252, 'x') + ".md";
    EXPECT_EQ(numbered_file_name(full, 0), full);
    EXPECT_EQ(numbered_file_name(full, 1), std::string(248, 'x') + " (1).md");
    EXPECT_EQ(numbered_file_name(full, 12), std::string(247, 'x') + " (12).md");
    EXPECT_EQ(numbered_file_name(full, 1, 20), std::string(13, 'x') + " (1).md");
}

// Every test gets a fresh temporary home, and folder_ names a folder inside it that does not exist
// yet.
class ReserveDownloadFile : public ::testing::Test {
protected:
    testing::TempDataHome home_;
    fs::path folder_ = home_.root() / "Downloads";
};

// The reserved file is created empty, so the name is taken on disk before anything is written to
// it.
TEST_F(ReserveDownloadFile, CreatesAMissingFolderAndTakesTheNameItself) {
    ASSERT_FALSE(fs::exists(folder_));
    auto path = reserve_download_file(folder_, "ostrel-1.md");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, folder_ / "ostrel-1.md");
    EXPECT_TRUE(fs::is_regular_file(*path));
    EXPECT_EQ(fs::file_size(*path), 0u);
}

// A file reserved by an earlier call counts as taken. That is why the second call moves on from
// (2) to (3), while the existing files keep their contents.
TEST_F(ReserveDownloadFile, NeverTakesAnExistingFile) {
    fs::create_directories(folder_);
    testing::write_file(folder_ / "ostrel-1.md", "first");
    testing::write_file(folder_ / "ostrel-1 (1).md", "second");
    auto third = reserve_download_file(folder_, "ostrel-1.md");
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ(*third, folder_ / "ostrel-1 (2).md");
    auto fourth = reserve_download_file(folder_, "ostrel-1.md");
    ASSERT_TRUE(fourth.has_value());
    EXPECT_EQ(*fourth, folder_ / "ostrel-1 (3).md");
    EXPECT_EQ(testing::read_file(folder_ / "ostrel-1.md"), "first");
}

// The expected 248-byte stem depends on a 255-byte name limit, so the test first checks that the
// temporary folder's file system reports exactly that.
TEST_F(ReserveDownloadFile, ATakenNameOfTheLongestLengthGetsAFittingNumberedName) {
    fs::create_directories(folder_);
    const std::string longest = std::string(252, 'n') + ".md";
    ASSERT_EQ(max_file_name_bytes(folder_), 255u);
    testing::write_file(folder_ / longest, "first");
    auto path = reserve_download_file(folder_, longest);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(path->filename(), std::string(248, 'n') + " (1).md");
    EXPECT_TRUE(fs::is_regular_file(*path));
    EXPECT_EQ(testing::read_file(folder_ / longest), "first");
}

// A 400-digit stem is cut to fit the file system's limit: 7 + 245 + 3 = 255 bytes.
TEST_F(ReserveDownloadFile, ANameTooLongForTheFileSystemIsShortened) {
    auto path = reserve_download_file(folder_, "ostrel-" + std::string(400, '7') + ".md");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(path->filename(), "ostrel-" + std::string(245, '7') + ".md");
    EXPECT_TRUE(fs::is_regular_file(*path));
}

// The folder name holds Latin-1 bytes that are not UTF-8. The listing of the root proves no second
// folder, such as one with a replaced name, was made beside it.
TEST_F(ReserveDownloadFile, UsesAFolderWhoseNameIsNotUtf8AsItIs) {
    const fs::path odd = home_.root() /
                         "T\xE9l\xE9"
                         "chargements";
    fs::create_directories(odd);
    auto path = reserve_download_file(odd, "ostrel-1.md");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, odd / "ostrel-1.md");
    EXPECT_TRUE(fs::is_regular_file(odd / "ostrel-1.md"));
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(home_.root())) entries.push_back(entry.path());
    EXPECT_EQ(entries, std::vector<fs::path>{odd});
}

// A reserved path that is not UTF-8 is handed to the web view as the file's name under a link to
// its folder. The write through the link landing in the odd folder proves the old link, which
// pointed at the root, was replaced.
TEST_F(ReserveDownloadFile, TheWebViewReachesAFolderNamedInOtherBytesThroughALink) {
    const fs::path odd = home_.root() /
                         "T\xE9l\xE9"
                         "chargements";
    auto reserved = reserve_download_file(odd, "ostrel-1.md");
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    const fs::path link = home_.root() / "links" / "folder-1";
    // A link left from an earlier run is replaced.
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(home_.root(), link);

    auto destination = web_view_destination(*reserved, link);
    ASSERT_TRUE(destination.has_value()) << destination.error();
    EXPECT_EQ(*destination, link / "ostrel-1.md");
    testing::write_file(*destination, "# through the link\n");
    EXPECT_EQ(testing::read_file(odd / "ostrel-1.md"), "# through the link\n");
}

// A path that is already UTF-8 needs no link: it is returned unchanged, and no links folder is
// created.
TEST_F(ReserveDownloadFile, TheWebViewTakesAUtf8PathAsItIs) {
    auto reserved = reserve_download_file(folder_, "caf\xC3\xA9.md");
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    const fs::path link = home_.root() / "links" / "folder-1";
    EXPECT_EQ(web_view_destination(*reserved, link), *reserved);
    EXPECT_FALSE(fs::exists(link.parent_path()));
}

// "../outside.md" is reduced to "outside.md" inside the folder, and nothing is created beside it.
TEST_F(ReserveDownloadFile, StaysInsideTheFolder) {
    auto path = reserve_download_file(folder_, "../outside.md");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, folder_ / "outside.md");
    EXPECT_FALSE(fs::exists(home_.root() / "outside.md"));
}

// A regular file stands where a parent folder must go, so creating the downloads folder fails. The
// error is reported with a fixed prefix.
TEST_F(ReserveDownloadFile, ReportsAFolderThatCannotBeMade) {
    testing::write_file(home_.root() / "file", "x");
    auto path = reserve_download_file(home_.root() / "file" / "Downloads", "a.md");
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Failed to create downloads folder: ")) << path.error();
}

// The payload always carries the URL, plus either the saved file's last component as fileName or
// the error text.
TEST(DownloadFinishedPayload, NamesTheSavedFileOrTellsWhyNothingWasSaved) {
    EXPECT_EQ(download_finished_payload("blob:ostrel://localhost/1",
                                        fs::path("/home/dana/Downloads/ostrel-1 (1).md")),
              (Json{{"url", "blob:ostrel://localhost/1"}, {"fileName", "ostrel-1 (1).md"}}));
    EXPECT_EQ(download_finished_payload(
                  "blob:ostrel://localhost/2",
                  std::unexpected("Failed to create downloads folder: File exists")),
              (Json{{"url", "blob:ostrel://localhost/2"},
                    {"error", "Failed to create downloads folder: File exists"}}));
    // A name the page can read even when the file system's bytes are not UTF-8.
    EXPECT_EQ(download_finished_payload("u", fs::path("/d/caf\xE9.md"))["fileName"],
              "caf\uFFFD.md");
}

}  // namespace
}  // namespace ostrel
