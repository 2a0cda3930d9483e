// The file through which a fuzz target hands each input to a reader that opens files by name:
// one file in a private temporary directory, rewritten for every input, removed at exit.
#ifndef IMGPROC_TESTS_FUZZINPUTFILE_H
#define IMGPROC_TESTS_FUZZINPUTFILE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Linux_IO.h"

class FuzzInputFile {
public:
    explicit FuzzInputFile(const char* name) {
        char tmpl[] = "/tmp/imgproc_fuzzXXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        dir_ = tmpl;
        path_ = dir_ + "/" + name;
    }
    ~FuzzInputFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    void Write(const uint8_t* data, size_t size) const {
        FILE* f = fopen(path_.c_str(), "wb");
        if (f == nullptr) abort();
        if (size > 0 && fwrite(data, 1, size, f) != size) abort();
        fclose(f);
    }
    std::wstring WideDir() const { return PathToWide(dir_.c_str()); }
    std::wstring WidePath() const { return PathToWide(path_.c_str()); }

private:
    std::string dir_;
    std::string path_;
};

#endif
