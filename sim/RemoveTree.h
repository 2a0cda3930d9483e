// Removal of a scratch directory with everything below it, for the virtual camera's users (the
// demo and the tests write calibration sets into directories of their own).
#ifndef IMGPROC_SIM_REMOVETREE_H
#define IMGPROC_SIM_REMOVETREE_H

#include <string>

// Removes dir and everything in it; symbolic links are removed, never followed.
void RemoveTree(const std::string& dir);

#endif
