/*
 * Runs writeAll on real descriptors: many pieces go to a temporary file and are read back, and a
 * refused write must return a message.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "store/fs.hpp"

namespace vrd::store {
namespace {

// More pieces than one writev takes, empty ones among them: all of them arrive, in order.
TEST(WriteAll, WritesEveryPieceInOrderAcrossManyCalls) {
  char path[] = "/tmp/vrd-write-all-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<std::string> texts;
  std::string want;
  for (int i = 0; i < 3 * IOV_MAX + 7; ++i) {
    // Pieces 0, 5, 10 and so on are empty, so the list also begins with one.
    texts.push_back(i % 5 == 0 ? "" : std::to_string(i) + ",");
    want += texts.back();
  }
  // The views point into texts, which must not grow from here on.
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  EXPECT_TRUE(writeAll(fd, pieces, path).ok());
  EXPECT_TRUE(writeAll(fd, "end", path).ok());
  ::close(fd);
  std::string got;
  EXPECT_TRUE(systemFiles().read(path, got).ok());
  ::unlink(path);
  EXPECT_EQ(got, want + "end");
}

TEST(WriteAll, AFailureNamesTheFileAndTheCause) {
  // Writing to a read-only descriptor fails with EBADF, whose text ends the expected message.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Status st = writeAll(fd, "x", "the-file");
  ::close(fd);
  EXPECT_EQ(st.message(), "write the-file: Bad file descriptor");
}

}  // namespace
}  // namespace vrd::store
