// Output files that replace their target only when whole: what is at the target's name before
// and after a commit, a discard and every failure, and what is left in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "containers/outfile.h"
#include "support/support.h"

namespace {

using Names = std::vector<std::string>;

bool write_all(outfile* f, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f->fp) == bytes.size();
}

bool is_regular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Commit over an earlier file, a symlink to a file and a dangling symlink: the name ends as a
// regular file holding the new bytes, a file the link pointed at is unchanged, and nothing
// else is left in the folder.
TEST(Outfile, CommitReplacesWhatIsAtTheName) {
  struct Case {
    const char* label;
    bool earlier, link, dangling;
  };
  const Case cases[] = {{"nothing there", false, false, false},
                        {"an earlier file", true, false, false},
                        {"a symlink to a file", false, true, false},
                        {"a dangling symlink", false, true, true}};
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tt::TempDir dir;
    const std::string target = dir.file("out.xml"), victim = dir.file("victim.txt");
    Names expected = {"out.xml"};
    if (c.earlier) tt::write_file(target, "earlier contents\n");
    if (c.link) {
      if (!c.dangling) {
        tt::write_file(victim, "the victim\n");
        expected.push_back("victim.txt");
      }
      ASSERT_EQ(symlink("victim.txt", target.c_str()), 0);
    }
    outfile f;
    ASSERT_TRUE(outfile_open(&f, target.c_str()));
    ASSERT_TRUE(write_all(&f, "new contents\n"));
    ASSERT_TRUE(outfile_commit(&f));
    EXPECT_EQ(f.fp, nullptr);
    EXPECT_TRUE(is_regular(target));
    EXPECT_EQ(tt::read_file(target), "new contents\n");
    if (c.link && !c.dangling) {
      EXPECT_EQ(tt::read_file(victim), "the victim\n");
    }
    EXPECT_EQ(tt::folder_entries(dir.path), expected);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // as fopen makes a new file under umask 022
  }
  umask(mask);

  // A name at the length limit, where a suffix would make the new file's name too long.
  tt::TempDir dir;
  const std::string longest(255, 'n');
  outfile f;
  ASSERT_TRUE(outfile_open(&f, dir.file(longest).c_str()));
  ASSERT_TRUE(write_all(&f, "long\n"));
  ASSERT_TRUE(outfile_commit(&f));
  EXPECT_EQ(tt::read_file(dir.file(longest)), "long\n");
  EXPECT_EQ(tt::folder_entries(dir.path), Names{longest});
}

// Every way of not finishing: the target stays as it was, no new file is left, and the step
// that failed is told.
TEST(Outfile, FailuresLeaveTheTargetAndNoNewFile) {
  tt::TempDir dir;
  const std::string target = dir.file("out.xml");
  const std::string earlier = "earlier contents\n";
  tt::write_file(target, earlier);
  const Names only = {"out.xml"};

  // Discarded after a write.
  outfile f;
  ASSERT_TRUE(outfile_open(&f, target.c_str()));
  ASSERT_TRUE(write_all(&f, "half of it"));
  outfile_discard(&f);
  outfile_discard(&f);  // nothing held any more
  EXPECT_EQ(tt::read_file(target), earlier);
  EXPECT_EQ(tt::folder_entries(dir.path), only);

  // A directory at the name, and a folder that does not exist: refused at the start.
  const std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_FALSE(outfile_open(&f, folder.c_str()));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_STREQ(outfile_error_step(), "fopen");
  EXPECT_FALSE(outfile_open(&f, dir.file("none/out.xml").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(outfile_error_step(), "fopen");
  EXPECT_EQ(tt::folder_entries(dir.path), (Names{"folder", "out.xml"}));
  ASSERT_EQ(rmdir(folder.c_str()), 0);

  // The name taken by a directory between open and commit: the rename fails.
  const std::string late = dir.file("late.xml");
  ASSERT_TRUE(outfile_open(&f, late.c_str()));
  ASSERT_TRUE(write_all(&f, "whole"));
  ASSERT_EQ(mkdir(late.c_str(), 0755), 0);
  EXPECT_FALSE(outfile_commit(&f));
  EXPECT_STREQ(outfile_error_step(), "rename");
  EXPECT_EQ(tt::folder_entries(dir.path), (Names{"late.xml", "out.xml"}));
  ASSERT_EQ(rmdir(late.c_str()), 0);

  // A file-size limit: the write fails in the stream's buffer or at the flush of the commit.
  const tt::ProcessResult r = tt::run_child_file_limit(4096, [&] {
    outfile g;
    if (!outfile_open(&g, target.c_str())) std::_Exit(2);
    const std::string big(100000, 'x');
    if (!write_all(&g, big)) {
      const int e = errno;
      outfile_discard(&g);
      std::printf("fwrite %d\n", e);
      return;
    }
    const bool ok = outfile_commit(&g);
    std::printf("%s %d\n", ok ? "committed" : outfile_error_step(), errno);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fwrite " + std::to_string(EFBIG) + "\n");
  EXPECT_EQ(tt::read_file(target), earlier);
  EXPECT_EQ(tt::folder_entries(dir.path), only);
}

// A device (or a link to one) is no file to replace: it is written through, and its own
// failure is the write's.
TEST(Outfile, DevicesAreWrittenThrough) {
  tt::TempDir dir;
  const std::string link = dir.file("full.xml");
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {{"/dev/null", true}, {"/dev/full", false}, {link, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    outfile f;
    ASSERT_TRUE(outfile_open(&f, c.path.c_str()));
    EXPECT_EQ(f.tmppath, nullptr);
    ASSERT_TRUE(write_all(&f, "some bytes\n"));
    EXPECT_EQ(outfile_commit(&f), c.ok);
    if (!c.ok) {
      EXPECT_STREQ(outfile_error_step(), "fwrite");
      EXPECT_EQ(errno, ENOSPC);
    }
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(tt::folder_entries(dir.path), Names{"full.xml"});
}

}  // namespace
