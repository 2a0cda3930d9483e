// A temporary directory for the files a test writes, removed with everything in it at the end of
// the scope.
#ifndef IMGPROC_TESTS_TEMPDIR_H
#define IMGPROC_TESTS_TEMPDIR_H

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "Linux_IO.h"
#include "RemoveTree.h"

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/imgproc_testXXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() { RemoveTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::wstring WidePath() const { return PathToWide(path_.c_str()); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::wstring WideFile(const std::string& name) const { return PathToWide(File(name).c_str()); }

    // Writes the bytes as they stand (no newline is added) and returns the file's path.
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string file = File(name);
        FILE* f = fopen(file.c_str(), "wb");
        if (f == nullptr) throw std::runtime_error("cannot write " + file);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return file;
    }

private:
    std::string path_;
};

#endif
