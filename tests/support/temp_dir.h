#pragma once
// A fresh directory under the system temp dir, removed with its contents when
// the object goes away.

#include <set>
#include <string>

namespace vorn::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return mPath + "/" + name; }
    // Writes bytes to path() + "/" + name and returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // The names directly inside path(), "." and ".." left out.
    std::set<std::string> names() const;

private:
    std::string mPath;
};

// The whole contents of the file at path; "" when it cannot be read.
std::string read_file_bytes(const std::string& path);

}  // namespace vorn::test
