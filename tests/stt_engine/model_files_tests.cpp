// Model table, models folder, resource copy, the valid-model rule, and removal.

#include "stt_engine/model_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// An application whose resource folder is whatever the test says.
class ResourceOnlyApp : public AppHandle {
public:
    // The tests set this field directly and resource_dir returns it unchanged, so nullopt means
    // the app has no resource folder.
    std::optional<fs::path> resources;

    // Only resource_dir carries test data. The other overrides exist to satisfy AppHandle and
    // return nothing usable.
    void emit(std::string_view, const Json&) override {}
    WindowHandle* get_window(std::string_view) override { return nullptr; }
    std::optional<fs::path> resource_dir() override { return resources; }
    // Returns a member whose registration always fails, so any shortcut use gets an error instead
    // of a null reference.
    GlobalShortcuts& global_shortcuts() override { return shortcuts_; }

private:
    class NoShortcuts : public GlobalShortcuts {
    public:
        // Every registration is refused with a message, while unregister_all succeeds because
        // nothing was ever registered.
        Status register_shortcut(const Shortcut&, ShortcutHandler) override {
            return std::unexpected(std::string("no shortcuts here"));
        }
        Status unregister_all() override { return {}; }
    };
    NoShortcuts shortcuts_;
};

// A sparse file of the given size: quick to make, whatever the size.
void make_file(const fs::path& path, std::uintmax_t size) {
    // Parent folders are made first, so callers can pass paths several levels deep inside the
    // temporary home.
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    // The empty file is grown to the exact byte count, which the 10485760-byte boundaries below
    // depend on.
    fs::resize_file(path, size);
}

// Besides the names, only Base carries an expected digest; Tiny and Small have none.
TEST(ModelTable, NamesTheThreeEnglishModels) {
    EXPECT_EQ(model_file(ModelIndex::Tiny).file_name, "ggml-tiny.en.bin");
    EXPECT_EQ(model_file(ModelIndex::Base).file_name, "ggml-base.en.bin");
    EXPECT_EQ(model_file(ModelIndex::Small).file_name, "ggml-small.en.bin");
    EXPECT_FALSE(model_file(ModelIndex::Tiny).expected_digest.has_value());
    EXPECT_EQ(model_file(ModelIndex::Base).expected_digest,
              "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002");
    EXPECT_FALSE(model_file(ModelIndex::Small).expected_digest.has_value());
}

// The path is built under the data home that TempDataHome sets, in the application's folder.
TEST(ModelsDir, IsTheModelsFolderOfTheAppDataFolder) {
    testing::TempDataHome home;
    auto dir = models_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, home.root() / "com.harrowmint.ostrel" / "models");
    EXPECT_FALSE(fs::exists(*dir));  // not created by asking
}

// With no resource folder the result is nullopt. Otherwise it is the resource folder, then
// "models", then the index's file name.
TEST(ResourceModelPath, ResolvesInTheResourceFolder) {
    ResourceOnlyApp app;
    EXPECT_EQ(resource_model_path(app, ModelIndex::Base), std::nullopt);
    app.resources = fs::path("/opt/ostrel/resources");
    EXPECT_EQ(resource_model_path(app, ModelIndex::Base),
              fs::path("/opt/ostrel/resources/models/ggml-base.en.bin"));
    EXPECT_EQ(resource_model_path(app, ModelIndex::Small),
              fs::path("/opt/ostrel/resources/models/ggml-small.en.bin"));
}

// 10485760 bytes is 10 × 1024 × 1024. That size passes and one byte less fails, so the bound is
// inclusive. Folders and missing paths fail whatever their size.
TEST(ValidModelFile, NeedsTenMebibytesInAFile) {
    testing::TempDataHome home;
    make_file(home.root() / "exact.bin", 10485760);
    make_file(home.root() / "short.bin", 10485759);
    fs::create_directories(home.root() / "folder.bin");
    EXPECT_TRUE(is_valid_model_file(home.root() / "exact.bin"));
    EXPECT_FALSE(is_valid_model_file(home.root() / "short.bin"));
    EXPECT_FALSE(is_valid_model_file(home.root() / "folder.bin"));
    EXPECT_FALSE(is_valid_model_file(home.root() / "missing.bin"));
    // A link is judged by what it points to.
    fs::create_symlink(home.root() / "exact.bin", home.root() / "link.bin");
    // A link to a missing file fails just as the missing file does.
    fs::create_symlink(home.root() / "missing.bin", home.root() / "dangling.bin");
    EXPECT_TRUE(is_valid_model_file(home.root() / "link.bin"));
    EXPECT_FALSE(is_valid_model_file(home.root() / "dangling.bin"));
}

// resource() is the Base file in the temp root's resources/models folder. downloaded() is the
// location find_model checks for a downloaded Base copy.
class FindModel : public ::testing::Test {
protected:
    fs::path resource() const { return home_.root() / "resources" / "models" / "ggml-base.en.bin"; }
    fs::path downloaded() const { return home_.app_dir() / "models" / "ggml-base.en.bin"; }
    testing::TempDataHome home_;
};

// Both copies are valid and the resource copy is returned, so it takes precedence even over a
// larger download.
TEST_F(FindModel, AValidResourceCopyWins) {
    make_file(resource(), 10485760);
    make_file(downloaded(), 20000000);
    EXPECT_EQ(find_model(ModelIndex::Base, resource()), ModelLocation::resource(resource()));
}

// The downloaded copy is used when the resource path is nullopt, missing, or one byte under the
// limit.
TEST_F(FindModel, ADownloadedCopyServesWhenTheResourceCopyIsNotValid) {
    make_file(downloaded(), 10485760);
    EXPECT_EQ(find_model(ModelIndex::Base, std::nullopt), ModelLocation::downloaded(downloaded()));
    EXPECT_EQ(find_model(ModelIndex::Base, resource()), ModelLocation::downloaded(downloaded()));
    make_file(resource(), 10485759);
    EXPECT_EQ(find_model(ModelIndex::Base, resource()), ModelLocation::downloaded(downloaded()));
}

TEST_F(FindModel, NothingValidIsNotFound) {
    EXPECT_EQ(find_model(ModelIndex::Base, resource()), ModelLocation::not_found());
    make_file(downloaded(), 10485759);
    // A large ".part" file beside a short final file does not count as a model.
    make_file(downloaded().string() + ".part", 20000000);
    EXPECT_EQ(find_model(ModelIndex::Base, resource()), ModelLocation::not_found());
    // The file name follows the index.
    make_file(home_.app_dir() / "models" / "ggml-tiny.en.bin", 10485760);
    EXPECT_EQ(find_model(ModelIndex::Base, std::nullopt), ModelLocation::not_found());
    // Only the kind is compared here; the Tiny path itself is not checked.
    EXPECT_EQ(find_model(ModelIndex::Tiny, std::nullopt).kind, ModelLocation::Kind::Downloaded);
}

class RemoveModelFiles : public ::testing::Test {
protected:
    fs::path dir() const { return home_.app_dir() / "models"; }
    testing::TempDataHome home_;
};

// Both the model and its ".part" file go, and then the folder they leave empty goes too.
TEST_F(RemoveModelFiles, DeletesTheFileAndItsPartFileAndTheEmptyFolder) {
    make_file(dir() / "ggml-base.en.bin", 100);
    make_file(dir() / "ggml-base.en.bin.part", 100);
    EXPECT_TRUE(remove_model_files(ModelIndex::Base));
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(RemoveModelFiles, EitherFileAloneCounts) {
    make_file(dir() / "ggml-base.en.bin.part", 1);
    EXPECT_TRUE(remove_model_files(ModelIndex::Base));
    make_file(dir() / "ggml-base.en.bin", 1);
    // This second call works because make_file recreates the folder that the first removal
    // deleted.
    EXPECT_TRUE(remove_model_files(ModelIndex::Base));
}

// The folder stays while any other file remains in it.
TEST_F(RemoveModelFiles, KeepsAFolderWithOtherFiles) {
    make_file(dir() / "ggml-base.en.bin", 100);
    make_file(dir() / "ggml-tiny.en.bin", 100);
    EXPECT_TRUE(remove_model_files(ModelIndex::Base));
    EXPECT_FALSE(fs::exists(dir() / "ggml-base.en.bin"));
    EXPECT_TRUE(fs::exists(dir() / "ggml-tiny.en.bin"));
}

// The result is false when no file was deleted, even though an empty models folder is removed.
TEST_F(RemoveModelFiles, NothingToDeleteIsFalse) {
    EXPECT_FALSE(remove_model_files(ModelIndex::Base));
    fs::create_directories(dir());
    EXPECT_FALSE(remove_model_files(ModelIndex::Base));
    EXPECT_FALSE(fs::exists(dir()));  // an empty folder still goes
    // A folder in the file's place is not a file.
    fs::create_directories(dir() / "ggml-base.en.bin");
    // A directory at the model's file name is neither deleted nor counted.
    EXPECT_FALSE(remove_model_files(ModelIndex::Base));
    EXPECT_TRUE(fs::is_directory(dir() / "ggml-base.en.bin"));
}

TEST(HexDigest, WritesTwoLowerCaseDigitsPerByte) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xab};
    EXPECT_EQ(hex_digest(bytes), "000fab");
    EXPECT_EQ(hex_digest({}), "");
    unsigned char all[32];
    // This fills bytes 0xf0 to 0xff twice. 32 bytes give 64 characters, starting f0 f1 f2 f3.
    for (int i = 0; i < 32; ++i) all[i] = static_cast<unsigned char>(0xf0 + (i % 16));
    const std::string text = hex_digest(all);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 8), "f0f1f2f3");
}

// The error code's message text follows a fixed prefix.
TEST(FinalizeError, NamesTheMoveFailure) {
    EXPECT_EQ(finalize_error(std::make_error_code(std::errc::permission_denied)),
              "Failed to finalize model file: Permission denied");
}

}  // namespace
}  // namespace ostrel
