#pragma once
// A fresh directory under the system temp dir, removed with its contents when
// the object goes away.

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

private:
    std::string mPath;
};

}  // namespace vorn::test
