// imager_example: the viewer on the cameras attached to this machine.
#include "ViewerMain.h"

int main(int argc, char** argv) { return RunViewer(argc, argv, ViewerOptions()); }
