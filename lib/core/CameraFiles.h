// Names of the state files that the library keeps per camera in the configuration directory
// (flag offsets, difference image). Each camera has its own ("Flag-20815.dat"), so that cameras
// sharing a directory never load each other's. Older versions kept one file without the serial
// ("Flag.dat"); it is still read where it can only be this camera's.
#ifndef IMGPROC_CAMERAFILES_H
#define IMGPROC_CAMERAFILES_H

#include <cstdint>
#include <string>

// The camera's own file name without extension: name + "-" + serial.
std::wstring CameraFileName(const wchar_t* name, int32_t serial);

// The full path of the file to read for this camera: its own file when it exists; otherwise the
// older shared file, as long as no other camera keeps its own file of that name in the
// directory (that file was written by whichever camera ran last); otherwise its own path again,
// which does not exist. A symbolic link in place of either is not followed: the shared file is
// then passed over, and for the camera's own file the result is false, as it is when the path
// does not fit size characters. (Writing refuses such a link and says so.)
bool CameraFileToRead(wchar_t* out, const wchar_t* dir, int16_t size, const wchar_t* name, int32_t serial,
                      const wchar_t* ext);

#endif
