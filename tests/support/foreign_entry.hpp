#pragma once
// Something other than a file of the application's own, put at the name where
// the application keeps one of its files: what a write must never go through
// and an open must never wait on.

#include <filesystem>
#include <string>

namespace ostrel::testing {

enum class ForeignKind {
    symbolic_link,  // to the outside file
    hard_link,      // another name of the outside file
    fifo,
    socket,  // bound and listening
    empty_folder,
    file_of_another_user,  // only root can make one
};

// How the application's log names the kind when it removes one.
std::string kind_words(ForeignKind kind);

class ForeignEntry {
public:
    // Puts an entry of that kind at path; links lead to outside, which must
    // exist. With fifo_reader, a FIFO has a reader for as long as this
    // lives, so a writer that opens it is not held and what it writes can
    // be read back; without, an opener for writing waits for a reader.
    // Throws when the entry cannot be made.
    ForeignEntry(ForeignKind kind, const std::filesystem::path& path,
                 const std::filesystem::path& outside, bool fifo_reader = true);
    ~ForeignEntry();
    ForeignEntry(const ForeignEntry&) = delete;
    ForeignEntry& operator=(const ForeignEntry&) = delete;

    // What has reached the FIFO's reader (empty for the other kinds).
    std::string written_into_fifo();

private:
    int fd_ = -1;
};

}  // namespace ostrel::testing
