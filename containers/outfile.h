// Output files that are never half-written: the content goes to a new file beside the target
// and replaces the target only once it is wholly written and closed.
//
//   outfile f;
//   if (!outfile_open(&f, path)) fail("fopen");
//   ... fwrite to f.fp; on a failed write: outfile_discard(&f), fail("fwrite") ...
//   if (!outfile_commit(&f)) fail(outfile_error_step());
//
// On every failure the target is left as it was and the new file is gone. A symlink at the
// target's name is replaced by the file, never followed. The one exception is a target that
// cannot be replaced because it is no file: a device, FIFO or socket, or a symlink to one
// (/dev/full, /dev/null, a named pipe) is opened and written straight through, as fopen would. The
// new file gets the mode a new file made by fopen would get (0666 less the umask). No fsync: the
// replacement is atomic against failed writes and other readers, not against a crash of the
// machine.
#pragma once

#include <cstdio>

struct outfile {
  FILE* fp;       // the new file, open for writing ("wb"); null once committed or discarded
  char* tmppath;  // its name, beside target (null when target is written straight through)
  char* target;   // the name it takes at commit
};

// Creates a new, unique file beside target (same folder, "wb"). false on failure (also when
// target names a directory: EISDIR), errno kept; f then holds nothing to discard.
bool outfile_open(outfile* f, const char* target);
// Flushes, checks the error state, closes and renames the file over target. On any failure
// the new file is removed, target untouched, false returned with errno kept; outfile_error_step
// tells which step failed. f holds nothing afterwards in either case.
bool outfile_commit(outfile* f);
// Closes and removes the new file (after a failed write); nothing when f holds nothing.
void outfile_discard(outfile* f);

// The step of this thread's last failed outfile_open or outfile_commit, in the words of the
// "ERROR: " lines: "fopen" (creating the new file), "fwrite" (a flush or the stream's error
// state), "fclose" (closing it) or "rename" (moving it over target).
const char* outfile_error_step();
