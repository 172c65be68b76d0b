// The file a download of the page is saved to.

#include "commands/download_destination.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class DownloadFileName : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(DownloadFileName, KeepsOnlyTheLastPathComponent) {
    const auto [suggested, expected] = GetParam();
    auto name = download_file_name(suggested);
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_EQ(*name, expected);
}

INSTANTIATE_TEST_SUITE_P(Names, DownloadFileName,
                         ::testing::Values(std::make_tuple("ostrel-42.md", "ostrel-42.md"),
                                           std::make_tuple("../../.bashrc", ".bashrc"),
                                           std::make_tuple("/etc/passwd", "passwd"),
                                           std::make_tuple("..\\..\\evil.md", "evil.md"),
                                           std::make_tuple("notes (1).md", "notes (1).md"),
                                           std::make_tuple("Ünïcode — name.md",
                                                           "Ünïcode — name.md")));

TEST(DownloadFileNameRefusal, NothingUsableIsAnError) {
    for (const char* suggested : {"", ".", "..", "dir/", "a/..", "x\\"}) {
        auto name = download_file_name(suggested);
        ASSERT_FALSE(name.has_value()) << suggested;
        EXPECT_EQ(name.error(),
                  std::string("Download has no usable file name: \"") + suggested + "\"");
    }
}

TEST(NumberedFileName, PutsTheNumberBeforeTheExtension) {
    EXPECT_EQ(numbered_file_name("ostrel-7.md", 0), "ostrel-7.md");
    EXPECT_EQ(numbered_file_name("ostrel-7.md", 1), "ostrel-7 (1).md");
    EXPECT_EQ(numbered_file_name("ostrel-7.md", 12), "ostrel-7 (12).md");
    EXPECT_EQ(numbered_file_name("README", 2), "README (2)");
    EXPECT_EQ(numbered_file_name("archive.tar.gz", 1), "archive.tar (1).gz");
    EXPECT_EQ(numbered_file_name(".hidden", 1), ".hidden (1)");
}

class ReserveDownloadFile : public ::testing::Test {
protected:
    testing::TempDataHome home_;
    fs::path folder_ = home_.root() / "Downloads";
};

TEST_F(ReserveDownloadFile, CreatesAMissingFolderAndTakesTheNameItself) {
    ASSERT_FALSE(fs::exists(folder_));
    auto path = reserve_download_file(folder_, "ostrel-1.md");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, folder_ / "ostrel-1.md");
    EXPECT_TRUE(fs::is_regular_file(*path));
    EXPECT_EQ(fs::file_size(*path), 0u);
}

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

TEST_F(ReserveDownloadFile, StaysInsideTheFolder) {
    auto path = reserve_download_file(folder_, "../outside.md");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, folder_ / "outside.md");
    EXPECT_FALSE(fs::exists(home_.root() / "outside.md"));
}

TEST_F(ReserveDownloadFile, ReportsAFolderThatCannotBeMade) {
    testing::write_file(home_.root() / "file", "x");
    auto path = reserve_download_file(home_.root() / "file" / "Downloads", "a.md");
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Failed to create downloads folder: ")) << path.error();
}

}  // namespace
}  // namespace ostrel
