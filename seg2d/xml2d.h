// XML lists of the regions of a labelled 2D line-segment image: every live region with its
// runs, and for the stat widths the region statistics and image totals.
//
// Each writer writes the file whole as a new file beside path, closes it, puts it in path's place
// (replacing a file or a symlink there, see containers/outfile.h) and only then prints its
// counts on standard output. A file that cannot be created, written or closed ends the process
// with "ERROR: <writer>: fopen|fwrite|fclose: <path>" (or "rename" when it cannot take path's
// place) and exit status 1, leaving no new file and whatever was at path as it was.
#pragma once

#include "containers/records.h"

// Regions without statistics; prints the regions, runs and pixels counted while writing.
void linesegmentation2d_write_xml(const linesegmentation2d* image, const char* path);
// 32-bit statistics; prints the image totals.
void linesegmentation2dstat_write_xml(const linesegmentation2dstat* image, const char* path);
// 64-bit statistics (the file of the driver's mode 0); prints the image totals.
void linesegmentation2dstatbig_write_xml(const linesegmentation2dstatbig* image, const char* path);
