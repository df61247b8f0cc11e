/*
 * Runs an XmlOut through its life: the block is allocated before the new file exists, full blocks
 * are written straight to the unbuffered stream, and close flushes and then commits, while any
 * failure discards the new file and ends the process through tarnic_fail.
 */
#include "containers/xmlwriter.h"

#include <cstdio>

#include "containers/error.h"
#include "memory/mem.h"

namespace tarnic {

XmlOut::XmlOut(const char* writer, const char* path) : writer_(writer), path_(path) {
  // The block first: running out of memory must not leave a new file behind.
  buf_ = static_cast<char*>(tarnic_realloc(nullptr, kCapacity, writer_));
  // A failure here ends the process with "fopen"; fail then has no new file to discard and frees
  // only the block.
  if (!outfile_open(&file_, path)) fail("fopen");
  std::setvbuf(file_.fp, nullptr, _IONBF, 0);
}

XmlOut::~XmlOut() {
  outfile_discard(&file_);
  mem_free(buf_);
}

void XmlOut::close() {
  // Writes the last, partly filled block before the commit, so no bytes are left behind when the
  // file takes the target's name.
  flush();
  if (!outfile_commit(&file_)) fail(outfile_error_step());
}

void XmlOut::flush() {
  // An empty block skips the write.
  if (pos_ && std::fwrite(buf_, 1, pos_, file_.fp) != pos_) fail("fwrite");
  pos_ = 0;
}

void XmlOut::fail(const char* step) {
  // The new file is discarded before the process ends, so whatever was at the path stays as it
  // was.
  outfile_discard(&file_);
  mem_free(buf_);
  buf_ = nullptr;
  tarnic_fail(writer_, step, nullptr, path_);
}

}  // namespace tarnic
