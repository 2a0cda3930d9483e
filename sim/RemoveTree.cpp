/*
 * Deletes a directory tree depth first, because rmdir only removes an empty directory. Failures
 * are not reported.
 */
#include "RemoveTree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = dir + "/" + name;
            struct stat st {};
            // lstat describes a link itself, so a link to a directory is unlinked, not entered.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(full);
            else
                unlink(full.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}
