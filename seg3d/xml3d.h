// The XML list of the regions of a labelled 3D statbig volume: the volume's size and totals on
// the root, every region with its statistics and every run of it.
//
// The file is written whole as a new file beside path, closed and put in path's place
// (replacing a file or a symlink there, see containers/outfile.h); only then are the four
// totals printed on standard output. A file that cannot be created, written or closed ends the
// process with "ERROR: linesegmentation3dstatbig_write_xml: fopen|fwrite|fclose: <path>" (or
// "rename" when it cannot take path's place) and exit status 1, leaving no new file, whatever
// was at path as it was, and no totals printed.
#pragma once

#include "containers/records.h"

// Reads the volume as the statbig labellers leave it (live records, runs from first to last,
// totals set); changes nothing.
void linesegmentation3dstatbig_write_xml(const linesegmentation3dstatbig* volume, const char* path);
